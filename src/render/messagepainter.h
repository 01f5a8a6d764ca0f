#pragma once

#include "leftoutfiles.h"
#include "msgrecords.h"

#include <QFont>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>

class EmojiGaps;
class QPrinter;
struct TextBubbleLayout;

// Paints messages as chat bubbles down the pages of a printer: page
// background, page numbers, centred system and date lines, sender labels and
// bubble frames around texts and pictures, starting new pages as needed.
// Used once: begin, printMessage for each message, end. Paints only on the
// printer, so it runs in a worker thread.
class MessagePainter
{
public:
    MessagePainter() = default;
    ~MessagePainter();
    MessagePainter(const MessagePainter &) = delete;
    MessagePainter &operator=(const MessagePainter &) = delete;

    // Sets up the body from the printer's margins and page and paints the
    // first page; false when the printer cannot be painted on.
    bool begin(QPrinter *printer);
    void printMessage(const _MsgMessage *message);
    // Starts a new page when less than `height` (more than 0) is left below
    // y; never while y is still at the top of the body.
    void ensureSpace(int height);
    // Ends painting, which completes the output; false when it failed.
    bool end();

    // The attachment files whose pictures or texts were not read (a link
    // that leads out of their source's folder or nowhere, a pipe), as "name
    // (why)", each once; their bubbles show the placeholder or nothing.
    QStringList attachmentsLeftOut() const { return m_leftOut.files(); }

    QRect body() const { return m_body; }
    int y() const { return m_y; }
    int pageNumber() const { return m_pageNumber; }

private:
    void fillPage();
    // A date line and a sender's name wait for the bubble under them, so
    // that no page ends with them: the height they take, and painting them
    // at y (on a new page when they and `height` below them do not fit).
    int headingHeight() const;
    void placeHeading(int height);
    // Paints a bubble frame of that size at y below the waiting lines (all
    // on a new page when they do not fit) and returns where it went; y
    // stays below the lines.
    QRect placeFrame(const QSize &size, bool sent);
    void placePictureBubble(const QImage &picture, bool sent);
    // rightToLeft: the text's paragraphs read right to left, aligned to the
    // right of the bubble's text.
    void paintTextBubbles(const QString &text, const QString &label, bool sent, bool rightToLeft);
    void paintTextBubble(const EmojiGaps &gaps, const QString &part, int gapsBefore, const TextBubbleLayout &layout,
        bool sent, bool rightToLeft);
    // The picture an attachment shows, or with isText set the text it shows
    // instead; a null picture and no text for nothing at all.
    // Its file is read once, through the source's checks.
    QImage attachmentPicture(const _MsgAttachment *attachment, bool *isText, QString *text);
    // The attachment's file open for reading; false when it is not read (a
    // file refused is named in m_leftOut).
    bool openAttachment(const _MsgAttachment *attachment, QFile &file);

    QPrinter *m_printer = nullptr;
    QPainter m_painter;
    QRect m_body;
    int m_y = 0;
    int m_pageNumber = 1;
    qint64 m_lastDateTime = 0;
    QString m_waitingDate; // the text of a date line not yet painted
    QString m_waitingLabel; // a sender's name not yet painted
    LeftOutFiles m_leftOut{"MessagePainter"};
};

// Where the frame pictures are read from: the "bubble" folder beside the
// program unless set before the first bubble is drawn (tests).
void setBubbleFrameFolder(const QString &folder);

// Draws the nine frame pieces of a sent or received bubble around rect.
void drawBubbleFrame(QPainter &painter, const QRect &rect, bool sent);
// Size of a bubble holding a picture of that size, and where the picture
// goes in it.
QSize imageBubbleSize(const QSize &picture);
QRect imageBubbleContentRect(const QSize &picture, bool sent);
// A bubble holding the picture; null for a null picture.
QImage makeImageBubble(const QImage &picture, bool sent);
// A bubble holding word-wrapped text, at most maxWidth wide.
QImage makeTextBubble(const QString &text, int maxWidth, bool sent);
// Size of a text bubble and where its text goes, measured for a paint device
// (null: for an image).
struct TextBubbleLayout
{
    QSize canvas;
    QRect textRect;
    QFont font;
};
TextBubbleLayout layoutTextBubble(const QString &text, int maxWidth, bool sent, const QPaintDevice *device);
// A bubble of that size with its frame and no content.
QImage makeBubbleCanvas(const QSize &size, bool sent);
// The text cut at its laid-out line boundaries into parts whose bubbles are
// at most maxHeight high (one part when it fits), measured for device.
QStringList splitTextForBubbles(const QString &text, int maxWidth, int maxHeight, const QPaintDevice *device = nullptr);

// A print preview of messages, painted as the PDF export paints them.
class MMSPrinter : public QObject
{
    Q_OBJECT

public:
    explicit MMSPrinter(QObject *parent = nullptr);
    void print(MsgMessageList messages);

public slots:
    void onPaintRequested(QPrinter *printer);

private:
    MsgMessageList m_messages;
};
