// Build-time tool: draws the pictures that the chat bubbles and the contact
// cards use, so none of them is kept in the source tree.
//
//   bubbleassets <bin folder> <contact.png>
//
// Writes <bin>/bubble/bb1_01.png .. bb2_09.png (the nine frame pieces of a
// received and a sent bubble), <bin>/bubble/empty_photo.jpg, the emoji pictures
// <bin>/emoji/<CODE>.png and the contact silhouette. The emoji come from the
// colour emoji font, the emoji data files of unicode-data and the carrier
// mapping table of the system; when one is missing, the pictures it would give
// are not written and the tool still succeeds. It prints how many emoji of the
// data files it drew and which ones the font does not draw.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QSet>
#include <QGlyphRun>
#include <QTextLayout>
#include <QTextStream>

#include <cstdio>

namespace {

const char *const emojiFontPath = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
const char *const carrierTablePath = "/usr/share/unicode/EmojiSources.txt";
// The emoji of the emoji data files of unicode-data: the basic emoji (single
// code points, some with U+FE0F), modifier, flag, keycap and tag sequences,
// and the ZWJ sequences.
const char *const sequenceTablePaths[] = {"/usr/share/unicode/emoji/emoji-sequences.txt",
    "/usr/share/unicode/emoji/emoji-zwj-sequences.txt"};
constexpr int emojiSide = 32; // pixels of each emoji picture
constexpr int emojiStrike = 109; // the pixel size the colour font is drawn in

// The symbols that older phones sent as single units beside the private-use block.
const uint singleSymbols[] = {0x203C, 0x2049, 0x2139, 0x2194, 0x2195, 0x21A9, 0x21AA, 0x231A, 0x231B,
    0x23EB, 0x23EC, 0x23F0, 0x23F3, 0x24C2, 0x25AA, 0x25AB, 0x25FB, 0x25FC, 0x25FD, 0x25FE, 0x2611,
    0x267B, 0x2693, 0x26AA, 0x26AB, 0x26C5, 0x26D4, 0x2705, 0x2709, 0x270F, 0x2712, 0x2714, 0x2744,
    0x2747, 0x274E, 0x2795, 0x2796, 0x2797, 0x27B0, 0x2934, 0x2935, 0x2B1B, 0x2B1C, 0x3030};

// Frame insets (top, right, bottom, left) of both bubble kinds; the painter
// cuts the pictures at the same lines.
struct Insets
{
    int top, right, bottom, left;
};
const Insets receivedInsets = {28, 29, 24, 40};
const Insets sentInsets = {27, 41, 25, 29};

bool saveImage(const QImage &image, const QString &path)
{
    if (image.save(path))
        return true;
    std::fprintf(stderr, "bubbleassets: cannot write %s\n", qPrintable(path));
    return false;
}

// A whole bubble with its tail on the left (received) or right (sent). The
// body leaves the content margins (10 above and below, 20/30 at the sides)
// inside it.
QImage drawBubble(bool sent)
{
    const QSize size(110, 72);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int tail = 12;
    const QRectF body = sent ? QRectF(2.5, 2.5, size.width() - tail - 5, size.height() - 5)
                             : QRectF(tail + 2.5, 2.5, size.width() - tail - 5, size.height() - 5);
    QPainterPath path;
    path.addRoundedRect(body, 16, 16);
    QPainterPath tailPath;
    if (sent) {
        const qreal x = body.right();
        tailPath.moveTo(x - 14, body.bottom() - 18);
        tailPath.quadTo(x + 2, body.bottom() - 6, x + tail - 1, body.bottom());
        tailPath.quadTo(x - 6, body.bottom() + 1, x - 18, body.bottom() - 6);
    } else {
        const qreal x = body.left();
        tailPath.moveTo(x + 14, body.bottom() - 18);
        tailPath.quadTo(x - 2, body.bottom() - 6, x - tail + 1, body.bottom());
        tailPath.quadTo(x + 6, body.bottom() + 1, x + 18, body.bottom() - 6);
    }
    tailPath.closeSubpath();
    path = path.united(tailPath);
    const QColor fill = sent ? QColor(120, 200, 90) : QColor(250, 250, 252);
    const QColor edge = sent ? QColor(80, 150, 60) : QColor(170, 175, 185);
    p.setPen(QPen(edge, 1.5));
    p.setBrush(fill);
    p.drawPath(path);
    return image;
}

bool writeFrame(const QString &folder, bool sent)
{
    const QImage bubble = drawBubble(sent);
    const Insets in = sent ? sentInsets : receivedInsets;
    const int xs[] = {0, in.left, bubble.width() - in.right, bubble.width()};
    const int ys[] = {0, in.top, bubble.height() - in.bottom, bubble.height()};
    bool ok = true;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRect cell(xs[col], ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row]);
            const QString name = QStringLiteral("bb%1_%2.png").arg(sent ? 2 : 1).arg(row * 3 + col + 1, 2, 10, QLatin1Char('0'));
            ok = saveImage(bubble.copy(cell), QDir(folder).absoluteFilePath(name)) && ok;
        }
    }
    return ok;
}

// The picture shown where an image attachment has no thumbnail.
QImage drawPlaceholder()
{
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(QColor(236, 238, 242));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(170, 175, 185), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1, 1, 118, 88));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 196, 206));
    QPainterPath hills;
    hills.moveTo(14, 76);
    hills.lineTo(46, 36);
    hills.lineTo(66, 60);
    hills.lineTo(80, 46);
    hills.lineTo(106, 76);
    hills.closeSubpath();
    p.drawPath(hills);
    p.drawEllipse(QPointF(88, 24), 8, 8);
    return image;
}

// The head-and-shoulders silhouette of a contact without photo.
QImage drawSilhouette()
{
    QImage image(56, 56, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(200, 204, 212));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(245, 246, 248));
    p.drawEllipse(QPointF(28, 21), 11, 12);
    p.drawEllipse(QRectF(8, 36, 40, 36));
    return image;
}

QString codeOf(uint codePoint)
{
    return QString::number(codePoint, 16).toUpper();
}

// Private-use code of a carrier code "LLTT" (lead, trail) of the mapping table.
uint privateUseCode(uint carrier)
{
    const uint lead = carrier >> 8;
    const uint trail = carrier & 0xFF;
    int leadIndex;
    switch (lead) {
    case 0xF9: leadIndex = 0; break;
    case 0xF7: leadIndex = 1; break;
    case 0xFB: leadIndex = 2; break;
    default: return 0;
    }
    uint index;
    if (trail >= 0x40 && trail <= 0x7E)
        index = trail - 0x40;
    else if (trail >= 0x80 && trail <= 0x9F)
        index = trail - 0x41;
    else if (trail >= 0xA1)
        index = trail - 0xA0;
    else
        return 0;
    static const uint lowBases[] = {0xE000, 0xE100, 0xE400};
    static const uint highBases[] = {0xE300, 0xE200, 0xE500};
    const uint code = (trail < 0xA0 ? lowBases[leadIndex] : highBases[leadIndex]) + index;
    return code <= 0xE537 ? code : 0;
}

class EmojiWriter
{
public:
    EmojiWriter(const QString &folder, const QString &family)
        : m_folder(folder)
        , m_raw(QString::fromLatin1(emojiFontPath), emojiStrike)
    {
        m_font = QFont(family);
        m_font.setPixelSize(emojiStrike);
        m_font.setStyleStrategy(QFont::NoFontMerging);
    }

    bool has(uint codePoint) const { return m_raw.supportsCharacter(codePoint); }

    // Whether the font draws text as one glyph: the font's ligature for a
    // sequence it knows, where an unknown one falls apart into its parts.
    bool hasOneGlyph(const QString &text) const
    {
        QTextLayout layout(text, m_font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        return runs.size() == 1 && runs.first().glyphIndexes().size() == 1 && runs.first().glyphIndexes().first() != 0;
    }

    // Writes the picture of code once; a second call for it does nothing.
    bool write(const QString &code, const QString &text)
    {
        if (m_codes.contains(code))
            return true;
        m_codes.insert(code);
        QImage canvas(136, 128, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter p(&canvas);
            p.setFont(m_font);
            p.drawText(canvas.rect(), Qt::AlignCenter, text);
        }
        const QImage picture = canvas.scaled(emojiSide, emojiSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return saveImage(picture, QDir(m_folder).absoluteFilePath(code + QStringLiteral(".png")));
    }

    int written() const { return m_codes.size(); }

private:
    QString m_folder;
    QRawFont m_raw;
    QFont m_font;
    QSet<QString> m_codes; // written
};

QString textOfCodePoints(const QStringList &hexCodes)
{
    QString text;
    for (const QString &hex : hexCodes) {
        const uint cp = hex.toUInt(nullptr, 16);
        if (QChar::requiresSurrogates(cp)) {
            text += QChar(QChar::highSurrogate(cp));
            text += QChar(QChar::lowSurrogate(cp));
        } else {
            text += QChar(cp);
        }
    }
    return text;
}

// How many emoji of a kind the data files list and how many got a picture.
struct Tally
{
    int listed = 0;
    int drawn = 0;
    QStringList missing; // the codes without a picture
};

void report(const char *kind, const Tally &tally)
{
    std::printf("bubbleassets: %d of %d %s drawn, %d without a picture%s%s\n", tally.drawn, tally.listed, kind,
        tally.listed - tally.drawn, tally.missing.isEmpty() ? "" : ": ", qPrintable(tally.missing.join(QLatin1Char(' '))));
}

// Writes a picture for each emoji of the data files that the font draws as
// one glyph. A single code point is named by its code; a sequence by its code
// points joined by "-" without U+FE0F (a phone may leave that out).
bool writeDataFileEmoji(EmojiWriter &writer)
{
    bool ok = true;
    Tally singles;
    Tally sequences;
    for (const char *path : sequenceTablePaths) {
        QFile table(QString::fromLatin1(path));
        if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "bubbleassets: no %s, no pictures of its emoji\n", path);
            continue;
        }
        // Fields: code points separated by spaces, or a range "A..B" of
        // single code points; the kind; the name.
        QTextStream in(&table);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const QString field = line.section(QLatin1Char(';'), 0, 0).trimmed();
            QList<QStringList> emoji; // each as its code points
            if (field.contains(QLatin1String(".."))) {
                const uint first = field.section(QLatin1String(".."), 0, 0).toUInt(nullptr, 16);
                const uint last = field.section(QLatin1String(".."), 1, 1).toUInt(nullptr, 16);
                // A range is a run of one block, never longer.
                for (uint cp = first; cp <= last && last - first < 0x400; ++cp)
                    emoji << QStringList{codeOf(cp)};
            } else {
                emoji << field.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            }
            for (const QStringList &points : qAsConst(emoji)) {
                QStringList codePoints;
                for (const QString &point : points) {
                    const uint cp = point.toUInt(nullptr, 16);
                    if (cp != 0xFE0F)
                        codePoints << codeOf(cp);
                }
                if (codePoints.isEmpty())
                    continue;
                const QString code = codePoints.join(QLatin1Char('-'));
                const bool single = codePoints.size() == 1;
                Tally &tally = single ? singles : sequences;
                ++tally.listed;
                // A single one is drawn without its U+FE0F, which the font
                // would give a glyph of its own.
                const QString text = textOfCodePoints(single ? codePoints : points);
                if (!writer.hasOneGlyph(text)) {
                    tally.missing << code;
                    continue;
                }
                ++tally.drawn;
                ok = writer.write(code, text) && ok;
            }
        }
    }
    report("single emoji", singles);
    report("emoji sequences", sequences);
    return ok;
}

bool writeEmoji(const QString &folder)
{
    if (!QFile::exists(QString::fromLatin1(emojiFontPath))) {
        std::fprintf(stderr, "bubbleassets: no colour emoji font, no emoji pictures\n");
        return true;
    }
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(emojiFontPath));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        std::fprintf(stderr, "bubbleassets: the emoji font does not load, no emoji pictures\n");
        return true;
    }
    EmojiWriter writer(folder, families.first());
    bool ok = true;
    for (uint cp : singleSymbols) {
        if (writer.has(cp))
            ok = writer.write(codeOf(cp), textOfCodePoints({codeOf(cp)})) && ok;
    }
    for (uint cp = 0x1F000; cp <= 0x1F7FF; ++cp) {
        if (writer.has(cp))
            ok = writer.write(codeOf(cp), textOfCodePoints({codeOf(cp)})) && ok;
    }

    ok = writeDataFileEmoji(writer) && ok;

    QFile table(QString::fromLatin1(carrierTablePath));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "bubbleassets: no carrier mapping table, no private-use emoji pictures\n");
        return ok;
    }
    // Fields: code points; two other carriers' codes; the carrier code we map.
    QTextStream in(&table);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() < 4 || fields[3].isEmpty())
            continue;
        const uint code = privateUseCode(fields[3].toUInt(nullptr, 16));
        const QStringList points = fields[0].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (code == 0 || points.isEmpty() || !writer.has(points.first().toUInt(nullptr, 16)))
            continue;
        ok = writer.write(codeOf(code), textOfCodePoints(points)) && ok;
    }
    std::printf("bubbleassets: %d emoji pictures\n", writer.written());
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bubbleassets <bin folder> <contact.png>\n");
        return 2;
    }
    const QDir bin(QString::fromLocal8Bit(argv[1]));
    const QString bubbleFolder = bin.absoluteFilePath(QStringLiteral("bubble"));
    const QString emojiFolder = bin.absoluteFilePath(QStringLiteral("emoji"));
    if (!QDir().mkpath(bubbleFolder) || !QDir().mkpath(emojiFolder)) {
        std::fprintf(stderr, "bubbleassets: cannot create the output folders\n");
        return 1;
    }
    bool ok = writeFrame(bubbleFolder, false);
    ok = writeFrame(bubbleFolder, true) && ok;
    ok = saveImage(drawPlaceholder(), QDir(bubbleFolder).absoluteFilePath(QStringLiteral("empty_photo.jpg"))) && ok;
    ok = saveImage(drawSilhouette(), QString::fromLocal8Bit(argv[2])) && ok;
    ok = writeEmoji(emojiFolder) && ok;
    return ok ? 0 : 1;
}
