#pragma once

#include "msgrecords.h"

#include <QString>

#include <functional>

// The XHTML of chat bubbles: one page of the bubble view, or one message of an
// HTML export. Pure text work over the message records; how a page names an
// attachment's file is left to the caller through BubbleFileRefs.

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
};

// "&", "<" and ">" as entities (quotes stay), line breaks as "<br/>", emoji as
// picture tags.
QString escapeHtml(const QString &text);

// How a message's text is written. Export: escapeHtml, one flow, every emoji a
// picture, as the exported pages are read in any browser. View: the web view
// lays out one picture per emoji, and one block of text, in time that grows
// faster than their size, and shapes every run around a variation selector
// (U+FE00..U+FE0F, U+E0100..U+E01EF: invisible, each picks the form of the
// character before it) on a slow path. So a text with more than
// maxViewEmojiPictures emoji (countEmoji: each part of a sequence counts), or
// more variation selectors or pictures than that, keeps its emoji as
// characters (the system's fonts draw them), leaves its variation selectors
// out and shows flags, skin tones, keycaps and joined sequences in simpler
// forms that the web view lays out quickly; and a text longer than
// maxViewBlockUnits UTF-16 units is written as blocks (<div>) of at most that
// many, cut after a line break where there is one near the bound, else after
// a space, else between two characters.
// The web view shapes complex scripts (Devanagari, Arabic) at several
// microseconds a unit and, without a font of their own, searches the fonts
// again for every run, in time that grows faster than the text: 600,000 units
// blocked the window for seconds. So the view shows at most maxViewTextUnits
// units of a text, cut at a character boundary (after a space where one is
// near), and then a line that says how many characters follow and that the
// exports hold the whole text.
enum class BubbleTextForm { Export, View };
constexpr int maxViewEmojiPictures = 200;
constexpr int maxViewBlockUnits = 1000;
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

// The whole document of page `page` (1-based) of `pageCount` for the view:
// anchors, paging links and at most 50 messages from the page's start, their
// texts in the view's form. Empty for a page out of range.
QString bubblePageMarkup(const MsgMessageList &messages, int page, int pageCount, const BubbleFileRefs &refs);
