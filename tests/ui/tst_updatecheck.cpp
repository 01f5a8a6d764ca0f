/*
 * Tests the update check and the advertising link in two ways. The pure helpers updateCheckDue,
 * updateOfferAddress and restyledAdvLink are run against data tables with a fixed clock. The
 * end-to-end tests point CHATRESCUE_WEB_HOST at a LoopbackHttpServer, then build a MainWindow that
 * sends its requests on its own. Message boxes are caught by MessageBoxSink, and desktop URL opens
 * land in OpenedUrls. Each test starts with the two state files removed and ends with the host
 * variable unset, so no test sees another's stamp, link or server address.
 */
#include "datafolder.h"
#include "loopbackhttpserver.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "testenv.h"
#include "updatecheck.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QNetworkReply>
#include <QTcpServer>
#include <QtTest>

// Records the addresses the program asks the desktop to open.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    // Every URL handed to the desktop, in the order it was asked for; init empties it before each
    // test.
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dueByStamp_data();
    void dueByStamp();
    void offerAddress_data();
    void offerAddress();
    void advLink_data();
    void advLink();
    void requestsByStamp_data();
    void requestsByStamp();
    void checkReply_data();
    void checkReply();
    void networkErrorStampsNothing();
    void linkReply_data();
    void linkReply();
    void emptyHostSendsAndOpensNothing();
    void statusBarOpensWebLinksOnly();

private:
    // Resolves a state file name inside the data folder that TestHome points at.
    static QString statePath(const char *name) { return appDataDir().absoluteFilePath(QString::fromLatin1(name)); }
    static void writeState(const char *name, const QByteArray &bytes);
    static QByteArray readState(const char *name);
    // Waits until the window's requests have been answered and handled.
    static bool repliesHandled(MainWindow &window);

    // Declared first so it is constructed before the other member and before any helper resolves a
    // state path.
    TestHome m_home; // before the first appDataDir()
    OpenedUrls m_opened;
};

namespace {

// A fixed clock for the pure helpers, so the day-boundary rows do not depend on when the test
// runs.
const quint32 kNow = 1700000000;
// The product id that both requests and the opened page are expected to carry as pid.
const char kProduct[] = "6D4F0C2B93E8571AF20D6B8C47E1A935";

} // namespace

void TestUpdateCheck::initTestCase()
{
    // Routes QDesktopServices::openUrl for these schemes to the recorder, so no browser or file
    // viewer is launched.
    QDesktopServices::setUrlHandler("http", &m_opened, "open");
    QDesktopServices::setUrlHandler("https", &m_opened, "open");
    QDesktopServices::setUrlHandler("file", &m_opened, "open");
}

void TestUpdateCheck::init()
{
    m_opened.urls.clear();
    // Without these removals a stamp left by an earlier test could hold back the next test's
    // requests.
    QFile::remove(statePath("last-check-version-time"));
    QFile::remove(statePath("last-adv"));
}

void TestUpdateCheck::cleanup()
{
    // A later test must not reach a server whose object has already been destroyed.
    qunsetenv("CHATRESCUE_WEB_HOST");
}

void TestUpdateCheck::writeState(const char *name, const QByteArray &bytes)
{
    QFile file(statePath(name));
    // A failing QVERIFY here returns only from this helper, but QtTest still records the failure.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray TestUpdateCheck::readState(const char *name)
{
    QFile file(statePath(name));
    // The sentinel cannot equal any stamp the tests write, so a missing file shows up in
    // comparisons.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool TestUpdateCheck::repliesHandled(MainWindow &window)
{
    QElapsedTimer timer;
    timer.start();
    // Polls in 10 ms steps for at most 10 seconds, since the window keeps each pending
    // QNetworkReply as a child until it is handled.
    while (!window.findChildren<QNetworkReply *>().isEmpty() && timer.elapsed() < 10000)
        QTest::qWait(10);
    // Let the deferred deletes and any box the handlers raised run.
    QCoreApplication::processEvents();
    // False means a reply was still pending after the wait.
    return window.findChildren<QNetworkReply *>().isEmpty();
}

void TestUpdateCheck::dueByStamp_data()
{
    QTest::addColumn<QByteArray>("stamp");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("due");

    // With no file, readable is false, so the stamp bytes are ignored and the check is due.
    QTest::newRow("no file") << QByteArray() << false << true;
    QTest::newRow("empty file") << QByteArray("") << true << true;
    // A zero, empty or unparsable stamp counts as never checked.
    QTest::newRow("0") << QByteArray("0") << true << true;
    QTest::newRow("text") << QByteArray("yesterday") << true << true;
    QTest::newRow("a second ago") << QByteArray::number(kNow - 1) << true << false;
    // Exactly 86400 seconds old is still held back; one second more, at kNow minus 86401, makes
    // the check due.
    QTest::newRow("86400 seconds ago") << QByteArray::number(kNow - 86400) << true << false;
    QTest::newRow("86401 seconds ago") << QByteArray::number(kNow - 86401) << true << true;
    QTest::newRow("now") << QByteArray::number(kNow) << true << false;
    // A stamp ahead of the clock does not block checking, so a wrong clock cannot suppress checks.
    QTest::newRow("in the future") << QByteArray::number(kNow + 10) << true << true;
    // Parsing stops at the NUL, so the text reads as kNow minus 5 and the trailing " 99" is
    // ignored.
    QTest::newRow("cut at a NUL") << QByteArray::number(kNow - 5) + QByteArray("\0 99", 4) << true << false;
}

void TestUpdateCheck::dueByStamp()
{
    QFETCH(QByteArray, stamp);
    QFETCH(bool, readable);
    QFETCH(bool, due);
    QCOMPARE(updateCheckDue(stamp, readable, kNow), due);
    // What a reply writes holds the check back for a day.
    QVERIFY(!updateCheckDue(updateCheckStamp(kNow), true, kNow + 86400));
}

void TestUpdateCheck::offerAddress_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("offer");

    QTest::newRow("lower case") << QByteArray("http://get.test/new.exe") << "http://get.test/new.exe";
    // The scheme matches in any case and comes back lower-cased, while the path keeps its
    // capitals.
    QTest::newRow("capitals") << QByteArray("HTTP://get.test/New.exe") << "http://get.test/New.exe";
    // The explicit length keeps the NUL and the junk in the body, and the address must end at the
    // NUL.
    QTest::newRow("cut at a NUL") << QByteArray("http://get.test/a\0junk", 22) << "http://get.test/a";
    // The body must begin with the scheme itself: a leading space, https or a missing host gives
    // an invalid URL.
    QTest::newRow("leading space") << QByteArray(" http://get.test/a") << "";
    QTest::newRow("https is no offer") << QByteArray("https://get.test/a") << "";
    QTest::newRow("no host") << QByteArray("http://") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestUpdateCheck::offerAddress()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, offer);
    const QUrl url = updateOfferAddress(body);
    // An invalid URL maps to an empty string, so every "no offer" row compares against "".
    QCOMPARE(url.isValid() ? url.toString() : QString(), offer);
}

void TestUpdateCheck::advLink_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("label");

    // The expected output replaces the opening "<a" with this styled tag, and the rest of the body
    // is kept byte for byte.
    const QString style = "<a style=\"color:#37789E;text-decoration:none;\"";
    QTest::newRow("lower case") << QByteArray("<a href=\"http://x.test\">Deal</a>") << style + " href=\"http://x.test\">Deal</a>";
    // The tag matches in any case, and the original HREF and closing tag keep their capitals.
    QTest::newRow("upper case") << QByteArray("<A HREF=\"http://x.test\">Deal</A>") << style + " HREF=\"http://x.test\">Deal</A>";
    // The body is expected to be decoded as UTF-8, so the multi-byte sequence survives into the
    // label.
    QTest::newRow("UTF-8") << QByteArray("<a href=\"http://x.test\">D\xC3\xA9\x61l</a>")
                           << style + QString::fromUtf8(" href=\"http://x.test\">D\xC3\xA9\x61l</a>");
    QTest::newRow("not an anchor") << QByteArray("Deal") << "";
    // Like the offer address, the anchor must start at the first byte.
    QTest::newRow("space first") << QByteArray(" <a href=\"http://x.test\">Deal</a>") << "";
}

void TestUpdateCheck::advLink()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, label);
    QCOMPARE(restyledAdvLink(body), label);
}

void TestUpdateCheck::requestsByStamp_data()
{
    // The server only ever sees paths that start with a slash, so this sentinel cannot clash with
    // a real stamp.
    QTest::addColumn<QByteArray>("stamp"); // "<none>" for no file
    QTest::addColumn<bool>("sent");

    // These rows use the real clock, because MainWindow reads the current time rather than kNow.
    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    QTest::newRow("no file") << QByteArray("<none>") << true;
    QTest::newRow("0") << QByteArray("0") << true;
    QTest::newRow("text") << QByteArray("soon") << true;
    // Only a recent, sane stamp stops the window from contacting the server at all.
    QTest::newRow("an hour ago") << QByteArray::number(now - 3600) << false;
    QTest::newRow("two days ago") << QByteArray::number(now - 2 * 86400) << true;
    QTest::newRow("in the future") << QByteArray::number(now + 3600) << true;
}

void TestUpdateCheck::requestsByStamp()
{
    QFETCH(QByteArray, stamp);
    QFETCH(bool, sent);

    LoopbackHttpServer server;
    qputenv("CHATRESCUE_WEB_HOST", server.hostSetting().toUtf8());
    if (stamp != "<none>")
        writeState("last-check-version-time", stamp);
    MessageBoxSink boxes;
    MainWindow window;
    QVERIFY(repliesHandled(window));
    if (!sent) {
        QCOMPARE(server.connectionCount(), 0);
        // Skipping the requests must also leave the stamp file untouched.
        QCOMPARE(readState("last-check-version-time"), stamp);
        return;
    }
    // Both requests are sent and their order is not fixed, so they are compared as a set.
    QTRY_COMPARE(server.requests().size(), 2);
    QSet<QByteArray> paths;
    for (const LoopbackHttpServer::Request &request : server.requests()) {
        QCOMPARE(request.method, QByteArray("GET"));
        paths.insert(request.path);
    }
    QCOMPARE(paths, (QSet<QByteArray>{QByteArray("/sms_check_update.php?pid=") + kProduct + "&ver=16&q=1",
                                      QByteArray("/adv.php?pid=") + kProduct}));
    const qint64 written = readState("last-check-version-time").toLongLong();
    // The stamp is the current time in seconds, and the 60-second tolerance covers a slow run.
    QVERIFY2(qAbs(written - QDateTime::currentSecsSinceEpoch()) < 60, "the reply did not stamp the time");
    QVERIFY(boxes.boxes.isEmpty());
}

void TestUpdateCheck::checkReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("opened");

    QTest::newRow("offer taken") << 200 << QByteArray("HTTP://get.test/new") << true << "http://get.test/new";
    QTest::newRow("offer declined") << 200 << QByteArray("http://get.test/new") << false << "";
    QTest::newRow("no offer") << 200 << QByteArray(" http://get.test/new") << true << "";
    QTest::newRow("not found") << 404 << QByteArray("http://get.test/new") << true << "";
}

void TestUpdateCheck::checkReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, yes);
    QFETCH(QString, opened);

    LoopbackHttpServer server;
    server.setReply("/sms_check_update.php", status, body);
    qputenv("CHATRESCUE_WEB_HOST", server.hostSetting().toUtf8());
    MessageBoxSink boxes;
    // Every box is answered with Yes or No according to the row.
    boxes.answer = [yes](const MessageBoxSink::Box &) { return int(yes ? QMessageBox::Yes : QMessageBox::No); };
    MainWindow window;
    window.show();
    QVERIFY(repliesHandled(window));

    // Every reply with a status stamps the time, 404 too.
    QVERIFY(readState("last-check-version-time").toLongLong() > 0);
    // Mirrors the offer rule: only a 200 reply whose body holds a valid http address asks the
    // user.
    const bool asked = status == 200 && !body.startsWith(' ');
    QCOMPARE(boxes.boxes.size(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(boxes.boxes[0].text, QString("A new version of Corvelstane Chat Rescue is available. Would you like "
                                              "to download it now?"));
    QCOMPARE(m_opened.urls.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(m_opened.urls[0].toString(), opened);
    // Taking the offer leaves the window hidden, while every other outcome keeps it visible.
    QCOMPARE(window.isVisible(), opened.isEmpty());
}

void TestUpdateCheck::networkErrorStampsNothing()
{
    // Binds a free local port and then releases it, so the connection is refused and the request
    // fails without an HTTP status.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    qputenv("CHATRESCUE_WEB_HOST", QByteArray("127.0.0.1:") + QByteArray::number(port));
    MessageBoxSink boxes;
    MainWindow window;
    QVERIFY(repliesHandled(window));
    // A failed request writes neither the stamp nor the link, which differs from the 404 cases.
    QVERIFY(!QFile::exists(statePath("last-check-version-time")));
    QVERIFY(!QFile::exists(statePath("last-adv")));
    QVERIFY(boxes.boxes.isEmpty());
}

void TestUpdateCheck::linkReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("label");

    const QString restyled = "<a style=\"color:#37789E;text-decoration:none;\" HREF=\"http://x.test\">Deal</A>";
    QTest::newRow("upper-case anchor") << 200 << QByteArray("<A HREF=\"http://x.test\">Deal</A>") << restyled;
    QTest::newRow("no anchor") << 200 << QByteArray("Deal") << "old link";
    QTest::newRow("not found") << 404 << QByteArray("<a href=\"http://x.test\">Deal</a>") << "old link";
}

void TestUpdateCheck::linkReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, label);

    // A stored link must be shown at startup, before any reply arrives.
    writeState("last-adv", "old link");
    LoopbackHttpServer server;
    server.setReply("/adv.php", status, body);
    qputenv("CHATRESCUE_WEB_HOST", server.hostSetting().toUtf8());
    MessageBoxSink boxes;
    MainWindow window;
    auto *advLabel = window.findChild<QLabel *>("advLabel");
    QVERIFY(advLabel);
    QCOMPARE(advLabel->text(), QString("old link"));
    QVERIFY(repliesHandled(window));
    // Only a 200 reply with an anchor replaces the old link, and the label and the file are
    // expected to agree.
    QCOMPARE(advLabel->text(), label);
    QCOMPARE(QString::fromUtf8(readState("last-adv")), label);
}

void TestUpdateCheck::emptyHostSendsAndOpensNothing()
{
    qputenv("CHATRESCUE_WEB_HOST", "");
    MessageBoxSink boxes;
    MainWindow window;
    // An empty host stops the window from sending anything at startup.
    QVERIFY(window.findChildren<QNetworkReply *>().isEmpty());
    // The menu action is called by name through the meta-object, so its signal wiring does not
    // matter here.
    QMetaObject::invokeMethod(&window, "miCheckUpdate");
    QVERIFY(m_opened.urls.isEmpty());
    QVERIFY(!QFile::exists(statePath("last-check-version-time")));

    LoopbackHttpServer server;
    qputenv("CHATRESCUE_WEB_HOST", server.hostSetting().toUtf8());
    QMetaObject::invokeMethod(&window, "miCheckUpdate");
    QCOMPARE(m_opened.urls.size(), 1);
    const QString page = m_opened.urls[0].toString();
    // With a host set, the manual check opens the download page itself. That page carries vs=
    // where the automatic request carries q=1.
    const QString start = QString("http://%1/sms_check_update.php?pid=%2&ver=16&vs=").arg(server.hostSetting(), kProduct);
    QVERIFY2(page.startsWith(start), qPrintable(page));
    bool number = false;
    // Everything after vs= must parse as an unsigned number.
    page.mid(start.size()).toUInt(&number);
    QVERIFY2(number, qPrintable(page));
}

void TestUpdateCheck::statusBarOpensWebLinksOnly()
{
    MessageBoxSink boxes;
    MainWindow window;
    auto *advLabel = window.findChild<QLabel *>("advLabel");
    QVERIFY(advLabel);
    // External opening is off, so every click goes through the window's handler, which filters
    // schemes.
    QVERIFY(!advLabel->openExternalLinks());
    // Neither a file URL nor a script URL may reach the desktop; only the web link below is
    // opened.
    emit advLabel->linkActivated("file:///etc/passwd");
    emit advLabel->linkActivated("javascript:alert(1)");
    QVERIFY(m_opened.urls.isEmpty());
    emit advLabel->linkActivated("https://deal.test/a?b=1");
    QCOMPARE(m_opened.urls.size(), 1);
    QCOMPARE(m_opened.urls[0].toString(), QString("https://deal.test/a?b=1"));
}

QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
