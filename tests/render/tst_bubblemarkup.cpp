/*
 * Tests the bubble markup functions. bubblePageStarts splits a message list into pages,
 * bubblePageMarkup writes one page as an XHTML document, and bubbleMessageMarkup writes one
 * message's bubbles in either the export's form or the view's. Each test builds messages with
 * ConversationBuilder in a fresh MsgData, or reads them from a sample phone database, then renders
 * them and checks the markup as strings. The helpers render with viewFileRefs, turn markup back
 * into the text it shows, and count matches. m_files holds the attachment files the tests write,
 * and initTestCase checks that it is valid first.
 */
#include "bubblemarkup.h"
#include "attachmentpath.h"
#include "cachefolder.h"
#include "contactcard.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "renderfixture.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Recomputes the page starts for every call and renders page number page; the paging rows show
// that pages count from 1.
QString page(const MsgMessageList &list, int page)
{
    return bubblePageMarkup(list, bubblePageStarts(list), page, viewFileRefs());
}

// Every call starts from a fresh lastShown of 0, so the result does not depend on any message
// rendered earlier.
QString oneMessage(const _MsgMessage *m)
{
    qint64 lastShown = 0;
    return bubbleMessageMarkup(m, lastShown, viewFileRefs());
}

// A failing QVERIFY here returns only from this helper, so the calling test carries on and fails
// at a later check. The file closes when f goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The text that markup shows: line breaks as "\n", tags left out, entities read.
// The line under the beginning of a text too long for the view; captures the
// number of characters that follow.
QRegularExpression moreLine()
{
    // The $ anchor requires the line to end the content. The group captures digits with thousands
    // commas, such as "1,234", and "characters?" also accepts the singular form used for one
    // character.
    return QRegularExpression(QStringLiteral("<div class=\"more\" dir=\"ltr\">&#8230; ([0-9,]+) more characters?: the exports hold "
                                             "the whole text\\.</div>$"));
}

QString shownText(QString markup)
{
    // An emoji picture stands for the code points of its code.
    const QRegularExpression picture(QStringLiteral("<img src=\"emoji/([0-9A-F-]+)\\.png\" />"));
    // Each search restarts at the start of the replaced match, because the replacement changes the
    // string's length; the inserted characters never form a tag, so the loop ends.
    for (QRegularExpressionMatch m = picture.match(markup); m.hasMatch(); m = picture.match(markup, m.capturedStart())) {
        QString characters;
        for (const QString &hex : m.captured(1).split(QLatin1Char('-'))) {
            // A name such as "1F468-200D-1F469" gives three code points, one for each hex part.
            const uint cp = hex.toUInt(nullptr, 16);
            // fromUcs4 turns a code point above FFFF, such as 1F604, into two UTF-16 units, so the
            // result's length matches the original text's units.
            characters += QString::fromUcs4(&cp, 1);
        }
        markup.replace(m.capturedStart(), m.capturedLength(), characters);
    }
    // Breaks become newlines before the tags are stripped; otherwise <br/> would vanish along with
    // the other tags.
    markup.replace(QLatin1String("<br/>"), QLatin1String("\n"));
    markup.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    // &amp; is read last, so an escaped "&amp;lt;" becomes "&lt;" and not "<".
    markup.replace(QLatin1String("&lt;"), QLatin1String("<"));
    markup.replace(QLatin1String("&gt;"), QLatin1String(">"));
    markup.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return markup;
}

// For example, repeatedList(3, "t10") gives three "t10" entries, one for each message spec.
QStringList repeatedList(int count, const char *item)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QLatin1String(item);
    return list;
}

// Matches of pattern, each past the one before (QString::count steps one
// unit at a time, into the middle of a surrogate pair).
int matchCount(const QString &text, const QRegularExpression &pattern)
{
    int count = 0;
    for (QRegularExpressionMatchIterator i = pattern.globalMatch(text); i.hasNext(); i.next())
        ++count;
    return count;
}

} // namespace

// Each private slot is a Qt Test function. A slot ending in _data fills the table that its
// namesake reads with QFETCH, and the namesake runs once per row.
class TestBubbleMarkup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void paging_data();
    void paging();
    void pagesEndAtTheirBudget_data();
    void pagesEndAtTheirBudget();
    void dateLines_data();
    void dateLines();
    void systemItem();
    void senderLabels_data();
    void senderLabels();
    void escaping_data();
    void escaping();
    void attachments_data();
    void attachments();
    void viewReadsNoSwappedAttachment_data();
    void viewReadsNoSwappedAttachment();
    void outsideTextStaysText();
    void emojiPicturesOfOneSymbolAreEqual();
    void longTexts_data();
    void longTexts();
    void viewShowsBeginningOfHugeText_data();
    void viewShowsBeginningOfHugeText();
    void rightToLeftTexts_data();
    void rightToLeftTexts();

private:
    TestHome m_home;
    // One folder serves the whole test object, and files stay until it is destroyed; tests that
    // reuse a file name overwrite each other's file.
    QTemporaryDir m_files;
};

void TestBubbleMarkup::initTestCase()
{
    // If the temporary folder could not be made, the check stops here, before any test writes into
    // it.
    QVERIFY(m_files.isValid());
}

void TestBubbleMarkup::paging_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pageNo");
    QTest::addColumn<int>("messagesShown");
    QTest::addColumn<bool>("previousLink");
    QTest::addColumn<bool>("nextLink");

    // These short texts fill at most 50 messages a page: 51 messages give a page of 50 and a page
    // of 1, with links only toward the other page.
    QTest::newRow("50 messages, one page") << 50 << 1 << 50 << false << false;
    QTest::newRow("51 messages, first page") << 51 << 1 << 50 << false << true;
    QTest::newRow("51 messages, second page") << 51 << 2 << 1 << true << false;
    // Page numbers outside the existing range give empty markup, not an error page.
    QTest::newRow("page 0 is empty") << 51 << 0 << 0 << false << false;
    QTest::newRow("page past the end is empty") << 51 << 3 << 0 << false << false;
}

void TestBubbleMarkup::paging()
{
    QFETCH(int, count);
    QFETCH(int, pageNo);
    QFETCH(int, messagesShown);
    QFETCH(bool, previousLink);
    QFETCH(bool, nextLink);

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 1; i <= count; ++i)
        list << b.message(chat, i, sampleDate + i, QStringLiteral("m%1").arg(i), i % 2 ? anne : nullptr);

    const QString html = page(list, pageNo);
    // With 51 messages only pages 1 and 2 exist, and with 50 or fewer only page 1. Any other page
    // must be empty, and the document checks below are skipped.
    if (pageNo < 1 || pageNo > 2 || (count <= 50 && pageNo > 1)) {
        QVERIFY(html.isEmpty());
        return;
    }
    QVERIFY(html.startsWith("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\""));
    QVERIFY(html.contains("<link href=\"bubble/style.css\" type=\"text/css\" rel=\"stylesheet\"/>"));
    QVERIFY(html.contains("<a name=\"start\"></a>") && html.endsWith("<a name=\"end\"></a></body></html>"));
    // Each message writes one anchor named by its rowid, so counting anchors counts the messages
    // on the page.
    QCOMPARE(html.count("<a name=\"sms_"), messagesShown);
    QCOMPARE(html.contains("<p><a href=\"/pre_page\">&lt;&lt;Previous Page</a></p>"), previousLink);
    QCOMPARE(html.contains("<p><a href=\"/next_page\">&gt;&gt;Next Page</a></p>"), nextLink);
    // Page 2 starts at rowid (2 - 1) × 50 + 1 = 51.
    const int first = (pageNo - 1) * 50 + 1;
    QVERIFY(html.contains(QStringLiteral("<a name=\"sms_%1\"></a>").arg(first)));
    // Every page starts its date lines anew.
    QVERIFY(html.indexOf("class=\"dt\"") < html.indexOf(QStringLiteral("m%1<").arg(first)));
}

void TestBubbleMarkup::pagesEndAtTheirBudget_data()
{
    // Each message: "t" and a text of n units, "b" and an attributedBody of n
    // bytes without text, "f" and a text attachment file of n bytes (no text).
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QVector<int>>("starts");

    // An empty list has no page starts at all, not one empty page.
    QTest::newRow("no messages, no pages") << QStringList() << QVector<int>();
    QTest::newRow("50 short texts: one page") << repeatedList(50, "t10") << QVector<int>{0};
    QTest::newRow("51 short texts: two pages") << repeatedList(51, "t10") << QVector<int>{0, 50};
    // Two texts of 19,999 units fit on a page and a third does not, so pages start at 0, 2 and 4.
    QTest::newRow("texts of 19,999 units: two a page") << repeatedList(5, "t19999") << QVector<int>{0, 2, 4};
    QTest::newRow("a huge text counts as its shown part") << repeatedList(3, "t600000") << QVector<int>{0, 2};
    // The page takes the 30,000-unit text and 20 of the 1,000-unit texts; the message at index 21
    // opens page 2.
    QTest::newRow("short texts fill a page up to the budget")
        << (QStringList{"t30000"} + repeatedList(25, "t1000")) << QVector<int>{0, 21};
    QTest::newRow("bodies kept in attributedBody count")
        << QStringList{"b30000", "b30000", "b30000"} << QVector<int>{0, 2};
    QTest::newRow("text attachments count") << QStringList{"t15000", "f25000", "t15000"} << QVector<int>{0, 2};
}

// A page of the view ends before the message that would take its texts past
// the budget, so that no page of long texts in a complex script blocks the
// window for seconds; every message is on exactly one page, and the page of
// each message shows it.
void TestBubbleMarkup::pagesEndAtTheirBudget()
{
    QFETCH(QStringList, messages);
    QFETCH(QVector<int>, starts);

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 0; i < messages.size(); ++i) {
        const QChar kind = messages.at(i).at(0);
        // A spec such as "t19999" splits into kind 't' and size 19,999; mid(1) drops the letter
        // before the number is parsed.
        const int size = messages.at(i).mid(1).toInt();
        const QString text = QStringLiteral("x").repeated(size);
        // Messages lie two minutes apart. The b and f kinds get no text, so only their body or
        // file can count toward the budget.
        _MsgMessage *m = b.message(chat, i + 1, sampleDate + 120 * i, kind == 't' ? text : QString(), anne);
        if (kind == 'b')
            m->setAttributedBody(text.toUtf8());
        if (kind == 'f') {
            const QString path = m_files.filePath(QStringLiteral("page-%1.txt").arg(i));
            writeFile(path, text.toUtf8());
            // Each file gets its own name by index, and the attachment rowid is the message's
            // rowid.
            b.attachment(m, i + 1, "text/plain", path);
        }
        list << m;
    }
    // The starts are compared first; after that, every message is located through bubblePageOf.
    const QVector<int> pageStarts = bubblePageStarts(list);
    QCOMPARE(pageStarts, starts);
    for (int i = 0; i < list.size(); ++i) {
        const int pageNo = bubblePageOf(pageStarts, i);
        const QString html = bubblePageMarkup(list, pageStarts, pageNo, viewFileRefs());
        QVERIFY2(html.contains(QStringLiteral("<a name=\"sms_%1\"></a>").arg(i + 1)), qPrintable(QString::number(i)));
        // pageStarts.size() is the number of pages, so only a page numbered below it may link to a
        // next page.
        QCOMPARE(html.contains(QLatin1String("/next_page")), pageNo < pageStarts.size());
    }
}

void TestBubbleMarkup::dateLines_data()
{
    QTest::addColumn<QList<int>>("offsets");
    QTest::addColumn<QList<int>>("systemItems"); // indexes that are system items
    QTest::addColumn<int>("dateLines");

    // A date line needs more than 60 seconds since the last one: 60 gives only the first line and
    // 61 gives a second.
    QTest::newRow("60 s later: none") << QList<int>{0, 60} << QList<int>{} << 1;
    QTest::newRow("61 s later: one") << QList<int>{0, 61} << QList<int>{} << 2;
    // The third message is 40 seconds after the second but 80 after the only line so far, so it
    // gets the second line.
    QTest::newRow("measured from the last line, not the last message") << QList<int>{0, 40, 80} << QList<int>{} << 2;
    // If the system item at 61 s reset the clock, 100 - 61 = 39 would give a single line, and if
    // it showed a line there would be three; two lines means it does neither.
    QTest::newRow("system items neither show nor reset") << QList<int>{0, 61, 100} << QList<int>{1} << 2;
}

void TestBubbleMarkup::dateLines()
{
    QFETCH(QList<int>, offsets);
    QFETCH(QList<int>, systemItems);
    QFETCH(int, dateLines);

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 0; i < offsets.size(); ++i) {
        // Indexes listed in systemItems become items of type 2 with the same sender; all others
        // are "hi" texts.
        list << (systemItems.contains(i) ? b.systemItem(chat, i + 1, sampleDate + offsets[i], 2, anne)
                                         : b.message(chat, i + 1, sampleDate + offsets[i], "hi", anne));
    }
    const QString html = page(list, 1);
    QCOMPARE(html.count("<div class=\"dt\">"), dateLines);
    // Local time of the tests' zone, C-locale month and AM/PM, minutes of two digits.
    QVERIFY2(html.contains("<div class=\"dt\">05 Mar 2013 10:05 AM</div>"), qPrintable(html));
}

void TestBubbleMarkup::systemItem()
{
    MsgData data;
    ConversationBuilder b(data);
    // The name holds markup characters so the test can check they are escaped inside the item's
    // div.
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne <A&B>");
    _MsgChat *chat = b.chat(1, "team", {anne, b.handle(2, "+15550101", "Bob")});
    _MsgMessage *item = b.systemItem(chat, 1, sampleDate, 2, anne);
    const QString html = oneMessage(item);
    // Although it is the first and only message, the item renders as one div with no bubble and no
    // date line.
    QVERIFY2(html.startsWith("<div class=\"sysif\">") && html.endsWith("</div>"), qPrintable(html));
    QVERIFY(!html.contains("class=\"bb"));
    QVERIFY(!html.contains("class=\"dt\""));
    QVERIFY2(html.contains("&lt;A&amp;B&gt;"), qPrintable(html));
}

void TestBubbleMarkup::senderLabels_data()
{
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("received");
    QTest::addColumn<int>("labels");

    QTest::newRow("received in a group: above every bubble") << true << true << 3;
    QTest::newRow("sent in a group: none") << true << false << 0;
    QTest::newRow("received one-to-one: none") << false << true << 0;
}

void TestBubbleMarkup::senderLabels()
{
    QFETCH(bool, group);
    QFETCH(bool, received);
    QFETCH(int, labels);

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    QList<_MsgHandle *> handles{anne};
    if (group)
        handles << b.handle(2, "+15550101", "Bob");
    _MsgChat *chat = b.chat(1, "chat1", handles);
    _MsgMessage *m = b.message(chat, 1, sampleDate, "text", received ? anne : nullptr);
    // These files are never written, yet each attachment still gives a bubble: the text and two
    // attachments make three.
    b.attachment(m, 11, "video/quicktime", m_files.filePath("clip.mov"));
    b.attachment(m, 12, "audio/amr", m_files.filePath("voice.amr"));
    const QString html = oneMessage(m);
    // Only a received message in a group gets the sender's name, once above each of its three
    // bubbles.
    QCOMPARE(html.count("<div class=\"ct_left\">Anne</div><div class=\"clear\"></div><div class=\"bb1\">"), labels);
    // Received bubbles use class bb1 and sent ones bb2.
    QCOMPARE(html.count(received ? "<div class=\"bb1\">" : "<div class=\"bb2\">"), 3);
    // Each bubble draws 9 background cells, so three bubbles give 27.
    QCOMPARE(html.count("<div class=\"bb_bg "), 27);
}

void TestBubbleMarkup::escaping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("content");

    // "\r\n" becomes a single <br/>, not two.
    QTest::newRow("less-than and a line break") << "a<b\r\nc" << "" << "a&lt;b<br/>c";
    // Quotes stay literal in element text; only <, > and & are escaped.
    QTest::newRow("quotes stay, ampersand escaped") << "\"x\" & 'y' > z" << "" << "\"x\" &amp; 'y' &gt; z";
    // A subject comes first, wrapped as "<Subject:...>" and escaped whole, followed by a break
    // before the body.
    QTest::newRow("subject first") << "body" << "Re: <b>" << "&lt;Subject:Re: &lt;b&gt;&gt;<br/>body";
    QTest::newRow("emoji become pictures") << QString("ok") + QChar(0xE415) << "" << "ok<img src=\"emoji/E415.png\" />";
    QTest::newRow("neither text nor attachment: empty bubble") << "" << "" << "";
    const QString hearts = QString("\u2764\uFE0F").repeated(600);
    // 600 hearts with their variation selectors pass through unchanged: no picture and no split
    // into blocks.
    QTest::newRow("600 hearts: one flow, selectors kept") << hearts << "" << hearts;
}

void TestBubbleMarkup::escaping()
{
    QFETCH(QString, text);
    QFETCH(QString, subject);
    QFETCH(QString, content);

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgMessage *m = b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, text, anne);
    m->editTraits().subject = subject;
    const QString html = oneMessage(m);
    // The content must sit between the last background cell and the bubble's closing div.
    QVERIFY2(html.contains("<div class=\"bb_bg bottom_right\"></div>" + content + "</div><div class=\"clear\"></div>"),
             qPrintable(html));
}

void TestBubbleMarkup::attachments_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("fileName"); // "" for a missing file
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // "" for no bubble; %1 the file URL
    QTest::addColumn<int>("bubbles");

    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A 40×30 red picture encoded as PNG in memory supplies real image bytes.
    picture.save(&buffer, "PNG");
    const QByteArray card("BEGIN:VCARD\r\nFN:Anne\r\nTEL:+1 555\r\nEND:VCARD\r\n");

    // The expected strings are fragments; %1 stands for the file URL and is filled in by the test.
    QTest::newRow("image only: one picture bubble") << "image/png" << "p.png" << png
        << "<a href=\"%1\"><img src=\"file://" << 1;
    // Mime types match without regard to case: "IMAGE/jpeg" and "Audio/amr" behave as lower case.
    QTest::newRow("image, missing thumbnail") << "IMAGE/jpeg" << "" << QByteArray()
        << "<img src=\"bubble/empty_photo.jpg\" style=\"max-width:120px;max-height:120px\"></a>" << 1;
    QTest::newRow("video") << "video/mp4" << "v.mp4" << QByteArray("v") << "<a href=\"%1\">[VIDEO]</a>" << 1;
    QTest::newRow("audio") << "Audio/amr" << "a.amr" << QByteArray("a") << "<a href=\"%1\">[AUDIO]</a>" << 1;
    // A card with a readable name renders as a picture of at most 200 pixels.
    QTest::newRow("contact card picture") << "text/x-vCard" << "c.vcf" << card
        << "style=\"max-width:200px;max-height:200px\"></a>" << 1;
    // A .vcf file with no card in it falls back to a plain [VCARD] link.
    QTest::newRow("file without card") << "text/vcard" << "e.vcf" << QByteArray("nothing here")
        << "<a href=\"%1\">[VCARD]</a>" << 1;
    QTest::newRow("text shown inline") << "text/plain" << "t.txt" << QByteArray("x < y\nz")
        << "x &lt; y<br/>z</div>" << 1;
    // With the text file missing and no message text, no bubble is written at all.
    QTest::newRow("unreadable text: no bubble") << "text/plain" << "" << QByteArray() << "" << 0;
    QTest::newRow("other") << "application/pdf" << "d.pdf" << QByteArray("%PDF") << "<a href=\"%1\">[ATTACHMENT]</a>" << 1;
}

void TestBubbleMarkup::attachments()
{
    QFETCH(QString, mimeType);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QFETCH(int, bubbles);

    // An empty fileName points at missing.bin, which is never written.
    const QString path = m_files.filePath(fileName.isEmpty() ? QStringLiteral("missing.bin") : fileName);
    if (!fileName.isEmpty())
        writeFile(path, bytes);

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgMessage *m = b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, QString(), anne);
    b.attachment(m, 7, mimeType, path);
    const QString html = oneMessage(m);
    QCOMPARE(html.count("<div class=\"bb1\">"), bubbles);
    if (!expected.isEmpty())
        QVERIFY2(html.contains(expected.contains("%1") ? expected.arg(QUrl::fromLocalFile(path).toString()) : expected),
                 qPrintable(html));
}

void TestBubbleMarkup::viewReadsNoSwappedAttachment_data()
{
    QTest::addColumn<QString>("swap");
    QTest::newRow("links out of the phone folder") << "link";
    QTest::newRow("pipes") << "pipe";
}

// The view reads a phone folder's attachment files as the source's files are
// read: after the read, a picture, a text and a card replaced by links to
// files elsewhere or by pipes show the placeholder or nothing, no picture
// is made of them, and no pipe is waited on.
void TestBubbleMarkup::viewReadsNoSwappedAttachment()
{
    QFETCH(QString, swap);
    QTemporaryDir phone, outside;
    const QString relay = phone.filePath("file-relay");
    // The phone tree is mirrored under file-relay so that attachmentLocalPath can map the
    // ~/Library name into it.
    const QString folder = relay + "/var/mobile/Library/SMS/Attachments/00";
    QVERIFY(QDir().mkpath(folder));
    QImage secret(300, 60, QImage::Format_RGB32);
    secret.fill(Qt::red);
    QVERIFY(secret.save(outside.filePath("p.jpg"), "JPEG"));
    // The outside files hold the markers that the checks below look for in the markup.
    writeFile(outside.filePath("note.txt"), "SECRET-NOTE-TEXT");
    writeFile(outside.filePath("card.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Secret Person\r\nEND:VCARD\r\n");
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    _MsgMessage *m = b.message(chat, 1, sampleDate, "look", anne);
    const QList<QPair<QString, QString>> files{{"p.jpg", "image/jpeg"}, {"note.txt", "text/plain"}, {"card.vcf", "text/vcard"}};
    for (int i = 0; i < files.size(); ++i) {
        // The phone's own file is written first and then removed, so the path attachmentLocalPath
        // gives is the one that gets swapped.
        writeFile(folder + '/' + files[i].first, "the phone's own file");
        _MsgAttachment *a = b.attachment(m, i + 1, files[i].second, QString());
        a->filename = "~/Library/SMS/Attachments/00/" + files[i].first;
        a->localFolder = relay;
        a->localPath = attachmentLocalPath(QDir(relay), a->filename);
        QVERIFY(QFile::remove(a->localPath));
        if (swap == "link")
            QVERIFY(QFile::link(outside.filePath(files[i].first), a->localPath));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(a->localPath).constData(), 0600), 0);
    }
    // The cache folders are listed before rendering so that any new thumbnail or card file shows
    // up as a difference.
    const QStringList cachedBefore = appCacheDir("thumbnails").entryList(QDir::Files)
        + appCacheDir("contactcards").entryList(QDir::Files);
    const QString markup = oneMessage(m);
    // Neither the outside note text nor the outside card's name may appear.
    QVERIFY2(!markup.contains("SECRET") && !markup.contains("Secret"), qPrintable(markup));
    // The swapped picture shows the empty-photo placeholder, and the card shows the plain [VCARD]
    // link.
    QVERIFY2(markup.contains("src=\"bubble/empty_photo.jpg\""), qPrintable(markup));
    QVERIFY2(markup.contains("[VCARD]"), qPrintable(markup));
    QCOMPARE(appCacheDir("thumbnails").entryList(QDir::Files) + appCacheDir("contactcards").entryList(QDir::Files),
             cachedBefore);
}

void TestBubbleMarkup::outsideTextStaysText()
{
    // Names, texts and file names from a phone may hold markup characters.
    const QString dir = m_files.filePath("we\"ird #<dir>&");
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + "/a \"b\" #1.bin";
    writeFile(path, "x");

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "An\"ne\" <b>&amp; #1");
    _MsgChat *chat = b.chat(1, "team", {anne, b.handle(2, "+15550101", "Bob")});
    _MsgMessage *m = b.message(chat, 1, sampleDate, "<script>alert(1)</script> #tag &amp;", anne);
    b.attachment(m, 3, "application/octet-stream", path);
    const QString html = oneMessage(m);

    // In element text a double quote stays literal, while "&amp;" in the name is escaped again to
    // "&amp;amp;".
    QVERIFY2(html.contains("<div class=\"ct_left\">An\"ne\" &lt;b&gt;&amp;amp; #1</div>"), qPrintable(html));
    QVERIFY(html.contains("&lt;script&gt;alert(1)&lt;/script&gt; #tag &amp;amp;"));
    QVERIFY(!html.contains("<script>") && !html.contains("<b>"));
    // The file URL inside the attribute: quotes and markup characters escaped.
    const QString href = QUrl::fromLocalFile(path).toString();
    // The URL is escaped with toHtmlEscaped, as attribute values need.
    QVERIFY2(html.contains("<a href=\"" + href.toHtmlEscaped() + "\">[ATTACHMENT]</a>"), qPrintable(html));
    // QUrl::fromLocalFile percent-encodes "#", so the link keeps the whole file name.
    QVERIFY2(!href.contains('#'), "a # in a file name is no fragment");
}

void TestBubbleMarkup::emojiPicturesOfOneSymbolAreEqual()
{
    // The private-use code of older phones and its standard code point draw
    // the same symbol.
    const QDir emoji(QCoreApplication::applicationDirPath() + "/emoji");
    // Without the standard picture the comparison has nothing to check, so the test is skipped.
    if (!emoji.exists("1F604.png"))
        QSKIP("no colour emoji font at build time");
    QFile a(emoji.filePath("E415.png")), b(emoji.filePath("1F604.png"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The two pictures must be byte-identical, not merely both present.
    QCOMPARE(a.readAll(), b.readAll());
    QVERIFY(emoji.exists("2714.png") && emoji.exists("E00A.png"));
}

void TestBubbleMarkup::longTexts_data()
{
    QTest::addColumn<QString>("textSql"); // the message's text column, as SQL
    QTest::addColumn<int>("units"); // of the text as read
    QTest::addColumn<int>("pictures");
    QTest::addColumn<int>("selectors"); // variation selectors in the markup

    // replace(hex(zeroblob(n)), '00', x) repeats x n times.
    QTest::newRow("150,000 emoji: pictures up to the cut")
        << "replace(hex(zeroblob(150000)), '00', '\U0001F600')" << 300000 << 10000 << 0;
    // Each heart with its selector is 2 units; the cut keeps 10,000 of them and their selectors.
    QTest::newRow("300,000 hearts: up to the cut, with their selectors")
        << "replace(hex(zeroblob(300000)), '00', '\u2764\uFE0F')" << 600000 << 0 << 10000;
    // Each repeat is 3 units, and 20,000 / 3 leaves 6,666 whole hearts before the cut.
    QTest::newRow("a letter and a heart, 100,000 times")
        << "replace(hex(zeroblob(100000)), '00', 'a\u2764\uFE0F')" << 300000 << 0 << 6666;
    QTest::newRow("201 text-style selectors") << "replace(hex(zeroblob(201)), '00', 'x\uFE0E')" << 402 << 0 << 201;
    // The ideographic selector lies above FFFF, so each pair is 1 + 2 = 3 units, giving 603.
    QTest::newRow("201 ideographic selectors")
        << "replace(hex(zeroblob(201)), '00', '\u845B\U000E0100')" << 603 << 0 << 201;
    // 1 + 1 + 200 × 2 = 402 units; the single picture comes from the char() code.
    QTest::newRow("200 hearts and a picture")
        << "'a' || char(58389) || replace(hex(zeroblob(200)), '00', '\u2764\uFE0F')" << 402 << 1 << 200;
    QTest::newRow("201 emoji: pictures") << "replace(hex(zeroblob(201)), '00', '\U0001F604')" << 402 << 201 << 0;
    // Each 'a' plus emoji is 3 units, giving 600 units in all.
    QTest::newRow("200 emoji: pictures") << "replace(hex(zeroblob(200)), '00', 'a\U0001F604')" << 600 << 200 << 0;
    // Each line has 17 characters plus CR and LF, 19 units, and 3,000 lines make 57,000, past the
    // cut.
    QTest::newRow("lines of words")
        << "replace(hex(zeroblob(3000)), '00', 'one <two> & three' || char(13) || char(10))" << 57000 << 0 << 0;
    // Each sequence is one picture however many the text holds.
    QTest::newRow("2,000 flags") << "replace(hex(zeroblob(2000)), '00', '\U0001F1FA\U0001F1F8 ')" << 10000 << 2000 << 0;
    QTest::newRow("2,000 skin tones") << "replace(hex(zeroblob(2000)), '00', '\U0001F44D\U0001F3FD')" << 8000 << 2000 << 0;
    // Three emoji of 2 units and two joiners make 8 units per family, 16,000 in all.
    QTest::newRow("2,000 joined families")
        << "replace(hex(zeroblob(2000)), '00', '\U0001F468\u200D\U0001F469\u200D\U0001F467')" << 16000 << 2000 << 0;
    // The selector inside a keycap is part of its one picture, so no selectors remain in the
    // markup.
    QTest::newRow("2,000 keycaps") << "replace(hex(zeroblob(2000)), '00', '1\uFE0F\u20E3')" << 6000 << 2000 << 0;
    QTest::newRow("2,000 keycaps without selectors") << "replace(hex(zeroblob(2000)), '00', '#\u20E3')" << 4000 << 2000 << 0;
    // 201 emoji of 2 units plus "a", the joiner and "b" make 405 units; a joiner outside an emoji
    // sequence stays in the text.
    QTest::newRow("a joiner between letters stays")
        << "replace(hex(zeroblob(201)), '00', '\U0001F604') || 'a\u200Db'" << 405 << 201 << 0;
    QTest::newRow("a letter under 3,000 marks") << "'a' || replace(hex(zeroblob(3000)), '00', '\u0301') || 'b'" << 3002 << 0 << 0;
}

// A message of a phone's database, read as a phone is read, on a page of the
// bubble view: written as the export writes it, every emoji and sequence one
// picture, in one flow; a text past the view's cut shows its beginning so.
void TestBubbleMarkup::longTexts()
{
    QFETCH(QString, textSql);
    QFETCH(int, units);
    QFETCH(int, pictures);
    QFETCH(int, selectors);
    // The class covers both selector ranges, FE00–FE0F and E0100–E01EF.
    const QRegularExpression selector(QStringLiteral("[\\x{FE00}-\\x{FE0F}\\x{E0100}-\\x{E01EF}]"));
    const QDir emoji(QCoreApplication::applicationDirPath() + "/emoji");
    // Only the rows whose tag starts with "2,000" need the sequence pictures, so only they are
    // skipped.
    if (!emoji.exists("1F1FA-1F1F8.png") && QString(QTest::currentDataTag()).startsWith("2,000"))
        QSKIP("no colour emoji font at build time");

    QTemporaryDir src;
    const QString db = Ios6Fixture::createSample(src.path(), Ios6Fixture::Later);
    // The text column is an SQL expression, so the database builds the long text itself. The date
    // is the fixture's sample date plus 900 seconds, multiplied by 10^9.
    Ios6Fixture::execSql(db, QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, service, account, date, "
                                            "is_from_me, is_read, is_finished) VALUES (20, 'M20', %1, 1, 'SMS', 'e:', "
                                            "%2, 0, 1, 1); INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 20);")
                                 .arg(textSql, QString::number((Ios6Fixture::sampleDate + 900) * 1000000000LL)));
    IOS6MessageDb reader(QDir(src.path()), QString(), false);
    MsgDataPtr data;
    reader.chats(data);
    reader.messages(data, 0);
    _MsgMessage *m = nullptr;
    // The loop keeps the message with rowid 20, the one inserted above.
    for (_MsgMessage *candidate : data->messageList())
        m = candidate->rowid == 20 ? candidate : m;
    QVERIFY(m);
    const QString text = m->plainText();
    QCOMPARE(text.size(), units);

    const QString html = page(MsgMessageList{m}, 1);
    const QString cells = QStringLiteral("<div class=\"bb_bg bottom_right\"></div>");
    // The content lies between the last background cell and the final closing of the bubble.
    const int from = html.indexOf(cells) + cells.size();
    const int to = html.lastIndexOf(QLatin1String("</div><div class=\"clear\"></div>"));
    // Both markers must be found and in order; a missing first marker would make from equal to
    // cells.size().
    QVERIFY(from > cells.size() && to > from);
    QString content = html.mid(from, to - from);
    // Past its cut the view shows the text's beginning and a line.
    const bool cut = text.size() > maxViewTextUnits;
    const QRegularExpressionMatch more = moreLine().match(content);
    QCOMPARE(more.hasMatch(), cut);
    if (cut)
        content.truncate(more.capturedStart());
    QCOMPARE(content.count(QLatin1String("<img src=\"emoji/")), pictures);
    QCOMPARE(matchCount(content, selector), selectors);
    if (cut) {
        // The cut content must be a prefix of the text in export form.
        QVERIFY2(escapeHtml(text).startsWith(content), "the beginning, as the exported page writes it");
        const QString shown = shownText(content);
        // The view shows at least half the bound and never ends on a lone high surrogate.
        QVERIFY(shown.size() >= maxViewTextUnits / 2 && !shown.back().isHighSurrogate());
    } else {
        qint64 lastShown = 0;
        // When the text is not cut, the page holds exactly the default single-message markup.
        QVERIFY2(html.contains(bubbleMessageMarkup(m, lastShown, viewFileRefs())), "as the exported page writes it");
    }
    // One flow: a block would start a line where the text has no break.
    QVERIFY2(!content.contains(QLatin1String("<div")), "no blocks");
}

void TestBubbleMarkup::rightToLeftTexts_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inFile"); // the text in a text attachment, not in the message
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<QStringList>("runs"); // the right-to-left runs the view marks

    // Each Arabic word is its own run, with the question mark kept on the word it follows.
    QTest::newRow("Arabic") << "" << "مرحبا يا أحمد، كيف حالك؟" << false << true
                            << QStringList{"مرحبا", "يا", "أحمد", "كيف", "حالك؟"};
    // The points stay inside their words, and ", 10." stays outside any run.
    QTest::newRow("Hebrew with points: marks stay on their letters") << "" << "בְּרֵאשִׁית בָּרָא, 10." << false << true
                                                                     << QStringList{"בְּרֵאשִׁית", "בָּרָא"};
    // The joiner inside the first word stays in its run; the one after the last word is left out
    // of the run.
    QTest::newRow("Persian: a joiner inside a word, one after it") << "" << "می‌خواهم ۱۰ پرونده‌" << false << true
                                                                  << QStringList{"می‌خواهم", "پرونده"};
    // Digits and punctuation are weak, so the first strong character is Arabic and the bubble
    // reads right to left.
    QTest::newRow("digits first, then Arabic") << "" << "12/05 - موعد 3500ريال" << false << true
                                               << QStringList{"موعد", "ريال"};
    // The isolated Latin is skipped when finding the first strong character, so the Arabic word
    // decides.
    QTest::newRow("Latin isolated before Arabic") << "" << "\u2066iPhone\u2069 الجديد" << false << true
                                                  << QStringList{"الجديد"};
    QTest::newRow("emoji between Arabic words") << "" << QString("مرحبا ") + QChar(0xE415) + " صديقي" << false << true
                                                << QStringList{"مرحبا", "صديقي"};
    // The first strong character is Latin, so the bubble reads left to right, yet its Arabic words
    // are still marked.
    QTest::newRow("Latin with Arabic words: left to right") << "" << "Call me about الجديد, 3500 ريال." << false
                                                            << false << QStringList{"الجديد", "ريال"};
    // The subject comes first in the shown text, so its direction decides.
    QTest::newRow("an Arabic subject before a Latin text") << "موعد" << "See you" << false << true
                                                           << QStringList{"موعد"};
    QTest::newRow("a Latin subject before an Arabic text") << "Hi" << "مرحبا" << false << false
                                                           << QStringList{"مرحبا"};
    // The text comes from a file, and its line break separates the runs like a space does.
    QTest::newRow("Arabic in a text attachment") << "" << "مرحبا\nيا أحمد" << true << true
                                                 << QStringList{"مرحبا", "يا", "أحمد"};
    // Without right-to-left runs the view's markup must equal the export's exactly, as checked at
    // the end.
    QTest::newRow("Latin: as before") << "" << "Hello, how are you? <b> & 10" << false << false << QStringList();
}

// In the view each run of right-to-left letters is an element of its own
// (the view measures such a run right only when nothing else shares its
// element) and a bubble reads in the direction of its sender's first strong
// character; the text shows whole. The export's bubble reads in the same
// direction, its text written as before, and the view writes a left-to-right
// text as the export does.
void TestBubbleMarkup::rightToLeftTexts()
{
    QFETCH(QString, subject);
    QFETCH(QString, text);
    QFETCH(bool, inFile);
    QFETCH(bool, rightToLeft);
    QFETCH(QStringList, runs);

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgMessage *m = b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, inFile ? QString() : text, anne);
    m->editTraits().subject = subject;
    if (inFile) {
        const QString path = m_files.filePath("rtl.txt");
        writeFile(path, text.toUtf8());
        b.attachment(m, 7, "text/plain", path);
    }
    qint64 lastShown = 0;
    const QString exported = bubbleMessageMarkup(m, lastShown, viewFileRefs(), BubbleTextForm::Export);
    // lastShown is reset so that the view rendering starts from the same state as the export did.
    lastShown = 0;
    const QString viewed = bubbleMessageMarkup(m, lastShown, viewFileRefs(), BubbleTextForm::View);

    const QString cells = QStringLiteral("<div class=\"bb_bg bottom_right\"></div>");
    // Takes the text between the last background cell and the bubble's final closing.
    const auto content = [&cells](const QString &html) {
        const int from = html.indexOf(cells) + cells.size();
        return html.mid(from, html.lastIndexOf(QLatin1String("</div><div class=\"clear\"></div>")) - from);
    };
    // The expected text puts the subject as "<Subject:...>" and a newline before the body, as the
    // escaping rows show.
    const QString shown = subject.isEmpty() ? text : QStringLiteral("<Subject:%1>\n%2").arg(subject, text);
    // A right-to-left bubble carries dir="rtl" on its bb1 div, and a left-to-right bubble carries
    // no dir attribute.
    QCOMPARE(exported.count(QLatin1String("<div class=\"bb1\" dir=\"rtl\">")), rightToLeft ? 1 : 0);
    QCOMPARE(exported.count(QLatin1String("<div class=\"bb1\">")), rightToLeft ? 0 : 1);
    // The export writes the escaped text as it is, with no spans.
    QVERIFY2(content(exported) == escapeHtml(shown), "the export's text as before");
    QVERIFY2(!exported.contains(QLatin1String("<span>")), qPrintable(exported));

    QCOMPARE(viewed.count(QLatin1String("<div class=\"bb1\" dir=\"rtl\">")), rightToLeft ? 1 : 0);
    QCOMPARE(viewed.count(QLatin1String("<div class=\"bb1\">")), rightToLeft ? 0 : 1);
    const QString viewContent = content(viewed);
    // After spans and tags are stripped, the view shows the same text as the export.
    QCOMPARE(shownText(viewContent), shownText(content(exported)));
    QStringList marked;
    // The lazy match captures each span on its own instead of one match spanning from the first to
    // the last.
    const QRegularExpression span(QStringLiteral("<span>(.*?)</span>"));
    for (QRegularExpressionMatchIterator i = span.globalMatch(viewContent); i.hasNext();)
        marked << shownText(i.next().captured(1));
    QCOMPARE(marked, runs);
    if (runs.isEmpty())
        QCOMPARE(viewed, exported);
}

void TestBubbleMarkup::viewShowsBeginningOfHugeText_data()
{
    QTest::addColumn<QString>("pattern"); // repeated and cut to the units below
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("shownUnits"); // of the view's beginning; -1: the whole text

    const QString devanagariWords = QString::fromUtf8("\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E ");
    // The Arabic pattern is 12 units with no spaces, so the cut falls exactly at the bound.
    const QString arabic = QString::fromUtf8("\u0645\u0631\u062D\u0628\u0627\u0628\u0627\u0644\u0639\u0627\u0644\u0645");
    // 19,992 units are 1,428 patterns of 14; the space after the next word ends 19,999.
    QTest::newRow("600,000 units of Devanagari words: after a space") << devanagariWords << 600000 << 19999;
    QTest::newRow("600,000 units of Arabic without spaces: at the bound") << arabic << 600000 << 20000;
    // Each repeat is 3 units; 6,666 repeats make 19,998, and unit 19,999 is the "a", so the emoji
    // pair that would cross 20,000 is dropped and 19,999 units show.
    QTest::newRow("150,000 emoji, a pair at the bound") << QString("a\U0001F600") << 450000 << 19999;
    // 6,666 repeats make 19,998 units; "x" and "e" would bring it to 20,000, but the mark after
    // "e" falls past the bound, so "e" is dropped too, leaving 19,999.
    QTest::newRow("a mark at the bound stays with its letter") << QString("xe\u0301") << 30000 << 19999;
    QTest::newRow("a text at the bound: whole") << arabic << 20000 << -1;
    // 20,001 units show 20,000, and the one character left gives the singular "character".
    QTest::newRow("one unit past the bound") << QString("x") << 20001 << 20000;
}

// One message too long for the view: the view shows its beginning, cut at a
// character boundary, and a line with the number of characters that follow;
// the export holds it whole.
void TestBubbleMarkup::viewShowsBeginningOfHugeText()
{
    QFETCH(QString, pattern);
    QFETCH(int, units);
    QFETCH(int, shownUnits);
    // The pattern is repeated once more than needed and then cut, so a length that is not a
    // multiple of the pattern still comes out exact.
    const QString text = pattern.repeated(units / pattern.size() + 1).left(units);

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgMessage *m = b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, text, anne);
    const QString html = page(MsgMessageList{m}, 1);
    const QString cells = QStringLiteral("<div class=\"bb_bg bottom_right\"></div>");
    const int from = html.indexOf(cells) + cells.size();
    QString content = html.mid(from, html.lastIndexOf(QLatin1String("</div><div class=\"clear\"></div>")) - from);
    const QRegularExpressionMatch more = moreLine().match(content);
    QCOMPARE(more.hasMatch(), shownUnits >= 0);
    if (more.hasMatch())
        content.truncate(more.capturedStart());
    const QString shown = shownText(content);
    QCOMPARE(shown.size(), shownUnits >= 0 ? shownUnits : units);
    QVERIFY2(text.startsWith(shown), "the view shows the text's beginning");
    if (more.hasMatch()) {
        const QString rest = text.mid(shown.size());
        // The count in the line is in code points, not UTF-16 units, so surrogate pairs count once
        // and the commas are removed before parsing.
        QCOMPARE(more.captured(1).remove(QLatin1Char(',')).toInt(), rest.toUcs4().size());
    }

    // The export's markup of the same message must hold the whole text, escaped.
    QVERIFY2(oneMessage(m).contains(escapeHtml(text)), "the export holds the whole text");
}

QTEST_MAIN(TestBubbleMarkup)
#include "tst_bubblemarkup.moc"
