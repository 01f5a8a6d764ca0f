#pragma once

#include "msgrecords.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>

// The XHTML of chat bubbles: one page of the bubble view, or one message of an
// HTML export. Pure text work over the message records; how a page names an
// attachment's file is left to the caller through BubbleFileRefs.

#include <QVector>

constexpr int bubbleMessagesPerPage = 50;

// How the markup names files. The texts are escaped where they are inserted.
struct BubbleFileRefs
{
    // href of an attachment's link.
    std::function<QString(const _MsgAttachment *)> attachmentLink;
    // src of the picture of an image attachment.
    std::function<QString(const _MsgAttachment *)> imageSource;
    // src of a contact card picture (cardPath names an existing file).
    std::function<QString(const QString &cardPath)> cardSource;
    // The attachment's file open for reading from its start, for the bubbles
    // that show what it holds (a text, a contact card); null when it is not
    // read. Unset: opened as the source's files are read (openAttachmentFile).
    std::function<std::shared_ptr<QFile>(const _MsgAttachment *)> openFile;
};

// "&", "<" and ">" as entities (quotes stay), line breaks as "<br/>", emoji as
// picture tags.
QString escapeHtml(const QString &text);

// How a message's text is written. Export: escapeHtml, one flow, every emoji
// a picture, as the exported pages are read in any browser. View: the same,
// an emoji sequence one picture as there, and an emoji newer than the
// pictures (one of the later emoji blocks without a picture of its own) as
// "[EMOJI]", as the PDF shows it (in a system line too), where the web view
// would leave it blank.
// The cut below and the page's budget bound the pictures too: a page of
// 40,000 units of emoji sequences lays out in well under a second.
// The web view shapes complex scripts (Devanagari, Arabic) at several
// microseconds a unit and, without a font of their own, searches the fonts
// again for every run, in time that grows faster than the text: 600,000 units
// blocked the window for seconds. So the view shows at most maxViewTextUnits
// units of a text, as one flow that wraps only where the text does or at the
// bubble's edge, cut at a character boundary (after a space where one is
// near), and then a line that says how many characters follow and that the
// exports hold the whole text.
enum class BubbleTextForm { Export, View };
constexpr int maxViewTextUnits = 20000;

// The content of a text bubble in the given form.
QString bubbleText(const QString &text, BubbleTextForm form);
// In the view's form, besides, each run of right-to-left letters is a <span>
// of its own (the view measures such letters wrongly beside anything else).
// In both forms a bubble whose sender's text reads right to left carries
// dir="rtl". Left-to-right texts are written as in the export.

// Whether a sender's text reads right to left: its first strong character
// is a right-to-left one. The view, the HTML and the PDF lay bubbles out so.
bool readsRightToLeft(const QString &text);

// The document type declaration and the html start tag.
QString bubbleDocType();
QString bubbleHtmlStart();
// "<div class="dt">...</div>" with the date of a message (seconds since 2001).
QString bubbleDateLine(int appleSeconds);

// The markup of one message without its anchor. lastShown is the Unix time of
// the last date line (0 before the first); a date line is written and
// lastShown moved when the message is more than 60 seconds later.
QString bubbleMessageMarkup(const _MsgMessage *message, qint64 &lastShown, const BubbleFileRefs &refs,
    BubbleTextForm form = BubbleTextForm::Export);

// File URLs of the files themselves; a missing thumbnail shows the placeholder.
BubbleFileRefs viewFileRefs();

// The view's pages. A page holds at most bubbleMessagesPerPage messages and
// ends before the message that would take the units of its texts past
// maxViewPageUnits (counted from above, without reading a text), though every
// page holds one message at least: at several microseconds a unit of a complex
// script, 50 texts of maxViewTextUnits blocked the window for 17 s.
constexpr int maxViewPageUnits = 40000;
// The index of the first message of each page, ascending; empty for an empty
// list.
QVector<int> bubblePageStarts(const MsgMessageList &messages);
// The page (1-based) that holds the message at index (0 <= index < the list's
// size) of the list that gave pageStarts.
int bubblePageOf(const QVector<int> &pageStarts, int index);

// The whole document of page `page` (1-based) of the pages that pageStarts
// gives for the view: anchors, paging links and the page's messages, their
// texts in the view's form. Empty for a page out of range.
QString bubblePageMarkup(const MsgMessageList &messages, const QVector<int> &pageStarts, int page, const BubbleFileRefs &refs);
