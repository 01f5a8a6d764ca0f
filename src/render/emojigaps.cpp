#include "emojigaps.h"

#include "emoji.h"

#include <QCoreApplication>
#include <QGlyphRun>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

bool isInLaterEmojiBlock(uint cp)
{
    return (cp >= 0x1F90C && cp <= 0x1F9FF) || (cp >= 0x1FA70 && cp <= 0x1FAFF);
}

// HOT BEVERAGE: a character of line-break class ID, which lines break before
// and after as they do around emoji, and which counts in a line's width where
// a space would hang past its end. It is itself an emoji of default emoji
// presentation, so no text keeps one: every gap is ours.
const QChar EmojiGaps::gap = QChar(0x2615);

namespace {

// A noncharacter marks where the callback put an emoji until its gap is known.
const QChar emojiMark = QChar(0xFDD0);

// What an emoji without a picture shows: the colour font's glyphs leave
// nothing on a PDF page.
const QString noPictureText = QStringLiteral("[EMOJI]");

constexpr ushort variationSelector16 = 0xFE0F; // asks for emoji presentation

struct Collected
{
    QStringList codes;
};

QString markEmoji(void *userData, const QString &code)
{
    if (EmojiGaps::picture(code).isNull())
        return noPictureText;
    static_cast<Collected *>(userData)->codes << code;
    return QString(emojiMark);
}

// The characters of the basic multilingual plane that are shown as emoji by
// default (Emoji_Presentation of Unicode's emoji-data.txt, version 15.0).
bool hasEmojiPresentation(ushort u)
{
    struct Range
    {
        ushort first, last;
    };
    static const Range ranges[] = {{0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3},
        {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693},
        {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE},
        {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA},
        {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C},
        {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0},
        {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}};
    if (u < ranges[0].first || u > std::end(ranges)[-1].last)
        return false;
    const auto after = std::upper_bound(std::begin(ranges), std::end(ranges), u,
        [](ushort value, const Range &range) { return value < range.first; });
    return after != std::begin(ranges) && u <= after[-1].last;
}

// An emoji that replaceEmoji leaves in the text, at text[position]: one that
// is shown as emoji by default, one of the later emoji blocks, or a character
// with a picture that asks for emoji presentation. Returns its length in
// units, 0 for none, and its code.
int otherEmojiAt(const QString &text, int position, QString *code)
{
    const QChar c = text.at(position);
    const bool pair = c.isHighSurrogate() && position + 1 < text.size() && text.at(position + 1).isLowSurrogate();
    const uint cp = pair ? QChar::surrogateToUcs4(c, text.at(position + 1)) : c.unicode();
    const int units = pair ? 2 : 1;
    const bool emojiByDefault = pair ? isInLaterEmojiBlock(cp) : hasEmojiPresentation(c.unicode());
    const bool asksForEmoji
        = position + units < text.size() && text.at(position + units) == QChar(variationSelector16);
    if (!emojiByDefault && !asksForEmoji)
        return 0;
    *code = QString::number(cp, 16).toUpper();
    // Text shown as text by default stays so unless there is a picture for it.
    if (!emojiByDefault && EmojiGaps::picture(*code).isNull())
        return 0;
    return units;
}

} // namespace

EmojiGaps::EmojiGaps(const QString &text)
{
    QString marked = text;
    marked.remove(emojiMark);
    Collected collected;
    replaceEmoji(marked, markEmoji, &collected);
    // The marks become gaps, and so do the emoji replaceEmoji leaves (the
    // later blocks, the symbols shown as emoji); an emoji without a picture
    // becomes a text. The U+FE0F after an emoji goes with it.
    m_shown.reserve(marked.size());
    int marks = 0;
    int copied = 0; // marked is in m_shown up to here
    const QChar *const units16 = marked.constData();
    for (int i = 0; i < marked.size();) {
        // Most characters are below every emoji and ask for none.
        if (units16[i].unicode() < 0x231A
            && (i + 1 == marked.size() || units16[i + 1].unicode() != variationSelector16)) {
            ++i;
            continue;
        }
        QString code;
        int units = 0;
        const bool isMark = units16[i] == emojiMark; // markEmoji marks only emoji with a picture
        if (isMark) {
            code = collected.codes.value(marks++);
            units = 1;
        } else {
            units = otherEmojiAt(marked, i, &code);
        }
        if (units == 0) {
            ++i;
            continue;
        }
        m_shown += marked.midRef(copied, i - copied);
        if (!isMark && picture(code).isNull()) {
            m_shown += noPictureText;
        } else {
            m_shown += gap;
            m_codes << code;
        }
        i += units;
        if (i < marked.size() && marked.at(i) == QChar(variationSelector16))
            ++i;
        copied = i;
    }
    m_shown += marked.midRef(copied);
}

QImage EmojiGaps::picture(const QString &code)
{
    static QMutex mutex;
    static QHash<QString, QImage> pictures;
    QMutexLocker lock(&mutex);
    const auto found = pictures.constFind(code);
    if (found != pictures.constEnd())
        return found.value();
    QImage image;
    // A code names a file only when it is hexadecimal digits and "-".
    static const QString allowed = QStringLiteral("0123456789ABCDEF-");
    const bool safe = !code.isEmpty() && std::all_of(code.begin(), code.end(), [](QChar c) { return allowed.contains(c); });
    if (safe && QCoreApplication::instance())
        image.load(QCoreApplication::applicationDirPath() + QStringLiteral("/emoji/") + code + QStringLiteral(".png"));
    pictures.insert(code, image);
    return image;
}

namespace {

// Lines laid out as QPainter::drawText lays out text, so the sizes measured
// by the font metrics hold: line feeds as line separators, the font's leading
// between lines. Returns the height QFontMetrics::boundingRect gives, which
// puts each line on a whole pixel.
qreal layOutLines(QTextLayout &layout, qreal width, int flags, qreal leading, qreal *naturalWidth)
{
    QTextOption option(Qt::Alignment(flags) & Qt::AlignHorizontal_Mask);
    // As drawText: a paragraph forced right to left lays its lines out so.
    if (flags & Qt::TextForceRightToLeft)
        option.setTextDirection(Qt::RightToLeft);
    option.setWrapMode((flags & Qt::TextWordWrap) ? QTextOption::WordWrap : QTextOption::NoWrap);
    layout.setTextOption(option);
    qreal height = -leading;
    qreal measured = -leading;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += leading;
        measured = std::ceil(measured + leading);
        line.setPosition(QPointF(0, height));
        height += line.height();
        measured += line.height();
        widest = qMax(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    if (naturalWidth)
        *naturalWidth = widest;
    return qMax<qreal>(measured, 0);
}

QString forLayout(const QString &part)
{
    QString laid = part;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return laid;
}

} // namespace

std::unique_ptr<QTextLayout> EmojiGaps::layOut(const QString &part, const QFont &font, QPaintDevice *device,
    qreal width, int flags, QSize *bounds) const
{
    for (const QChar c : part) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\t') || c.unicode() == 0x9c)
            return nullptr;
    }
    auto layout = std::make_unique<QTextLayout>(forLayout(part), font, device);
    // Keeps the shaped glyphs past endLayout(): drawing and placing the
    // emoji would shape every line again.
    layout->setCacheEnabled(true);
    const qreal leading = QFontMetricsF(layout->font(), device).leading();
    qreal natural = 0;
    const qreal height = layOutLines(*layout, width, flags, leading, &natural);
    *bounds = QRectF(0, 0, natural, height).toAlignedRect().size();
    return layout;
}

void EmojiGaps::draw(QPainter &painter, const QRectF &rect, int flags, const QString &part, int gapsBefore) const
{
    QTextLayout layout(forLayout(part), painter.font(), painter.device());
    layout.setCacheEnabled(true);
    layOutLines(layout, rect.width(), flags, QFontMetricsF(painter.font(), painter.device()).leading(), nullptr);
    draw(painter, layout, rect.topLeft(), gapsBefore);
}

void EmojiGaps::draw(QPainter &painter, const QTextLayout &layout, const QPointF &topLeft, int gapsBefore) const
{
    if (!layout.text().contains(gap)) {
        layout.draw(&painter, topLeft);
        return;
    }
    drawTextAroundGaps(painter, layout, topLeft);
    drawPictures(painter, layout, topLeft, gapsBefore);
}

void EmojiGaps::drawTextAroundGaps(QPainter &painter, const QTextLayout &layout, const QPointF &topLeft)
{
    const QString &laid = layout.text();
    for (int n = 0; n < layout.lineCount(); ++n) {
        const QTextLine line = layout.lineAt(n);
        const int end = line.textStart() + line.textLength();
        int from = line.textStart();
        for (int position = from; position <= end; ++position) {
            if (position < end && laid.at(position) != gap)
                continue;
            if (position > from) {
                for (const QGlyphRun &run : line.glyphRuns(from, position - from))
                    painter.drawGlyphRun(topLeft, run);
            }
            from = position + 1;
        }
    }
}

void EmojiGaps::drawPictures(QPainter &painter, const QTextLayout &layout, const QPointF &topLeft, int gapsBefore) const
{
    const QString &laid = layout.text();
    int index = gapsBefore;
    for (int position = 0; position < laid.size(); ++position) {
        if (laid.at(position) != gap)
            continue;
        const QString code = m_codes.value(index++);
        const QTextLine line = layout.lineForTextPosition(position);
        const QImage image = picture(code);
        if (!line.isValid() || image.isNull())
            continue;
        // The gap's two edges: a line laid out right to left has its end on the left.
        const qreal start = line.cursorToX(position);
        const qreal finish = line.cursorToX(position + 1);
        const qreal width = qMin(qAbs(finish - start), line.height());
        const qreal height = width * image.height() / qMax(1, image.width());
        const QRectF box(topLeft.x() + qMin(start, finish), topLeft.y() + line.y() + (line.height() - height) / 2,
            width, height);
        painter.drawImage(box, image);
    }
}
