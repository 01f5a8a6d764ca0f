#include "messagepainter.h"

#include "attachmentpath.h"
#include "bubblemarkup.h"
#include "contactcard.h"
#include "emojigaps.h"
#include "msgidentifiers.h"
#include "msgorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QLocale>
#include <QDateTime>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextLayout>

#include <memory>

namespace {

const QColor pageColour(219, 226, 237);
const QColor textColour(146, 146, 165);
constexpr int pagePoints = 12;
constexpr int systemPoints = 10;
constexpr int pageNumberHeight = 18;
constexpr int dateLineHeight = 22;
constexpr int dateLineAdvance = 24;
constexpr int labelHeight = 18;
constexpr int labelAdvance = 19;
constexpr int bubbleGap = 10;
constexpr int systemGap = 8;
constexpr int marginAcross = 50;
constexpr int minCanvasWidth = 90;
constexpr int minCanvasHeight = 52;

struct Insets
{
    int top, right, bottom, left;
};
const Insets sentInsets = {27, 41, 25, 29};
const Insets receivedInsets = {28, 29, 24, 40};

int contentLeft(bool sent)
{
    return sent ? 20 : 30; // the tail side gets the wider margin
}

QString &frameFolder()
{
    static QString folder;
    return folder;
}

// The nine pictures of one side, loaded once per process.
struct FrameSet
{
    QImage received[9];
    QImage sent[9];
};

const FrameSet &frames()
{
    static const FrameSet set = [] {
        FrameSet s;
        QString folder = frameFolder();
        if (folder.isEmpty())
            folder = QCoreApplication::applicationDirPath() + QStringLiteral("/bubble");
        for (int i = 0; i < 9; ++i) {
            s.received[i].load(QStringLiteral("%1/bb1_%2.png").arg(folder, QStringLiteral("0%1").arg(i + 1)));
            s.sent[i].load(QStringLiteral("%1/bb2_%2.png").arg(folder, QStringLiteral("0%1").arg(i + 1)));
        }
        return s;
    }();
    return set;
}

// The families of the bubble font: the application's font, then the CJK face
// of bin/fonts/text-cjk.ttc that stands for the system's fallback for Han
// text (the same face of a copy whose character map gives each glyph one code
// point). The PDF writer names each glyph by the lowest code point mapped to
// it, so with the system's face 人 came back as the radical U+2F08.
// Registered once per process; only the application's font without the copy.
QStringList bubbleFamilies()
{
    static const QStringList families = [] {
        // The family that the application's font resolves to: a family
        // name the system only aliases would make the copy draw Latin text.
        const QString family = QFontInfo(QGuiApplication::font()).family();
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/fonts/text-cjk.ttc");
        if (!QFileInfo(path).isFile())
            return QStringList{family};
        // The face the system draws an ideograph with (by the locale), asked
        // before the copies can take its place.
        QTextLayout probe(QStringLiteral("\u4EBA"), QGuiApplication::font());
        probe.beginLayout();
        probe.createLine();
        probe.endLayout();
        const QList<QGlyphRun> runs = probe.glyphRuns();
        const QString twin = runs.isEmpty() ? QString() : runs.first().rawFont().familyName() + QStringLiteral(" PDF");
        const QStringList copies = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(path));
        if (copies.isEmpty())
            return QStringList{family};
        return QStringList{family, copies.contains(twin) ? twin : copies.first()};
    }();
    return families;
}

QFont bubbleFont()
{
    QFont font = QGuiApplication::font();
    font.setFamilies(bubbleFamilies());
    font.setPointSize(pagePoints);
    return font;
}

// Line feeds as the layout's own line separators.
QString forLayout(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return out;
}

QImage loadPicture(const QString &path)
{
    QImage image;
    if (!image.load(path, "JPEG"))
        image.load(path, "PNG");
    return image;
}

QImage placeholder()
{
    return loadPicture(QCoreApplication::applicationDirPath() + QStringLiteral("/bubble/empty_photo.jpg"));
}

bool mimeStarts(const _MsgAttachment *a, const char *prefix)
{
    return a->mime_type.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

bool mimeIs(const _MsgAttachment *a, const char *type)
{
    return a->mime_type.compare(QLatin1String(type), Qt::CaseInsensitive) == 0;
}

// The layout flags of a bubble's text: word-wrapped, and a right-to-left
// paragraph laid out right to left, its lines aligned to the right.
int textFlags(bool rightToLeft)
{
    return Qt::TextWordWrap | (rightToLeft ? Qt::TextForceRightToLeft | Qt::AlignRight : 0);
}

// Where a layout whose lines are lineWidth wide is drawn so that its text
// fills textRect: lines aligned to the right end at the layout's right edge,
// which goes to the right edge of the text.
QPointF layoutOrigin(const QRect &textRect, qreal lineWidth, bool rightToLeft)
{
    if (!rightToLeft)
        return textRect.topLeft();
    return QPointF(textRect.left() + textRect.width() - lineWidth, textRect.top());
}

} // namespace

void setBubbleFrameFolder(const QString &folder)
{
    frameFolder() = folder;
}

void drawBubbleFrame(QPainter &painter, const QRect &rect, bool sent)
{
    const Insets in = sent ? sentInsets : receivedInsets;
    const QImage *pieces = sent ? frames().sent : frames().received;
    const int L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom();
    const int xs[3] = {L, L + in.left, R - in.right};
    const int ws[3] = {in.left, (R - in.right) - (L + in.left) + 1, in.right};
    const int ys[3] = {T, T + in.top, B - in.bottom};
    const int hs[3] = {in.top, (B - in.bottom) - (T + in.top) + 1, in.bottom};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QImage &piece = pieces[row * 3 + col];
            if (!piece.isNull() && ws[col] > 0 && hs[row] > 0)
                painter.drawImage(QRect(xs[col], ys[row], ws[col], hs[row]), piece);
        }
    }
}

QSize imageBubbleSize(const QSize &picture)
{
    return QSize(qMax(picture.width() + marginAcross, minCanvasWidth), qMax(picture.height() + 30, minCanvasHeight));
}

QRect imageBubbleContentRect(const QSize &picture, bool sent)
{
    return QRect(contentLeft(sent), 10, picture.width(), picture.height() + 10);
}

QImage makeImageBubble(const QImage &picture, bool sent)
{
    if (picture.isNull())
        return QImage();
    QImage canvas = makeBubbleCanvas(imageBubbleSize(picture.size()), sent);
    QPainter p(&canvas);
    p.drawImage(imageBubbleContentRect(picture.size(), sent), picture);
    return canvas;
}

TextBubbleLayout layoutTextBubble(const QString &text, int maxWidth, bool sent, const QPaintDevice *device)
{
    TextBubbleLayout layout;
    layout.font = bubbleFont();
    const QFontMetrics metrics = device ? QFontMetrics(layout.font, device) : QFontMetrics(layout.font);
    const QRect box(contentLeft(sent), 10, maxWidth - marginAcross, 0);
    layout.textRect = metrics.boundingRect(box, Qt::TextWordWrap, text);
    layout.canvas = QSize(qMax(layout.textRect.width() + marginAcross, minCanvasWidth),
        qMax(layout.textRect.height() + 20, minCanvasHeight));
    return layout;
}

QImage makeBubbleCanvas(const QSize &size, bool sent)
{
    QImage canvas(size, QImage::Format_ARGB32);
    canvas.fill(pageColour);
    QPainter p(&canvas);
    drawBubbleFrame(p, canvas.rect(), sent);
    return canvas;
}

QImage makeTextBubble(const QString &text, int maxWidth, bool sent)
{
    const TextBubbleLayout layout = layoutTextBubble(text, maxWidth, sent, nullptr);
    QImage canvas = makeBubbleCanvas(layout.canvas, sent);
    QPainter p(&canvas);
    p.setFont(layout.font);
    p.drawText(layout.textRect, Qt::TextWordWrap, text);
    return canvas;
}

QStringList splitTextForBubbles(const QString &text, int maxWidth, int maxHeight, const QPaintDevice *device)
{
    const QFont font = bubbleFont();
    const int textWidth = maxWidth - marginAcross;
    if (layoutTextBubble(text, maxWidth, false, device).canvas.height() <= maxHeight)
        return {text};

    QTextLayout layout(forLayout(text), font, const_cast<QPaintDevice *>(device));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList parts;
    int partStart = 0;
    qreal partHeight = 0;
    // Leave one line of slack: the bubble is measured again by the font
    // metrics, whose line spacing may round differently.
    const qreal limit = maxHeight - 20 - (device ? QFontMetricsF(font, device) : QFontMetricsF(font)).lineSpacing();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(textWidth);
        if (partHeight > 0 && partHeight + line.height() > limit) {
            parts << text.mid(partStart, line.textStart() - partStart);
            partStart = line.textStart();
            partHeight = 0;
        }
        partHeight += line.height();
    }
    layout.endLayout();
    parts << text.mid(partStart);
    // A break that falls on a line feed leaves it at the end of a part.
    for (QString &part : parts) {
        while (part.endsWith(QLatin1Char('\n')))
            part.chop(1);
    }
    return parts;
}

MessagePainter::~MessagePainter()
{
    if (m_painter.isActive())
        m_painter.end();
}

bool MessagePainter::begin(QPrinter *printer)
{
    m_printer = printer;
    const QMarginsF margins = printer->pageLayout().margins(QPageLayout::Point);
    const qreal left = margins.left(), top = margins.top(), right = margins.right(), bottom = margins.bottom();
    const QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
    m_body = QRect(int(left), int(top), int(page.width() - left - right), int(page.height() - top - bottom));
    m_y = m_body.top();
    m_pageNumber = 1;
    m_lastDateTime = 0;
    if (!m_painter.begin(printer))
        return false;
    m_painter.setFont(bubbleFont());
    m_painter.setPen(textColour);
    fillPage();
    return true;
}

void MessagePainter::fillPage()
{
    m_painter.fillRect(m_body, pageColour);
    const QRect numberBox(m_body.left(), m_body.bottom() + 2, m_body.width(), pageNumberHeight);
    m_painter.drawText(numberBox, Qt::AlignRight, QString::number(m_pageNumber));
}

void MessagePainter::ensureSpace(int height)
{
    // Nothing to paint takes no page: a bubble that ends in the last gap of a
    // page leaves y below the body, and a new page would hold only its number.
    if (height <= 0 || m_body.bottom() + 1 - m_y >= height || m_y <= m_body.top())
        return;
    m_printer->newPage();
    m_y = m_body.top();
    ++m_pageNumber;
    fillPage();
}

bool MessagePainter::end()
{
    if (!m_painter.isActive())
        return false;
    return m_painter.end();
}

int MessagePainter::headingHeight() const
{
    return (m_waitingDate.isEmpty() ? 0 : dateLineAdvance) + (m_waitingLabel.isEmpty() ? 0 : labelAdvance);
}

void MessagePainter::placeHeading(int height)
{
    ensureSpace(headingHeight() + height);
    if (!m_waitingDate.isEmpty()) {
        m_painter.drawText(QRect(m_body.left(), m_y, m_body.width(), dateLineHeight), Qt::AlignCenter, m_waitingDate);
        m_y += dateLineAdvance;
        m_waitingDate.clear();
    }
    if (!m_waitingLabel.isEmpty()) {
        m_painter.drawText(QRect(m_body.left() + 25, m_y, m_body.width() - 50, labelHeight), Qt::AlignLeft,
            m_waitingLabel);
        m_y += labelAdvance;
        m_waitingLabel.clear();
    }
}

QRect MessagePainter::placeFrame(const QSize &size, bool sent)
{
    placeHeading(size.height());
    const QRect frame(QPoint(sent ? m_body.right() - size.width() : m_body.left(), m_y), size);
    // The nine pieces go straight onto the page: the PDF stores each picture
    // once and every bubble refers to it, where a canvas per bubble stored a
    // new picture each time.
    drawBubbleFrame(m_painter, frame, sent);
    return frame;
}

void MessagePainter::placePictureBubble(const QImage &picture, bool sent)
{
    if (!picture.isNull()) {
        const QRect frame = placeFrame(imageBubbleSize(picture.size()), sent);
        m_painter.drawImage(imageBubbleContentRect(picture.size(), sent).translated(frame.topLeft()), picture);
        m_y += frame.height();
    } else {
        placeHeading(0);
    }
    m_y += bubbleGap;
}

void MessagePainter::paintTextBubbles(const QString &text, const QString &label, bool sent, bool rightToLeft)
{
    const int maxWidth = int(m_body.width() * 0.8);
    m_waitingLabel = label;
    // Emoji are painted as the bubbles show them, pictures over gaps in the text.
    const EmojiGaps gaps(text);
    // Frame and text measured for the printer; the usual text that fits a
    // page is laid out once, for measuring and drawing.
    TextBubbleLayout whole;
    whole.font = bubbleFont();
    QSize bounds;
    const std::unique_ptr<QTextLayout> laid
        = gaps.layOut(gaps.shown(), whole.font, m_printer, maxWidth - marginAcross, textFlags(rightToLeft), &bounds);
    if (laid) {
        whole.textRect = QRect(QPoint(contentLeft(sent), 10), bounds);
        whole.canvas = QSize(qMax(bounds.width() + marginAcross, minCanvasWidth),
            qMax(bounds.height() + 20, minCanvasHeight));
    } else {
        whole = layoutTextBubble(gaps.shown(), maxWidth, sent, m_printer);
    }
    // A bubble fits a page below the lines that wait for it.
    const int pageRoom = m_body.height() - headingHeight();
    if (whole.canvas.height() <= pageRoom) {
        if (!laid) {
            paintTextBubble(gaps, gaps.shown(), 0, whole, sent, rightToLeft);
            return;
        }
        const QRect frame = placeFrame(whole.canvas, sent);
        m_painter.save();
        m_painter.setFont(whole.font);
        m_painter.setPen(Qt::black);
        gaps.draw(m_painter, *laid,
            layoutOrigin(whole.textRect.translated(frame.topLeft()), maxWidth - marginAcross, rightToLeft));
        m_painter.restore();
        m_y += frame.height() + bubbleGap;
        return;
    }
    // A text taller than the body is painted as several bubbles that each
    // fit on a page, so no line runs past the bottom.
    int gapsBefore = 0;
    for (const QString &part : splitTextForBubbles(gaps.shown(), maxWidth, pageRoom, m_printer)) {
        paintTextBubble(gaps, part, gapsBefore, layoutTextBubble(part, maxWidth, sent, m_printer), sent, rightToLeft);
        gapsBefore += part.count(EmojiGaps::gap);
    }
}

void MessagePainter::paintTextBubble(const EmojiGaps &gaps, const QString &part, int gapsBefore,
    const TextBubbleLayout &layout, bool sent, bool rightToLeft)
{
    const QRect frame = placeFrame(layout.canvas, sent);
    // The text as text of the page, so that the document stays searchable.
    m_painter.save();
    m_painter.setFont(layout.font);
    m_painter.setPen(Qt::black);
    gaps.draw(m_painter, layout.textRect.translated(frame.topLeft()), textFlags(rightToLeft), part, gapsBefore);
    m_painter.restore();
    m_y += frame.height() + bubbleGap;
}

bool MessagePainter::openAttachment(const _MsgAttachment *a, QFile &file)
{
    QString refusal;
    if (openAttachmentOrName(file, *a, &refusal))
        return true;
    m_leftOut.add(refusal);
    return false;
}

QImage MessagePainter::attachmentPicture(const _MsgAttachment *a, bool *isText, QString *text)
{
    *isText = false;
    QFile file;
    if (mimeStarts(a, "image/")) {
        QImage picture = openAttachment(a, file) ? loadPicture(a->thumbnailPath(file)) : QImage();
        if (picture.isNull())
            picture = placeholder();
        return picture;
    }
    *isText = true;
    if (mimeStarts(a, "video/")) {
        *text = QStringLiteral("[VIDEO]");
    } else if (mimeStarts(a, "audio/")) {
        *text = QStringLiteral("[AUDIO]");
    } else if (mimeIs(a, "text/x-vCard") || mimeIs(a, "text/vcard")) {
        const QString card = openAttachment(a, file) ? renderContactCard(a->localPath, file) : QString();
        if (!card.isEmpty() && QFileInfo(card).isFile()) {
            *isText = false;
            QImage picture = loadPicture(card);
            if (picture.isNull())
                picture = placeholder();
            return picture;
        }
        *text = QStringLiteral("[VCARD]");
    } else if (mimeIs(a, "text/plain")) {
        if (!openAttachment(a, file)) {
            *isText = false;
            return QImage();
        }
        *text = QString::fromUtf8(file.readAll());
    } else {
        *text = QStringLiteral("[ATTACHMENT]");
    }
    return QImage();
}

void MessagePainter::printMessage(const _MsgMessage *m)
{
    if (!m_painter.isActive())
        return;
    QString label;
    // A chat that lists nobody names its senders as a group does.
    if (m->chat && (m->chat->isGroup() || m->chat->handles.isEmpty()) && m->is_from_me == 0 && m->handle)
        label = m->handle->displayName(false);
    const bool sent = m->is_from_me != 0;

    if (m->item_type != 0) {
        QFont font = m_painter.font();
        font.setPointSize(systemPoints);
        m_painter.setFont(font);
        const EmojiGaps text(m->describe());
        const int height =
            m_painter.boundingRect(QRect(m_body.left(), 0, m_body.width(), 0), Qt::TextWordWrap, text.shown()).height();
        ensureSpace(height + systemGap);
        text.draw(m_painter, QRect(m_body.left(), m_y, m_body.width(), height), Qt::AlignHCenter | Qt::TextWordWrap,
            text.shown());
        m_y += height + systemGap;
        font.setPointSize(pagePoints);
        m_painter.setFont(font);
        return;
    }

    // Seconds since 1970 by arithmetic: the local time, which costs a time
    // zone lookup, is only needed for a date line that is shown.
    const qint64 t = qint64(m->date) + kAppleEpochOffset;
    if (t - m_lastDateTime > 60) {
        m_lastDateTime = t;
        m_waitingDate = messageDateText(m->date);
    }

    QString text;
    if (!m->traits().subject.isEmpty())
        text = QStringLiteral("<Subject:%1>\n").arg(m->traits().subject);
    const QString plain = m->plainText();
    text += plain;
    // The sender's words (the subject, then the text) give the direction,
    // as in the view.
    const bool rightToLeft = readsRightToLeft(m->traits().subject.isEmpty() ? plain : m->traits().subject + plain);
    if (!text.isEmpty() || m->attachments.isEmpty())
        paintTextBubbles(text, label, sent, rightToLeft);

    for (const _MsgAttachment *a : m->sortedAttachments()) {
        bool isText = false;
        QString bubbleText;
        const QImage picture = attachmentPicture(a, &isText, &bubbleText);
        if (isText) {
            paintTextBubbles(bubbleText, label, sent, readsRightToLeft(bubbleText));
        } else {
            m_waitingLabel = label;
            placePictureBubble(picture, sent);
        }
    }
    // A message that gave no bubble at all still shows its date.
    placeHeading(0);
}

MMSPrinter::MMSPrinter(QObject *parent)
    : QObject(parent)
{
}

void MMSPrinter::print(MsgMessageList messages)
{
    m_messages = messages;
    stableSort(m_messages, messageLessThan);
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFormat(QPrinter::NativeFormat);
    if (!printer.isValid())
        printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
    QPrintPreviewDialog dialog(&printer);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(tr("IDS_PRINT_MMS"));
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &MMSPrinter::onPaintRequested);
    dialog.exec();
}

void MMSPrinter::onPaintRequested(QPrinter *printer)
{
    MessagePainter painter;
    if (!painter.begin(printer))
        return;
    for (const _MsgMessage *m : m_messages)
        painter.printMessage(m);
}
