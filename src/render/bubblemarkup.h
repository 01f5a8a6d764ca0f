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

// The document type declaration and the html start tag.
QString bubbleDocType();
QString bubbleHtmlStart();
// "<div class="dt">...</div>" with the date of a message (seconds since 2001).
QString bubbleDateLine(int appleSeconds);

// The markup of one message without its anchor. lastShown is the Unix time of
// the last date line (0 before the first); a date line is written and
// lastShown moved when the message is more than 60 seconds later.
QString bubbleMessageMarkup(const _MsgMessage *message, qint64 &lastShown, const BubbleFileRefs &refs);

// File URLs of the files themselves; a missing thumbnail shows the placeholder.
BubbleFileRefs viewFileRefs();

// The whole document of page `page` (1-based) of `pageCount`: anchors, paging
// links and at most 50 messages from the page's start. Empty for a page out of
// range.
QString bubblePageMarkup(const MsgMessageList &messages, int page, int pageCount, const BubbleFileRefs &refs);
