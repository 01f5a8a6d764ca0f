#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>

class QFont;
class QPaintDevice;
class QPainter;
class QTextLayout;

// Whether the code point lies in a block past U+1F8FF where emoji are given
// out, as far as Unicode has filled them and beyond: such a code point is an
// emoji, newer than the pictures when it has none.
bool isInLaterEmojiBlock(uint codePoint);

// Message text for painting with its emoji as pictures, as the bubbles show
// them. Each emoji (a sequence too) that has a picture beside the program
// becomes one gap character, which layouts measure and wrap as they do an
// emoji; one without a picture becomes the text "[EMOJI]". draw() paints the
// text around the gaps and each emoji's picture in its gap. The text stays
// text, so a PDF stays searchable. Pictures are loaded once per process and
// shared, so a document embeds each picture once.
class EmojiGaps
{
public:
    // The character that stands for an emoji; it is never drawn.
    static const QChar gap;

    explicit EmojiGaps(const QString &text);

    // The text with gaps: measure and split this.
    const QString &shown() const { return m_shown; }

    // Paints part, a piece of shown() after `gapsBefore` gaps, into rect as
    // QPainter::drawText would with these flags (word wrap, horizontal
    // alignment, a paragraph forced right to left), in the painter's font.
    void draw(QPainter &painter, const QRectF &rect, int flags, const QString &part, int gapsBefore = 0) const;

    // Lays out part as draw() does, lines `width` wide, once for both
    // measuring and drawing; bounds gets the size QFontMetrics::boundingRect
    // gives for it. Null for text that boundingRect reads differently
    // (carriage returns, tabs, length variants): measure and draw() that.
    std::unique_ptr<QTextLayout> layOut(const QString &part, const QFont &font, QPaintDevice *device,
        qreal width, int flags, QSize *bounds) const;
    // Paints a layout of layOut() with its top left at topLeft.
    void draw(QPainter &painter, const QTextLayout &layout, const QPointF &topLeft, int gapsBefore = 0) const;

    // The emoji picture of a code; null when there is none.
    static QImage picture(const QString &code);

private:
    // The glyphs of the layout's lines but those of the gaps.
    static void drawTextAroundGaps(QPainter &painter, const QTextLayout &layout, const QPointF &topLeft);
    void drawPictures(QPainter &painter, const QTextLayout &layout, const QPointF &topLeft, int gapsBefore) const;

    QString m_shown;
    QStringList m_codes; // one per gap, in order
};
