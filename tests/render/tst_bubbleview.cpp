#include "bubblemarkup.h"
#include "bubbleviewmgr.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "messagebox.h"
#include "phonefoldermessages.h"
#include "renderfixture.h"
#include "testenv.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebElement>
#include <QWebFrame>
#include <QWebSettings>
#include <QWebView>
#include <QtTest>

namespace {

// Sees what the program asks the desktop to open (offscreen, nothing opens).
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

// Answers the next save dialog with `target` (empty: cancels it).
void answerSaveDialog(const QString &target, bool *seen)
{
    QTimer::singleShot(20, [target, seen]() {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            answerSaveDialog(target, seen);
            return;
        }
        *seen = true;
        if (target.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->findChild<QLineEdit *>("fileNameEdit")->setText(target);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An empty anchor's box and the scrolled-to line differ by a few pixels.
bool isScrolledTo(QWebFrame *frame, int top)
{
    const int expected = qMin(top, frame->scrollBarMaximum(Qt::Vertical));
    return qAbs(frame->scrollPosition().y() - expected) <= 10;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// For each bubble of the page: the row id of its message, its box, its
// padding, its direction and font size, the box of every piece of its text on
// a line (one per line and run of one direction), as the view laid them out,
// and each text node with the summed width and the number of its pieces.
const char *const bubbleGeometryScript = R"JS(
(function () {
    var out = [];
    var bubbles = document.querySelectorAll('div.bb1, div.bb2');
    for (var i = 0; i < bubbles.length; ++i) {
        var b = bubbles[i];
        var anchor = b.previousElementSibling;
        while (anchor && !(anchor.name && anchor.name.indexOf('sms_') === 0))
            anchor = anchor.previousElementSibling;
        var box = b.getBoundingClientRect();
        var style = getComputedStyle(b);
        var pieces = [];
        var nodes = [];
        var walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT, null, false);
        for (var node = walker.nextNode(); node; node = walker.nextNode()) {
            var range = document.createRange();
            range.selectNodeContents(node);
            var rects = range.getClientRects();
            var width = 0;
            var count = 0;
            for (var j = 0; j < rects.length; ++j) {
                if (rects[j].width > 0) {
                    pieces.push([rects[j].left, rects[j].top, rects[j].right, rects[j].bottom]);
                    width += rects[j].width;
                    ++count;
                }
            }
            nodes.push({ text: node.data, width: width, pieces: count });
        }
        out.push({ row: anchor ? Number(anchor.name.substring(4)) : 0,
                   box: [box.left, box.top, box.right, box.bottom],
                   padding: [parseFloat(style.paddingLeft), parseFloat(style.paddingRight)],
                   direction: style.direction, fontSize: parseFloat(style.fontSize),
                   overflows: b.scrollWidth > b.clientWidth, pieces: pieces, nodes: nodes });
    }
    return JSON.stringify(out);
})()
)JS";

// For the bubble of each message: its content's left and right edges, its font
// size, and the boxes of the words of its text (not of the line under a cut
// text) in reading order, each box [left, top, right, bottom, word]: a word
// that wraps has a box on each of its lines.
const char *const wordGeometryScript = R"JS(
(function () {
    var out = [];
    var bubbles = document.querySelectorAll('div.bb1, div.bb2');
    for (var i = 0; i < bubbles.length; ++i) {
        var b = bubbles[i];
        var box = b.getBoundingClientRect();
        var style = getComputedStyle(b);
        var words = [];
        var word = -1;
        // A word goes on across elements (a run's span, a block) until a space.
        var joined = false;
        var walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT, null, false);
        for (var node = walker.nextNode(); node; node = walker.nextNode()) {
            if (node.parentNode.className === 'more') {
                joined = false;
                continue;
            }
            var pattern = /\S+/g;
            for (var m = pattern.exec(node.data); m; m = pattern.exec(node.data)) {
                if (!(joined && m.index === 0))
                    ++word;
                joined = false;
                var range = document.createRange();
                range.setStart(node, m.index);
                range.setEnd(node, m.index + m[0].length);
                var rects = range.getClientRects();
                for (var j = 0; j < rects.length; ++j) {
                    if (rects[j].width > 0)
                        words.push([rects[j].left, rects[j].top, rects[j].right, rects[j].bottom, word]);
                }
            }
            joined = node.data.length > 0 && !/\s$/.test(node.data);
        }
        out.push({ content: [box.left + parseFloat(style.paddingLeft), box.right - parseFloat(style.paddingRight)],
                   fontSize: parseFloat(style.fontSize), words: words });
    }
    return JSON.stringify(out);
})()
)JS";

// The line under a cut text: its direction, the boxes of its first and last
// character, its colour and its box.
const char *const moreLineScript = R"JS(
(function () {
    var out = [];
    var lines = document.querySelectorAll('div.more');
    for (var i = 0; i < lines.length; ++i) {
        var text = lines[i].firstChild;
        var first = document.createRange();
        first.setStart(text, 0);
        first.setEnd(text, 1);
        var last = document.createRange();
        last.setStart(text, text.data.length - 1);
        last.setEnd(text, text.data.length);
        var a = first.getBoundingClientRect();
        var z = last.getBoundingClientRect();
        var box = lines[i].getBoundingClientRect();
        out.push({ direction: getComputedStyle(lines[i]).direction, color: getComputedStyle(lines[i]).color,
                   bubble: lines[i].parentNode.className,
                   first: [a.left, a.top, a.right, a.bottom], last: [z.left, z.top, z.right, z.bottom],
                   box: [box.left, box.top, box.right, box.bottom] });
    }
    return JSON.stringify(out);
})()
)JS";

QRectF rectOf(const QJsonValue &value)
{
    const QJsonArray a = value.toArray();
    return QRectF(QPointF(a.at(0).toDouble(), a.at(1).toDouble()), QPointF(a.at(2).toDouble(), a.at(3).toDouble()));
}

// The pieces of text of one line: those whose middle lies within the first
// one's height, in order of their tops.
QList<QRectF> takeLine(QList<QRectF> &pieces)
{
    QList<QRectF> line{pieces.takeFirst()};
    for (int i = 0; i < pieces.size();) {
        const qreal middle = pieces.at(i).center().y();
        if (middle > line.first().top() && middle < line.first().bottom())
            line << pieces.takeAt(i);
        else
            ++i;
    }
    return line;
}

// The first and last column of dark pixels (text, not the bubble's frame or
// fill) of the rows and columns of area; an empty pair when there is none.
QPair<int, int> inkColumns(const QImage &shot, const QRect &area)
{
    int first = -1;
    int last = -1;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (qMax(qRed(p), qMax(qGreen(p), qBlue(p))) < 100) {
                first = first < 0 ? x : qMin(first, x);
                last = qMax(last, x);
            }
        }
    }
    return {first, last};
}

// Pixels of the rows of box, beside it, that are not the page's background.
int pixelsBeside(const QImage &shot, const QRect &box, int rightEdge)
{
    const QColor background(219, 226, 237);
    int count = 0;
    for (int y = qMax(box.top(), 0); y <= box.bottom() && y < shot.height(); ++y) {
        for (int x = 0; x < rightEdge; ++x) {
            if (x >= box.left() - 1 && x <= box.right() + 1)
                continue;
            count += shot.pixelColor(x, y) != background;
        }
    }
    return count;
}

// The relative luminance of a colour (sRGB, as WCAG 2 defines it).
double luminance(const QColor &c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The colour most pixels of area have: the background of a line of text.
QColor commonColour(const QImage &shot, const QRect &area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[shot.pixel(x, y)];
    }
    QRgb best = 0;
    int most = 0;
    for (auto i = counts.cbegin(); i != counts.cend(); ++i) {
        if (i.value() > most) {
            best = i.key();
            most = i.value();
        }
    }
    return QColor(best);
}

QString repeatedTo(const QString &pattern, int units)
{
    return pattern.repeated(units / pattern.size() + 1).left(units);
}

// Emoji sequences of several code points, each with the code of its picture.
struct EmojiSequence
{
    QString text;
    QString code;
};

QString fromCodePoints(const QVector<uint> &points)
{
    QString text;
    for (const uint cp : points) {
        if (QChar::requiresSurrogates(cp)) {
            text += QChar(QChar::highSurrogate(cp));
            text += QChar(QChar::lowSurrogate(cp));
        } else {
            text += QChar(cp);
        }
    }
    return text;
}

// Flags, skin tones, joined families and professions, keycaps with and
// without their variation selector.
QList<EmojiSequence> mixedSequences()
{
    return {
        {fromCodePoints({0x1F1EF, 0x1F1F5}), "1F1EF-1F1F5"},
        {fromCodePoints({0x1F44D, 0x1F3FD}), "1F44D-1F3FD"},
        {fromCodePoints({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x200D, 0x1F466}), "1F468-200D-1F469-200D-1F467-200D-1F466"},
        {fromCodePoints({0x31, 0xFE0F, 0x20E3}), "31-20E3"},
        {fromCodePoints({0x1F1FA, 0x1F1F8}), "1F1FA-1F1F8"},
        {fromCodePoints({0x1F469, 0x1F3FE, 0x200D, 0x1F4BB}), "1F469-1F3FE-200D-1F4BB"},
        {fromCodePoints({0x23, 0x20E3}), "23-20E3"},
        {fromCodePoints({0x1F3F3, 0xFE0F, 0x200D, 0x1F308}), "1F3F3-200D-1F308"},
        {fromCodePoints({0x1F44B, 0x1F3FB}), "1F44B-1F3FB"},
    };
}

} // namespace

class TestBubbleView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void clickOnNextPageShowsPageTwo();
    void scrollToPos();
    void emptyListClearsTheView();
    void attachmentLinks_data();
    void attachmentLinks();
    void savingOntoTheSourceKeepsIt();
    void missingFileWarns();
    void snapshotOfTheView();
    void longMessageShowsItsBeginning_data();
    void longMessageShowsItsBeginning();
    void emojiSequencesArePicturesAtAnyLength_data();
    void emojiSequencesArePicturesAtAnyLength();
    void emojiNewerThanThePicturesIsNamed_data();
    void emojiNewerThanThePicturesIsNamed();
    void rightToLeftTextsStayInTheirBubbles();
    void longTextsBreakOnlyWhereTheyMust_data();
    void longTextsBreakOnlyWhereTheyMust();
    void moreLineReadsLeftToRightOnBothBubbles();
    void everyMessageOnOnePageOfBoundedText();

private:
    MsgMessageList conversation(int count);
    QJsonArray evaluate(const char *script);
    bool showAndWait(const std::function<void()> &load);

    TestHome m_home;
    QTemporaryDir m_files;
    MsgData *m_data = nullptr;
    QWebView *m_view = nullptr;
    BubbleViewMgr *m_mgr = nullptr;
    OpenedUrls m_opened;
};

void TestBubbleView::initTestCase()
{
    QVERIFY(m_files.isValid());
    QDesktopServices::setUrlHandler("file", &m_opened, "open");
}

void TestBubbleView::init()
{
    m_data = new MsgData;
    m_view = new QWebView;
    m_view->resize(640, 480);
    m_view->show();
    m_mgr = new BubbleViewMgr;
    m_mgr->setWebView(m_view);
    m_opened.urls.clear();
}

void TestBubbleView::cleanup()
{
    delete m_mgr;
    delete m_view;
    delete m_data;
}

MsgMessageList TestBubbleView::conversation(int count)
{
    ConversationBuilder b(*m_data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 1; i <= count; ++i)
        list << b.message(chat, i, sampleDate + 120 * i, QStringLiteral("message %1").arg(i), i % 2 ? anne : nullptr);
    return list;
}

// The spy is armed before the call: a page without sub-loads may finish
// loading before setHtml() returns.
bool TestBubbleView::showAndWait(const std::function<void()> &load)
{
    QSignalSpy loaded(m_view, &QWebView::loadFinished);
    load();
    return loaded.count() > 0 || loaded.wait(60000);
}

void TestBubbleView::clickOnNextPageShowsPageTwo()
{
    const MsgMessageList list = conversation(51);
    QVERIFY(showAndWait([&] { m_mgr->showBubble(list); }));
    QCOMPARE(m_mgr->currentPage(), 1);
    QCOMPARE(m_mgr->pageCount(), 2);

    QWebFrame *frame = m_view->page()->mainFrame();
    const QWebElement next = frame->findFirstElement("a[href=\"/next_page\"]");
    QVERIFY(!next.isNull());
    frame->setScrollPosition(QPoint(0, next.geometry().top() - 100));
    const QPoint at = next.geometry().center() - frame->scrollPosition();
    QVERIFY(m_view->rect().contains(at));
    QVERIFY(showAndWait([&] { QTest::mouseClick(m_view, Qt::LeftButton, Qt::NoModifier, at); }));

    QCOMPARE(m_mgr->currentPage(), 2);
    QVERIFY(!frame->findFirstElement("a[name=\"sms_51\"]").isNull());
    QVERIFY(frame->findFirstElement("a[name=\"sms_50\"]").isNull());
    QVERIFY(!frame->findFirstElement("a[href=\"/pre_page\"]").isNull());
    QVERIFY(frame->findFirstElement("a[href=\"/next_page\"]").isNull());

    // nextPage on the last page does nothing.
    QSignalSpy loaded(m_view, &QWebView::loadFinished);
    m_mgr->nextPage();
    QTest::qWait(100);
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(m_mgr->currentPage(), 2);
}

void TestBubbleView::scrollToPos()
{
    const MsgMessageList list = conversation(60);
    QVERIFY(showAndWait([&] { m_mgr->showBubble(list); }));
    QWebFrame *frame = m_view->page()->mainFrame();
    QVERIFY(isScrolledTo(frame, frame->findFirstElement("a[name=\"start\"]").geometry().top()));

    // Another page: loads it, and scrolls when it has loaded.
    QVERIFY(showAndWait([&] { m_mgr->scrollToPos(58); }));
    QCOMPARE(m_mgr->currentPage(), 2);
    const int anchor59 = frame->findFirstElement("a[name=\"sms_59\"]").geometry().top();
    QVERIFY(anchor59 > 0);
    QVERIFY(isScrolledTo(frame, anchor59));

    // Back to page 1, then a message on the shown page: scrolls, no reload.
    QVERIFY(showAndWait([&] { m_mgr->scrollToPos(0); }));
    QCOMPARE(m_mgr->currentPage(), 1);
    QSignalSpy loaded(m_view, &QWebView::loadFinished);
    m_mgr->scrollToPos(30);
    QTest::qWait(100);
    QCOMPARE(loaded.count(), 0);
    const int anchor31 = frame->findFirstElement("a[name=\"sms_31\"]").geometry().top();
    QVERIFY(anchor31 > 0);
    QVERIFY(isScrolledTo(frame, anchor31));

    m_mgr->scrollToPos(-1);
    m_mgr->scrollToPos(60);
    QCOMPARE(m_mgr->currentPage(), 1);
}

void TestBubbleView::emptyListClearsTheView()
{
    QVERIFY(showAndWait([&] { m_mgr->showBubble(conversation(3)); }));
    m_mgr->showBubble(MsgMessageList());
    QCOMPARE(m_mgr->currentPage(), 0);
    QCOMPARE(m_mgr->pageCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_view->page()->mainFrame()->findFirstElement("a[name=\"start\"]").isNull(), 30000);
}

void TestBubbleView::attachmentLinks_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("saveAs"); // answer of the save dialog; "" cancels

    QTest::newRow(".jpg opens") << "photo.jpg" << true << "";
    QTest::newRow(".mov opens") << "clip.mov" << true << "";
    QTest::newRow(".JPG goes to the save dialog") << "PHOTO.JPG" << false << "saved.JPG";
    QTest::newRow("no suffix goes to the save dialog") << "document" << false << "saved-document";
    QTest::newRow("cancelled save writes nothing") << "notes.txt" << false << "";
}

void TestBubbleView::attachmentLinks()
{
    QFETCH(QString, fileName);
    QFETCH(bool, opens);
    QFETCH(QString, saveAs);

    const QString source = m_files.filePath(fileName);
    writeFile(source, "attachment bytes");
    const QString target = saveAs.isEmpty() ? QString() : m_files.filePath(saveAs);
    MessageBoxSink sink;
    bool dialogSeen = false;
    if (!opens)
        answerSaveDialog(target, &dialogSeen);

    m_mgr->onLinkClicked(QUrl::fromLocalFile(source));

    if (opens) {
        QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(source)});
        QVERIFY(sink.boxes.isEmpty());
        return;
    }
    QVERIFY(dialogSeen);
    QVERIFY(m_opened.urls.isEmpty());
    if (target.isEmpty()) {
        QVERIFY(sink.boxes.isEmpty());
        return;
    }
    QCOMPARE(readFile(target), QByteArray("attachment bytes"));
    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Information));
    QCOMPARE(QDir(m_files.path()).entryList(QDir::Files | QDir::Hidden).filter(saveAs).size(), 1);
}

void TestBubbleView::savingOntoTheSourceKeepsIt()
{
    const QString source = m_files.filePath("keep.bin");
    writeFile(source, "precious");
    MessageBoxSink sink;
    bool dialogSeen = false;
    answerSaveDialog(source, &dialogSeen);
    m_mgr->onLinkClicked(QUrl::fromLocalFile(source));
    QVERIFY(dialogSeen);
    QCOMPARE(readFile(source), QByteArray("precious"));
    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Information));

    // A target that cannot be written: the error path, the source untouched.
    bool secondSeen = false;
    answerSaveDialog(m_files.filePath("no-such-folder/x.bin"), &secondSeen);
    m_mgr->onLinkClicked(QUrl::fromLocalFile(source));
    QVERIFY(secondSeen);
    QCOMPARE(sink.boxes.size(), 2);
    QCOMPARE(sink.boxes[1].icon, int(QMessageBox::Critical));
    QCOMPARE(readFile(source), QByteArray("precious"));
}

void TestBubbleView::missingFileWarns()
{
    MessageBoxSink sink;
    const QString missing = m_files.filePath("gone <b>&.jpg");
    m_mgr->onLinkClicked(QUrl::fromLocalFile(missing));
    m_mgr->onLinkClicked(QUrl("http://example.org/x.jpg"));
    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Warning));
    QCOMPARE(sink.boxes[0].text, QStringLiteral("can not find %1.").arg(missing.toHtmlEscaped()));
    QVERIFY(m_opened.urls.isEmpty());
}

void TestBubbleView::snapshotOfTheView()
{
    // A picture and a contact card as attachments of a group conversation.
    ConversationBuilder b(*m_data);
    const MsgMessageList list = sampleGroupConversation(b, QDir(m_files.path())).messages;
    QVERIFY(showAndWait([&] { m_mgr->showBubble(list); }));

    QWebFrame *frame = m_view->page()->mainFrame();
    const QWebElement received = frame->findFirstElement("div.bb1");
    const QWebElement sent = frame->findFirstElement("div.bb2");
    QVERIFY(!received.isNull() && !sent.isNull());
    QVERIFY2(received.geometry().left() < 40, "received bubbles sit on the left");
    QVERIFY2(sent.geometry().right() > m_view->width() - 60, "sent bubbles sit on the right");
    QVERIFY(received.geometry().width() >= 90 && received.geometry().height() >= 52);
    QCOMPARE(frame->findAllElements("div.ct_left").count(), 3); // Anne's text, Bob's text and picture
    const QWebElement emoji = frame->findFirstElement("img[src=\"emoji/E415.png\"]");
    QVERIFY(!emoji.isNull());
    if (QFileInfo::exists(QCoreApplication::applicationDirPath() + "/emoji/E415.png"))
        QVERIFY2(emoji.geometry().height() > 8 && emoji.geometry().height() < 30, "emoji as high as the text");
    const QWebElement card = frame->findFirstElement("img[style=\"max-width:200px;max-height:200px\"]");
    QVERIFY(!card.isNull());
    QCOMPARE(card.geometry().size(), QSize(200, 90));

    m_view->resize(640, frame->contentsSize().height());
    const QImage shot = m_view->grab().toImage();
    const QString snapshots = SNAPSHOT_DIR;
    QDir().mkpath(snapshots);
    QVERIFY(shot.save(snapshots + "/bubbleview.png"));
    // The page background of the style sheet, in a corner no bubble reaches.
    QCOMPARE(shot.pixelColor(shot.width() / 2, 2), QColor(219, 226, 237));
    qInfo("Picture for a person: %s/bubbleview.png", qPrintable(snapshots));
}

void TestBubbleView::longMessageShowsItsBeginning_data()
{
    QTest::addColumn<QList<uint>>("unit"); // code points, repeated
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pictures"); // the view's part, 20,000 units

    QTest::newRow("150,000 emoji") << QList<uint>{0x1F600} << 150000 << 10000;
    QTest::newRow("300,000 hearts") << QList<uint>{0x2764, 0xFE0F} << 300000 << 0;
}

// One message of 150,000 emoji or 300,000 hearts: the view holds the text's
// beginning as the exports show it, each emoji a picture, the hearts with
// their variation selectors; a line under it says how many characters
// follow.
void TestBubbleView::longMessageShowsItsBeginning()
{
    QFETCH(QList<uint>, unit);
    QFETCH(int, count);
    QFETCH(int, pictures);
    QString text;
    for (int i = 0; i < count; ++i) {
        for (const uint cp : unit) {
            // Pairs cycle through U+1F600..U+1F64F.
            const uint point = QChar::requiresSurrogates(cp) ? cp + uint(i % 0x50) : cp;
            if (QChar::requiresSurrogates(point)) {
                text += QChar(QChar::highSurrogate(point));
                text += QChar(QChar::lowSurrogate(point));
            } else {
                text += QChar(point);
            }
        }
    }
    ConversationBuilder b(*m_data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    const MsgMessageList list{b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, text, anne)};
    QVERIFY(showAndWait([&] { m_mgr->showBubble(list); }));

    QWebFrame *frame = m_view->page()->mainFrame();
    const QWebElement more = frame->findFirstElement("div.bb1 div.more");
    QVERIFY2(!more.isNull(), "a line under the text");
    const QString line = more.toPlainText();
    QVERIFY2(line.endsWith(QLatin1String(" more characters: the exports hold the whole text.")), qPrintable(line));
    QString shown = frame->findFirstElement("div.bb1").toPlainText();
    shown.truncate(shown.lastIndexOf(QChar(0x2026)));
    shown.remove(QLatin1Char('\n'));
    QCOMPARE(frame->findAllElements("img[src^=\"emoji/\"]").count(), pictures);
    if (pictures > 0) {
        // Pictures alone: each stands for the code point of its name.
        QCOMPARE(shown, QString());
        for (const QWebElement &picture : frame->findAllElements("img[src^=\"emoji/\"]")) {
            const uint cp = picture.attribute("src").section('/', -1).chopped(4).toUInt(nullptr, 16);
            shown += QString::fromUcs4(&cp, 1);
        }
    }
    QVERIFY2(shown.size() >= maxViewTextUnits / 2 && shown.size() <= maxViewTextUnits && text.startsWith(shown),
        qPrintable(QStringLiteral("%1 of %2 units shown").arg(shown.size()).arg(text.size())));

    // The end of the bubble with its line, for a person to look at.
    frame->setScrollBarValue(Qt::Vertical, frame->scrollBarMaximum(Qt::Vertical));
    const QString snapshots = SNAPSHOT_DIR;
    QDir().mkpath(snapshots);
    const QString name = QStringLiteral("/bubbleview-long-%1.png").arg(QTest::currentDataTag()).replace(' ', '-');
    QVERIFY(m_view->grab().save(snapshots + name));
}

void TestBubbleView::emojiSequencesArePicturesAtAnyLength_data()
{
    QTest::addColumn<int>("count"); // sequences, a space after every tenth

    QTest::newRow("199 sequences") << 199;
    QTest::newRow("201 sequences") << 201;
    QTest::newRow("3,000 sequences") << 3000;
    QTest::newRow("6,000 sequences: up to the cut") << 6000;
}

// A message of mixed emoji sequences shows each sequence as one picture, as
// the exports do, however many it holds: none falls apart into letters,
// digits or its members. A text past the view's cut shows its beginning so.
void TestBubbleView::emojiSequencesArePicturesAtAnyLength()
{
    const QList<EmojiSequence> sequences = mixedSequences();
    for (const EmojiSequence &sequence : sequences) {
        if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/emoji/" + sequence.code + ".png"))
            QSKIP("no colour emoji font at build time");
    }
    QFETCH(int, count);
    QString text;
    QStringList codes;
    for (int i = 0; i < count; ++i) {
        text += sequences.at(i % sequences.size()).text;
        codes << sequences.at(i % sequences.size()).code;
        if (i % 10 == 9)
            text += QLatin1Char(' ');
    }
    ConversationBuilder b(*m_data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    const MsgMessageList list{b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, text, anne)};
    QVERIFY(showAndWait([&] { m_mgr->showBubble(list); }));

    QWebFrame *frame = m_view->page()->mainFrame();
    const QWebElement bubble = frame->findFirstElement("div.bb1");
    const QWebElementCollection pictures = bubble.findAll("img");
    QStringList shown;
    for (const QWebElement &picture : pictures)
        shown << picture.attribute("src").section('/', -1).chopped(4);
    const bool cut = text.size() > maxViewTextUnits;
    QCOMPARE(!bubble.findFirst("div.more").isNull(), cut);
    if (cut) {
        QVERIFY2(shown.size() > count / 3 && shown.size() < count, qPrintable(QString::number(shown.size())));
        codes = codes.mid(0, shown.size());
    }
    QCOMPARE(shown, codes);
    // Nothing of a sequence is left as text: only the spaces between them.
    QString rest = bubble.toPlainText();
    if (cut)
        rest.truncate(rest.lastIndexOf(QChar(0x2026)));
    QCOMPARE(rest.simplified().remove(' '), QString());
    // Each picture is loaded and as high as the text around it.
    for (const int i : {0, 2, 3, shown.size() - 1}) {
        const QRect box = pictures.at(i).geometry();
        QVERIFY2(box.height() > 8 && box.height() < 30 && box.width() > 8 && box.width() < 32,
            qPrintable(QStringLiteral("%1: %2x%3").arg(shown.at(i)).arg(box.width()).arg(box.height())));
    }

    const QString snapshots = SNAPSHOT_DIR;
    QDir().mkpath(snapshots);
    const QString name = QStringLiteral("/bubbleview-sequences-%1.png").arg(count);
    QVERIFY(m_view->grab().save(snapshots + name));
}

void TestBubbleView::emojiNewerThanThePicturesIsNamed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("groupTitle"); // the text names a group in a system line
    QTest::addColumn<QString>("shown"); // in the bubble's or the system line's text

    // FACE WITH BAGS UNDER EYES, newer than the pictures and the fonts.
    QTest::newRow("newer than the pictures") << QString("a \U0001FAE9 b") << false << "a [EMOJI] b";
    QTest::newRow("two, and one of a later block with a picture")
        << QString("\U0001FAE9\U0001FAE9 \U0001F970") << false << QString("[EMOJI][EMOJI] \U0001F970");
    QTest::newRow("in a group's new name") << QString("Team \U0001FAE9") << true << "Team [EMOJI]";
}

// An emoji newer than the pictures (and the system's fonts) is not left
// blank: the view names it "[EMOJI]" as the PDF does.
void TestBubbleView::emojiNewerThanThePicturesIsNamed()
{
    QFETCH(QString, text);
    QFETCH(bool, groupTitle);
    QFETCH(QString, shown);
    if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/emoji/1F970.png"))
        QSKIP("no colour emoji font at build time");
    ConversationBuilder b(*m_data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "team", {anne, b.handle(2, "+15550101", "Bob")});
    _MsgMessage *m = groupTitle ? b.systemItem(chat, 1, sampleDate, 2, anne) : b.message(chat, 1, sampleDate, text, anne);
    if (groupTitle)
        m->editTraits().group_title = text;
    QVERIFY(showAndWait([&] { m_mgr->showBubble({m}); }));
    const QString line = m_view->page()->mainFrame()->findFirstElement(groupTitle ? "div.sysif" : "div.bb1").toPlainText();
    QVERIFY2(groupTitle ? line.contains(shown) : line == shown, qPrintable(line));
}

// A phone's texts in Arabic, Hebrew and Persian, some with Latin words and
// digits: in the view every piece of every line lies inside its bubble, the
// view draws each piece where it laid it out (the text's ink begins and ends
// with its line), nothing is drawn beside a bubble, and each bubble reads in
// the direction of its text's first strong character.
void TestBubbleView::rightToLeftTextsStayInTheirBubbles()
{
    QTemporaryDir source;
    QVERIFY(source.isValid());
    Ios6Fixture::createRightToLeftPhone(source.path());
    MsgDataPtr data;
    const MsgMessageList list = phoneFolderMessages(source.path(), data);
    const QList<Ios6Fixture::RightToLeftText> texts = Ios6Fixture::rightToLeftTexts();
    QCOMPARE(list.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(list.at(i)->plainText().size(), texts.at(i).characters);

    QVERIFY(showAndWait([&] { m_mgr->showBubble(list); }));
    QWebFrame *frame = m_view->page()->mainFrame();
    // The whole page at once, without scroll bars.
    frame->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOff);
    frame->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    m_view->resize(640, frame->contentsSize().height());
    QCoreApplication::processEvents();
    // Only the test's own script measures; the pages hold none.
    m_view->settings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    const QJsonArray bubbles =
        QJsonDocument::fromJson(frame->evaluateJavaScript(QLatin1String(bubbleGeometryScript)).toString().toUtf8()).array();
    m_view->settings()->setAttribute(QWebSettings::JavascriptEnabled, false);
    QCOMPARE(bubbles.size(), texts.size());

    const QImage shot = m_view->grab().toImage();
    const QString snapshots = SNAPSHOT_DIR;
    QDir().mkpath(snapshots);
    QVERIFY(shot.save(snapshots + "/bubbleview-rtl.png"));
    qInfo("Picture for a person: %s/bubbleview-rtl.png", qPrintable(snapshots));

    const qreal slack = 1;
    const int inkSlack = 4; // a glyph's ink may pass its advance, a line may end in a space
    QStringList faults;
    for (const QJsonValue &value : bubbles) {
        const QJsonObject bubble = value.toObject();
        const qint64 row = bubble.value("row").toInt();
        QVERIFY(row >= 1 && row <= texts.size());
        const Ios6Fixture::RightToLeftText &text = texts.at(int(row) - 1);
        const QRectF box = rectOf(bubble.value("box"));
        const qreal contentLeft = box.left() + bubble.value("padding").toArray().at(0).toDouble();
        const qreal contentRight = box.right() - bubble.value("padding").toArray().at(1).toDouble();
        const auto fault = [&](const QString &what) { faults << QStringLiteral("%1: %2").arg(text.name, what); };

        if (bubble.value("direction").toString() != (text.rightToLeft ? "rtl" : "ltr"))
            fault(QStringLiteral("reads %1").arg(bubble.value("direction").toString()));
        if (bubble.value("overflows").toBool())
            fault(QStringLiteral("its content is wider than the bubble"));
        if (text.sent != (box.right() > m_view->width() / 2 && box.left() > 40))
            fault(QStringLiteral("on the wrong side"));

        QList<QRectF> pieces;
        for (const QJsonValue &piece : bubble.value("pieces").toArray())
            pieces << rectOf(piece);
        if (pieces.isEmpty())
            fault(QStringLiteral("no text"));
        int lines = 0;
        while (!pieces.isEmpty()) {
            const QList<QRectF> line = takeLine(pieces);
            ++lines;
            QRectF extent;
            for (const QRectF &piece : line)
                extent |= piece;
            if (extent.left() < contentLeft - slack || extent.right() > contentRight + slack)
                fault(QStringLiteral("line %1 lies at %2..%3, the bubble's text at %4..%5")
                          .arg(lines).arg(extent.left()).arg(extent.right()).arg(contentLeft).arg(contentRight));
            // The line's ink, looked for across the whole bubble, on the rows
            // from the middle of its letters to its baseline, which marks and
            // tails of the lines above and below do not reach.
            const QRect rows(QPoint(int(box.left()) + 2, int(extent.top() + extent.height() * 0.3)),
                             QPoint(int(box.right()) - 2, int(extent.bottom() - extent.height() * 0.15)));
            const QPair<int, int> ink = inkColumns(shot, rows);
            if (ink.first < 0 || qAbs(ink.first - extent.left()) > inkSlack || qAbs(ink.second - extent.right()) > inkSlack)
                fault(QStringLiteral("line %1 is drawn at %2..%3, laid out at %4..%5")
                          .arg(lines).arg(ink.first).arg(ink.second).arg(extent.left()).arg(extent.right()));
        }
        // Each run of text as wide as its glyphs: the view lays out what it
        // draws. Spaces at the ends of lines take no room.
        QFont font(QWebSettings::globalSettings()->fontFamily(QWebSettings::SansSerifFont));
        font.setPixelSize(qRound(bubble.value("fontSize").toDouble()));
        const QFontMetricsF metrics(font);
        for (const QJsonValue &node : bubble.value("nodes").toArray()) {
            const QString shown = node["text"].toString().simplified();
            const qreal glyphs = metrics.horizontalAdvance(shown);
            const qreal laidOut = node["width"].toDouble();
            const qreal spaces = (node["pieces"].toInt() + 1) * metrics.horizontalAdvance(QLatin1Char(' '));
            if (qAbs(glyphs - laidOut) > spaces + slack)
                fault(QStringLiteral("\"%1\" laid out %2 wide, its glyphs %3").arg(shown.left(20)).arg(laidOut).arg(glyphs));
        }
        const int beside = pixelsBeside(shot, box.toAlignedRect(), shot.width());
        if (beside > 0)
            fault(QStringLiteral("%1 pixels drawn beside the bubble").arg(beside));
        // A long text wraps: its lines are not fewer than its width asks for.
        if (text.characters >= 300 && lines < 3)
            fault(QStringLiteral("%1 lines").arg(lines));
    }
    for (const QString &fault : faults)
        qWarning("%s", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults, the first: %2").arg(faults.size()).arg(faults.value(0))));
}

// Runs one of the test's measuring scripts on the shown page with the whole
// page laid out at once; the pages themselves run no script.
QJsonArray TestBubbleView::evaluate(const char *script)
{
    QWebFrame *frame = m_view->page()->mainFrame();
    frame->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOff);
    frame->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    m_view->resize(640, frame->contentsSize().height());
    QCoreApplication::processEvents();
    m_view->settings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    const QString json = frame->evaluateJavaScript(QLatin1String(script)).toString();
    m_view->settings()->setAttribute(QWebSettings::JavascriptEnabled, false);
    return QJsonDocument::fromJson(json.toUtf8()).array();
}

void TestBubbleView::longTextsBreakOnlyWhereTheyMust_data()
{
    QTest::addColumn<QString>("text");

    const QString arabicWords = QString::fromUtf8(
        "وصلت الكتب الجديدة "
        "إلى المكتبة اليوم، "
        "وسأمر عليك غدا بعد "
        "العمل لآخذها. ");
    const QString devanagariWords = QString::fromUtf8("नमस्ते दुनिया ");
    const QString arabic = QString::fromUtf8("مرحبابالعالم");
    QTest::newRow("a paragraph of 1,500 Arabic characters") << repeatedTo(arabicWords, 1500).trimmed();
    QTest::newRow("19,999 units of Devanagari words") << repeatedTo(devanagariWords, 19999);
    QTest::newRow("19,999 units of Arabic without spaces") << repeatedTo(arabic, 19999);
    QTest::newRow("3,000 units of Latin words") << repeatedTo(QStringLiteral("see you at the station tomorrow, "), 3000);
}

// A long text without line breaks, received and sent: each of its lines but
// the last is full, as far as the view's boxes of its words show: the next
// line's first word did not fit after it, or a word too long for any line
// was broken at the bubble's edge. A line the text does not break shows as a
// line that ends early.
void TestBubbleView::longTextsBreakOnlyWhereTheyMust()
{
    QFETCH(QString, text);
    ConversationBuilder b(*m_data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    const MsgMessageList list{b.message(chat, 1, sampleDate, text, anne), b.message(chat, 2, sampleDate + 30, text, nullptr)};
    QVERIFY(showAndWait([&] { m_mgr->showBubble(list); }));
    const QJsonArray bubbles = evaluate(wordGeometryScript);
    QCOMPARE(bubbles.size(), 2);

    const QString snapshots = SNAPSHOT_DIR;
    QDir().mkpath(snapshots);
    const QString name = QStringLiteral("/bubbleview-lines-%1.png").arg(QTest::currentDataTag()).replace(' ', '-');
    QVERIFY(m_view->grab().save(snapshots + name));

    QStringList faults;
    for (const QJsonValue &value : bubbles) {
        const QJsonObject bubble = value.toObject();
        const qreal left = bubble["content"].toArray().at(0).toDouble();
        const qreal right = bubble["content"].toArray().at(1).toDouble();
        // A space and a glyph's overhang; a broken word's line may end a
        // glyph short of the edge.
        const qreal fontSize = bubble["fontSize"].toDouble();
        const qreal slack = fontSize * 0.5;
        const qreal glyph = fontSize * 1.5;
        const QJsonArray words = bubble["words"].toArray();
        QVERIFY(!words.isEmpty());
        int lines = 1;
        QRectF line = rectOf(words.at(0));
        for (int i = 1; i < words.size(); ++i) {
            const QRectF box = rectOf(words.at(i));
            if (box.center().y() < line.bottom()) {
                line |= box;
                continue;
            }
            ++lines;
            const bool brokenWord = words.at(i).toArray().at(4).toInt() == words.at(i - 1).toArray().at(4).toInt();
            const qreal gap = (right - left) - line.width();
            if (brokenWord ? gap > glyph : gap > box.width() + slack)
                faults << QStringLiteral("line %1 ends %2 px early, before %3 %4 px wide")
                              .arg(lines - 1).arg(gap).arg(brokenWord ? "the rest of a word" : "a word").arg(box.width());
            if (line.left() < left - 1 || line.right() > right + 1)
                faults << QStringLiteral("line %1 lies outside its bubble").arg(lines - 1);
            line = box;
        }
        QVERIFY2(lines > 1, "the text wraps");
    }
    for (const QString &fault : faults)
        qWarning("%s", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults, the first: %2").arg(faults.size()).arg(faults.value(0))));
}

// The line under the beginning of a right-to-left text too long for the view
// reads left to right, as its English words do, and stands out from the green
// and the grey bubble as text must (a contrast of 4.5:1 at least).
void TestBubbleView::moreLineReadsLeftToRightOnBothBubbles()
{
    const QString arabic = QString::fromUtf8("مرحبا بالعالم ");
    const QString text = repeatedTo(arabic, 25000);
    ConversationBuilder b(*m_data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    const MsgMessageList list{b.message(chat, 1, sampleDate, text, anne), b.message(chat, 2, sampleDate + 30, text, nullptr)};
    QVERIFY(showAndWait([&] { m_mgr->showBubble(list); }));
    const QJsonArray lines = evaluate(moreLineScript);
    QCOMPARE(lines.size(), 2);
    const QImage shot = m_view->grab().toImage();

    QStringList bubbles;
    for (const QJsonValue &value : lines) {
        const QJsonObject line = value.toObject();
        const QString bubble = line["bubble"].toString();
        bubbles << bubble;
        QCOMPARE(line["direction"].toString(), QStringLiteral("ltr"));
        const QRectF first = rectOf(line["first"]);
        const QRectF last = rectOf(line["last"]);
        QVERIFY2(qAbs(first.top() - last.top()) < 1 && first.right() <= last.left(),
            qPrintable(QStringLiteral("%1: the ellipsis at %2, the full stop at %3").arg(bubble).arg(first.left()).arg(last.left())));

        const QRect area = rectOf(line["box"]).toAlignedRect();
        const QColor fill = commonColour(shot, area);
        QVERIFY(!shot.isNull());
        const QRegularExpressionMatch rgb =
            QRegularExpression(QStringLiteral("rgb\\((\\d+), (\\d+), (\\d+)\\)")).match(line["color"].toString());
        const QColor ink = rgb.hasMatch() ? QColor(rgb.captured(1).toInt(), rgb.captured(2).toInt(), rgb.captured(3).toInt()) : QColor();
        QVERIFY2(ink.isValid(), qPrintable(line["color"].toString()));
        QVERIFY2(contrast(ink, fill) >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3, contrast %4")
                                                              .arg(bubble, ink.name(), fill.name()).arg(contrast(ink, fill))));
    }
    QCOMPARE(bubbles, (QStringList{"bb1", "bb2"}));
    const QString snapshots = SNAPSHOT_DIR;
    QDir().mkpath(snapshots);
    QVERIFY(shot.copy(0, qMax(0, shot.height() - 400), shot.width(), 400).save(snapshots + "/bubbleview-more.png"));
}

// A conversation of long and short texts: the pages end at their budget of
// text, together they show every message once, and a search's hit (the index
// of a message) opens the page that holds it.
void TestBubbleView::everyMessageOnOnePageOfBoundedText()
{
    ConversationBuilder b(*m_data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 1; i <= 12; ++i) {
        const QString text = i % 3 == 0 ? QStringLiteral("short %1").arg(i) : repeatedTo(QStringLiteral("long words "), 19999);
        list << b.message(chat, i, sampleDate + 120 * i, text, i % 2 ? anne : nullptr);
    }
    QVERIFY(showAndWait([&] { m_mgr->showBubble(list); }));
    QVERIFY(m_mgr->pageCount() > 1);

    QWebFrame *frame = m_view->page()->mainFrame();
    QList<qint64> shown;
    for (int page = 1;; ++page) {
        QCOMPARE(m_mgr->currentPage(), page);
        const QWebElementCollection anchors = frame->findAllElements("a[name^=\"sms_\"]");
        QVERIFY(anchors.count() > 0);
        for (const QWebElement &anchor : anchors)
            shown << anchor.attribute("name").mid(4).toLongLong();
        int units = 0;
        for (const QWebElement &bubble : frame->findAllElements("div.bb1, div.bb2"))
            units += bubble.toPlainText().size();
        QVERIFY2(units <= maxViewPageUnits, qPrintable(QStringLiteral("page %1: %2 units").arg(page).arg(units)));
        if (page == m_mgr->pageCount())
            break;
        QVERIFY(showAndWait([&] { m_mgr->nextPage(); }));
    }
    QList<qint64> expected;
    for (const _MsgMessage *m : list)
        expected << m->rowid;
    QCOMPARE(shown, expected);

    // A hit in the middle, then on the last message: each opens its page
    // and scrolls to it.
    for (const int hit : {4, 11}) {
        QVERIFY(showAndWait([&] { m_mgr->scrollToPos(hit); }));
        const QWebElement anchor = frame->findFirstElement(QStringLiteral("a[name=\"sms_%1\"]").arg(hit + 1));
        QVERIFY2(!anchor.isNull(), qPrintable(QStringLiteral("message %1 on page %2").arg(hit + 1).arg(m_mgr->currentPage())));
        QVERIFY(isScrolledTo(frame, anchor.geometry().top()));
    }
}

QTEST_MAIN(TestBubbleView)
#include "tst_bubbleview.moc"
