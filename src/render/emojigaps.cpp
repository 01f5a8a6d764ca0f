#include "emojigaps.h"

#include "emoji.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

const QChar EmojiGaps::gap = QChar(0x2001);

namespace {

// A noncharacter marks where the callback put an emoji until its gap is known.
const QChar emojiMark = QChar(0xFDD0);

struct Collected
{
    QStringList codes;
};

// The characters of a code, for an emoji without a picture.
QString charactersOf(const QString &code)
{
    QString text;
    for (const QString &hex : code.split(QLatin1Char('-'))) {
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

QString markEmoji(void *userData, const QString &code)
{
    if (EmojiGaps::picture(code).isNull())
        return charactersOf(code);
    static_cast<Collected *>(userData)->codes << code;
    return QString(emojiMark);
}

} // namespace

EmojiGaps::EmojiGaps(const QString &text)
{
    QString marked = text;
    marked.remove(emojiMark);
    // The canonical equivalent, which looks the same, so that every gap is ours.
    marked.replace(gap, QChar(0x2003));
    Collected collected;
    replaceEmoji(marked, markEmoji, &collected);
    marked.replace(emojiMark, gap);
    m_shown = marked;
    m_codes = collected.codes;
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
    layout.draw(&painter, topLeft);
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
        const qreal left = line.cursorToX(position);
        const qreal width = qMin(qAbs(line.cursorToX(position + 1) - left), line.height());
        const qreal height = width * image.height() / qMax(1, image.width());
        const QRectF box(topLeft.x() + left, topLeft.y() + line.y() + (line.height() - height) / 2, width, height);
        painter.drawImage(box, image);
    }
}
