#include "bubblemarkup.h"

#include "attachmentpath.h"
#include "contactcard.h"
#include "emoji.h"
#include "emojigaps.h"
#include "msgidentifiers.h"
#include "textcut.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include <algorithm>

namespace {

const char *const frameCells =
    "<div class=\"bb_bg top_left\"></div><div class=\"bb_bg top_middle\"></div><div class=\"bb_bg top_right\"></div>"
    "<div class=\"bb_bg middle_left\"></div><div class=\"bb_bg middle_middle\"></div><div class=\"bb_bg middle_right\"></div>"
    "<div class=\"bb_bg bottom_left\"></div><div class=\"bb_bg bottom_middle\"></div><div class=\"bb_bg bottom_right\"></div>";

const char *const imageSize = "style=\"max-width:120px;max-height:120px\"";
const char *const cardSize = "style=\"max-width:200px;max-height:200px\"";

QString attribute(const QString &text)
{
    return text.toHtmlEscaped();
}

// rightToLeft: the bubble's text reads right to left.
QString bubble(const QString &label, bool sent, const QString &content, bool rightToLeft = false)
{
    QString out;
    if (!label.isEmpty())
        out += QStringLiteral("<div class=\"ct_left\">%1</div><div class=\"clear\"></div>").arg(escapeHtml(label));
    out += QStringLiteral("<div class=\"%1\"%2>")
               .arg(sent ? QStringLiteral("bb2") : QStringLiteral("bb1"),
                    rightToLeft ? QStringLiteral(" dir=\"rtl\"") : QString());
    out += QLatin1String(frameCells);
    out += content;
    out += QLatin1String("</div><div class=\"clear\"></div>");
    return out;
}

QString link(const QString &href, const char *text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(attribute(href), QLatin1String(text));
}

QString pictureLink(const QString &href, const QString &source, const char *size)
{
    return QStringLiteral("<a href=\"%1\"><img src=\"%2\" %3></a>").arg(attribute(href), attribute(source), QLatin1String(size));
}

bool mimeStarts(const _MsgAttachment *a, const char *prefix)
{
    return a->mime_type.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

bool mimeIs(const _MsgAttachment *a, const char *type)
{
    return a->mime_type.compare(QLatin1String(type), Qt::CaseInsensitive) == 0;
}

// The attachment's file open for reading, through the source's checks.
std::shared_ptr<QFile> attachmentFile(const _MsgAttachment *a, const BubbleFileRefs &refs)
{
    if (refs.openFile)
        return refs.openFile(a);
    auto file = std::make_shared<QFile>();
    QString why;
    return openAttachmentFile(*file, *a, &why) ? file : nullptr;
}

// The content of one attachment's bubble; a null text means no bubble.
// rightToLeft is set to the direction of a text shown in the bubble.
QString attachmentContent(const _MsgAttachment *a, const BubbleFileRefs &refs, BubbleTextForm form, bool &rightToLeft)
{
    rightToLeft = false;
    if (mimeStarts(a, "image/"))
        return pictureLink(refs.attachmentLink(a), refs.imageSource(a), imageSize);
    if (mimeStarts(a, "video/"))
        return link(refs.attachmentLink(a), "[VIDEO]");
    if (mimeStarts(a, "audio/"))
        return link(refs.attachmentLink(a), "[AUDIO]");
    if (mimeIs(a, "text/x-vCard") || mimeIs(a, "text/vcard")) {
        const std::shared_ptr<QFile> file = attachmentFile(a, refs);
        const QString card = file ? renderContactCard(a->localPath, *file) : QString();
        if (!card.isEmpty() && QFileInfo(card).isFile())
            return pictureLink(refs.attachmentLink(a), refs.cardSource(card), cardSize);
        return link(refs.attachmentLink(a), "[VCARD]");
    }
    if (mimeIs(a, "text/plain")) {
        const std::shared_ptr<QFile> file = attachmentFile(a, refs);
        if (!file)
            return QString();
        const QString text = QString::fromUtf8(file->readAll());
        rightToLeft = readsRightToLeft(text);
        return bubbleText(text, form);
    }
    return link(refs.attachmentLink(a), "[ATTACHMENT]");
}

QString senderLabel(const _MsgMessage *m)
{
    // A chat that lists nobody names its senders as a group does.
    if (m->chat && (m->chat->isGroup() || m->chat->handles.isEmpty()) && m->is_from_me == 0 && m->handle)
        return m->handle->displayName(false);
    return QString();
}

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

// "&", "<", ">" and line breaks ("\r\n" or "\n") in markup; emoji stay.
QString escapeMarkup(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1String("\r\n"), QLatin1String("<br/>"));
    out.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    return out;
}

// The text with each emoji of the later blocks that has no picture (newer
// than the pictures, and so than the fonts they were drawn from) as
// "[EMOJI]", as the PDF shows it: the view would leave it blank.
QString nameEmojiWithoutPicture(const QString &text)
{
    QString out;
    int kept = 0;
    for (int i = 0; i + 1 < text.size(); ++i) {
        // U+1F900..U+1FBFF
        if (text.at(i).unicode() != 0xD83E || !text.at(i + 1).isLowSurrogate())
            continue;
        const uint cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        if (!isInLaterEmojiBlock(cp) || !EmojiGaps::picture(QString::number(cp, 16).toUpper()).isNull()) {
            ++i;
            continue;
        }
        out += text.midRef(kept, i - kept);
        out += QLatin1String("[EMOJI]");
        kept = i + 2;
        ++i;
    }
    // A text without any is shared, not copied.
    if (kept == 0)
        return text;
    out += text.midRef(kept);
    return out;
}

// Whether the code point is a right-to-left letter (bidi class R or AL).
bool isRightToLeftLetter(uint c)
{
    const QChar::Direction d = QChar::direction(c);
    return d == QChar::DirR || d == QChar::DirAL;
}

// The code point at units[i] and how many units it takes; a lone surrogate is
// itself.
uint codePointAt(const ushort *units, int size, int i, int &count)
{
    if (QChar::isHighSurrogate(units[i]) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
        count = 2;
        return QChar::surrogateToUcs4(units[i], units[i + 1]);
    }
    count = 1;
    return units[i];
}

// The web view measures each piece of a line (a word with the space before
// it, a run of one direction) laid out left to right, whatever its
// direction. A piece that holds right-to-left letters and begins or ends
// with anything else (a space, a comma, a digit) then counts as wide as that
// space or comma alone: lines run far past their bubble, bubbles are
// narrower than their text, and the words of a line are drawn over each
// other. A piece of right-to-left letters alone is measured whole. So each
// run of such letters, with the marks and joiners inside and after it, is
// an element of its own; everything else stays as it was, and a text
// without such letters is escaped as it stands.
QString markRightToLeftRuns(const QString &text, QString (*escape)(const QString &))
{
    const ushort *units = text.utf16();
    const int size = text.size();
    int count = 0;
    int first = 0;
    while (first < size && !isRightToLeftLetter(codePointAt(units, size, first, count)))
        first += count;
    if (first == size)
        return escape(text);
    QString out = escape(text.left(first));
    int start = first;
    while (start < size) {
        // A run: letters with the marks on them and the joiners between
        // them. A joiner after the last letter stays outside: there the view
        // would take it as left to right.
        int end = start;
        for (int i = start; i < size; i += count) {
            const uint c = codePointAt(units, size, i, count);
            const QChar::Direction d = QChar::direction(c);
            if (!isRightToLeftLetter(c) && d != QChar::DirNSM && d != QChar::DirBN)
                break;
            if (d != QChar::DirBN)
                end = i + count;
        }
        out += QLatin1String("<span>") + escape(text.mid(start, end - start)) + QLatin1String("</span>");
        start = end;
        while (start < size && !isRightToLeftLetter(codePointAt(units, size, start, count)))
            start += count;
        out += escape(text.mid(end, start - end));
    }
    return out;
}

} // namespace

bool readsRightToLeft(const QString &text)
{
    return text.isRightToLeft();
}

QString escapeHtml(const QString &text)
{
    QString out = escapeMarkup(text);
    return replaceEmoji(out, emojiImageTag, nullptr);
}

namespace {

// Where the view's part of a text longer than maxViewTextUnits ends: after
// the last white space of its last tenth, else at the last character
// boundary before the bound.
int viewTextEnd(const QString &text)
{
    const int limit = maxViewTextUnits;
    for (int i = limit - 1; i >= limit - limit / 10; --i) {
        if (text.at(i).isSpace() && text.at(i) != QLatin1Char('\r'))
            return i + 1;
    }
    return characterCutBefore(text, limit);
}

// The code points of text: a pair is one.
int codePoints(const QStringRef &text)
{
    int count = text.size();
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()) {
            --count;
            ++i;
        }
    }
    return count;
}

// The line under the view's part of a long text. It is English and reads
// left to right in any bubble.
QString moreLine(int characters)
{
    return QStringLiteral("<div class=\"more\" dir=\"ltr\">&#8230; %1 more %2: the exports hold the whole text.</div>")
        .arg(QLocale(QLocale::English).toString(characters),
            characters == 1 ? QStringLiteral("character") : QStringLiteral("characters"));
}

} // namespace

QString bubbleText(const QString &source, BubbleTextForm form)
{
    if (form == BubbleTextForm::Export)
        return escapeHtml(source);
    if (source.size() > maxViewTextUnits) {
        const int end = viewTextEnd(source);
        return bubbleText(source.left(end), form) + moreLine(codePoints(source.midRef(end)));
    }
    return markRightToLeftRuns(nameEmojiWithoutPicture(source), escapeHtml);
}

QString bubbleDocType()
{
    return QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                          "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">");
}

QString bubbleHtmlStart()
{
    return QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">");
}

QString bubbleDateLine(int appleSeconds)
{
    const QString shown = messageDateText(appleSeconds);
    return QStringLiteral("<div class=\"dt\">%1</div>").arg(shown);
}

QString bubbleMessageMarkup(const _MsgMessage *m, qint64 &lastShown, const BubbleFileRefs &refs, BubbleTextForm form)
{
    if (m->item_type != 0) {
        const QString line = form == BubbleTextForm::View ? nameEmojiWithoutPicture(m->listText()) : m->listText();
        return QStringLiteral("<div class=\"sysif\">%1</div>").arg(escapeHtml(line));
    }

    QString out;
    const QString label = senderLabel(m);
    const bool sent = m->is_from_me != 0;
    // Seconds since 1970 by arithmetic, without a local time.
    const qint64 t = qint64(m->date) + kAppleEpochOffset;
    if (t - lastShown > 60) {
        out += bubbleDateLine(m->date);
        lastShown = t;
    }
    const QString plain = m->plainText();
    QString text;
    if (!m->traits().subject.isEmpty())
        text = QStringLiteral("<Subject:%1>\n").arg(m->traits().subject);
    text += plain;
    // The sender's words (the subject, then the text), not the label.
    const bool rightToLeft = readsRightToLeft(m->traits().subject + plain);
    if (!text.isEmpty() || m->attachments.isEmpty())
        out += bubble(label, sent, bubbleText(text, form), rightToLeft);
    for (const _MsgAttachment *a : m->sortedAttachments()) {
        bool attachmentRightToLeft = false;
        const QString content = attachmentContent(a, refs, form, attachmentRightToLeft);
        if (!content.isNull())
            out += bubble(label, sent, content, attachmentRightToLeft);
    }
    return out;
}

BubbleFileRefs viewFileRefs()
{
    BubbleFileRefs refs;
    refs.attachmentLink = [](const _MsgAttachment *a) { return fileUrl(a->localPath); };
    refs.imageSource = [](const _MsgAttachment *a) {
        const QString thumbnail = a->thumbnailPath();
        return QFileInfo(thumbnail).isFile() ? fileUrl(thumbnail) : QStringLiteral("bubble/empty_photo.jpg");
    };
    refs.cardSource = [](const QString &cardPath) { return fileUrl(cardPath); };
    return refs;
}

namespace {

// At most the UTF-16 units the view shows of a message's texts, found without
// reading them: the text (or the body kept in attributedBody, whose UTF-8
// bytes are never fewer than the units they decode to) with its subject line,
// and each text attachment by its file's size, each at most maxViewTextUnits.
qint64 viewTextUnitsBound(const _MsgMessage *m)
{
    if (m->item_type != 0)
        return 0;
    const qint64 body = m->text.isEmpty() ? m->attributedBody().size() : m->text.size();
    // "<Subject:" and ">\n" around the subject.
    const qint64 subject = m->traits().subject.isEmpty() ? 0 : m->traits().subject.size() + 11;
    qint64 units = qMin<qint64>(subject + body, maxViewTextUnits);
    for (const _MsgAttachment *a : m->attachments) {
        if (a && mimeIs(a, "text/plain") && !a->localPath.isEmpty())
            units += qMin<qint64>(QFileInfo(a->localPath).size(), maxViewTextUnits);
    }
    return units;
}

} // namespace

QVector<int> bubblePageStarts(const MsgMessageList &messages)
{
    QVector<int> starts;
    qint64 pageUnits = 0;
    int pageMessages = 0;
    for (int i = 0; i < messages.size(); ++i) {
        const qint64 units = viewTextUnitsBound(messages.at(i));
        if (pageMessages == 0 || pageMessages == bubbleMessagesPerPage || pageUnits + units > maxViewPageUnits) {
            starts << i;
            pageUnits = 0;
            pageMessages = 0;
        }
        pageUnits += units;
        ++pageMessages;
    }
    return starts;
}

int bubblePageOf(const QVector<int> &pageStarts, int index)
{
    return int(std::upper_bound(pageStarts.begin(), pageStarts.end(), index) - pageStarts.begin());
}

QString bubblePageMarkup(const MsgMessageList &messages, const QVector<int> &pageStarts, int page, const BubbleFileRefs &refs)
{
    const int pageCount = pageStarts.size();
    if (page < 1 || page > pageCount)
        return QString();
    QString out = bubbleDocType() + bubbleHtmlStart();
    out += QLatin1String("<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"
                         "<title>Bubble</title><link href=\"bubble/style.css\" type=\"text/css\" rel=\"stylesheet\"/>"
                         "</head><body>");
    out += QLatin1String("<a name=\"start\"></a>");
    if (page > 1)
        out += QLatin1String("<p><a href=\"/pre_page\">&lt;&lt;Previous Page</a></p>");
    qint64 lastShown = 0;
    const int first = pageStarts.at(page - 1);
    const int end = page < pageCount ? pageStarts.at(page) : messages.size();
    for (int i = first; i < end; ++i) {
        const _MsgMessage *m = messages.at(i);
        out += QStringLiteral("<a name=\"sms_%1\"></a>").arg(m->rowid);
        out += bubbleMessageMarkup(m, lastShown, refs, BubbleTextForm::View);
    }
    if (page < pageCount)
        out += QLatin1String("<p><a href=\"/next_page\">&gt;&gt;Next Page</a></p>");
    out += QLatin1String("<a name=\"end\"></a></body></html>");
    return out;
}
