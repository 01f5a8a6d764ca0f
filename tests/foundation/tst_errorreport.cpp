/*
 * Tests the error report path: urlSafeBase64 codes text for the form body, webServiceUrl builds
 * the report address from CHATRESCUE_WEB_HOST, helpPageAddress takes CHATRESCUE_HELP_URL for http
 * or https, and showErrorAndReport shows a message box and then posts a report. A
 * LoopbackHttpServer records the requests it receives and a MessageBoxSink collects boxes instead
 * of showing them, so a test points the host at the server, triggers a report, waits with
 * waitForErrorReports and checks what arrived. Environment variables outlive each test, so init
 * clears all three first.
 */
#include "appsettings.h"
#include "errorreport.h"
#include "loopbackhttpserver.h"
#include "messagebox.h"

#include <QtTest>

class TestErrorReport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void urlSafeBase64_data();
    void urlSafeBase64();
    void webServiceUrl_data();
    void webServiceUrl();
    void helpPageAddress_data();
    void helpPageAddress();
    void reportRequest_data();
    void reportRequest();
    void wholeBody();
    void emptyHostSendsNothing();
    void secondReportIsIndependent();
    void supportContactIsEscaped();
};

// The error text of a report body, decoded the way the web service does it.
static QString reportedError(const QByteArray &body)
{
    // The err field comes last, after prod and ver, so everything after the five characters of
    // "&err=" is its coded value.
    const int at = body.indexOf("&err=");
    if (at < 0)
        return QStringLiteral("<no err field>");
    QByteArray coded = body.mid(at + 5);
    // Undoes the form coding: %2B back to +, ! back to /, - back to the = padding, then standard
    // base64 and UTF-8.
    coded.replace("%2B", "+").replace('!', '/').replace('-', '=');
    return QString::fromUtf8(QByteArray::fromBase64(coded));
}

void TestErrorReport::init()
{
    qunsetenv("CHATRESCUE_WEB_HOST");
    qunsetenv("CHATRESCUE_SUPPORT_CONTACT");
    qunsetenv("CHATRESCUE_HELP_URL");
}

void TestErrorReport::urlSafeBase64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("three letters") << "abc" << "YWJj";
    // ab codes to three characters and one padding =, written as -.
    QTest::newRow("padding becomes dashes") << "ab" << "YWI-";
    QTest::newRow("version field") << "3.1.16(16)" << "My4xLjE2KDE2KQ--";
    QTest::newRow("slash becomes bang") << "???" << "Pz8!";
    // + survives urlSafeBase64; it becomes %2B only in the request body, as wholeBody shows.
    QTest::newRow("plus stays") << "~~~" << "fn5+";
    QTest::newRow("UTF-8 bytes") << QString::fromUtf8("\xc3\xbc?") << "w7w!";
}

void TestErrorReport::urlSafeBase64()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(::urlSafeBase64(text), expected);
}

void TestErrorReport::webServiceUrl_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected"); // empty: no request

    QTest::newRow("empty") << "" << "";
    QTest::newRow("host") << "reports.test" << "http://reports.test/err_report.php";
    QTest::newRow("host and port") << "127.0.0.1:8080" << "http://127.0.0.1:8080/err_report.php";
    // The default port is left out of the address.
    QTest::newRow("port 80 is the default") << "reports.test:80" << "http://reports.test/err_report.php";
    QTest::newRow("blanks around") << " reports.test " << "http://reports.test/err_report.php";
    // From here each row yields an invalid URL: port 0, port 65536, a scheme, a path or a user
    // part.
    QTest::newRow("port 0") << "reports.test:0" << "";
    QTest::newRow("port too large") << "reports.test:65536" << "";
    QTest::newRow("a scheme is no host") << "http://reports.test" << "";
    QTest::newRow("a path is no host") << "reports.test/x" << "";
    QTest::newRow("user part") << "me@reports.test" << "";
}

void TestErrorReport::webServiceUrl()
{
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    qputenv("CHATRESCUE_WEB_HOST", setting.toUtf8());
    const QUrl url = ::webServiceUrl("/err_report.php");
    // An invalid URL maps to the empty string, matching the rows that expect no request.
    QCOMPARE(url.isValid() ? url.toString() : QString(), expected);
}

void TestErrorReport::helpPageAddress_data()
{
    QTest::addColumn<QByteArray>("setting"); // "-" leaves the variable unset
    QTest::addColumn<bool>("taken");
    QTest::newRow("unset") << QByteArray("-") << false;
    QTest::newRow("https") << QByteArray("https://help.test/page?a=1") << true;
    QTest::newRow("http") << QByteArray("http://help.test/") << true;
    QTest::newRow("file") << QByteArray("file:///etc/passwd") << false;
    QTest::newRow("script") << QByteArray("javascript:alert(1)") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void TestErrorReport::helpPageAddress()
{
    QFETCH(QByteArray, setting);
    QFETCH(bool, taken);
    // Read before the variable is set; init cleared it, so this is the built-in address.
    const QString defaultAddress = ::helpPageAddress();
    QVERIFY(defaultAddress.startsWith("https://"));
    if (setting != "-")
        qputenv("CHATRESCUE_HELP_URL", setting);
    // Only the http and https rows are taken as given; file, script, empty and unset fall back to
    // the default.
    QCOMPARE(::helpPageAddress(), taken ? QString::fromUtf8(setting) : defaultAddress);
}

void TestErrorReport::reportRequest_data()
{
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("reported");

    // <br/> in either case and with blanks becomes CRLF in the report; other markup is sent
    // escaped as entities.
    QTest::newRow("line break") << "a<br/>b" << "a\r\nb";
    QTest::newRow("upper case, blanks") << "a<BR >b< br />c" << "a\r\nb\r\nc";
    QTest::newRow("other markup is escaped") << "x<y>z <b>bold</b>" << "x&lt;y&gt;z &lt;b&gt;bold&lt;/b&gt;";
    QTest::newRow("plus and slash in the coding") << "???~~~" << "???~~~";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Fehler: \xc3\xbc") << QString::fromUtf8("Fehler: \xc3\xbc");
}

void TestErrorReport::reportRequest()
{
    QFETCH(QString, err);
    QFETCH(QString, reported);

    LoopbackHttpServer server;
    // Points the report at the loopback server's host and port.
    qputenv("CHATRESCUE_WEB_HOST", server.hostSetting().toUtf8());
    MessageBoxSink sink;
    showErrorAndReport(err);

    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Critical));
    QCOMPARE(sink.boxes[0].buttons, int(QMessageBox::Ok));
    // The box shows err unchanged, markup included; only the report text is rewritten.
    QVERIFY2(sink.boxes[0].text.startsWith("An Error Occurred. <br/><br/>" + err + "<br/><br/> Or you can contact "),
             qPrintable(sink.boxes[0].text));

    // The report goes out after the box is shown, so the requests are read only once it has
    // finished.
    QVERIFY(waitForErrorReports(60000));
    QCOMPARE(server.requests().size(), 1);
    const LoopbackHttpServer::Request &request = server.requests()[0];
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/err_report.php"));
    // The Host header carries the same host and port that the setting gave.
    QCOMPARE(request.headers.value("host"), server.hostSetting().toUtf8());
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    // prod and ver come first, coded the same way as the version row above, and err last.
    QVERIFY2(request.body.startsWith("prod=Q29ydmVsc3RhbmUgQ2hhdCBSZXNjdWU-&ver=My4xLjE2KDE2KQ--&err="),
             request.body.constData());
    QCOMPARE(reportedError(request.body), reported);
}

void TestErrorReport::wholeBody()
{
    LoopbackHttpServer server;
    qputenv("CHATRESCUE_WEB_HOST", server.hostSetting().toUtf8());
    sendErrorReport("???~~~");
    QVERIFY(waitForErrorReports(60000));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].body,
             QByteArray("prod=Q29ydmVsc3RhbmUgQ2hhdCBSZXNjdWU-&ver=My4xLjE2KDE2KQ--&err=Pz8!fn5%2B"));
}

void TestErrorReport::emptyHostSendsNothing()
{
    LoopbackHttpServer server;
    MessageBoxSink sink;
    // init left the host unset, so no URL can be made and nothing is queued.
    showErrorAndReport("nobody hears this");
    QCOMPARE(sink.boxes.size(), 1);
    // The request object is made at once when there is one to make.
    QCOMPARE(pendingErrorReports(), 0);
    // Gives the event loop a turn, so a stray connection would reach the server before the count.
    QCoreApplication::processEvents();
    QCOMPARE(server.connectionCount(), 0);
}

void TestErrorReport::secondReportIsIndependent()
{
    LoopbackHttpServer server;
    qputenv("CHATRESCUE_WEB_HOST", server.hostSetting().toUtf8());
    sendErrorReport("first");
    sendErrorReport("second");
    // Both reports are pending at once, each with its own request.
    QCOMPARE(pendingErrorReports(), 2);
    QVERIFY(waitForErrorReports(60000));
    QCOMPARE(server.requests().size(), 2);
    QStringList errors;
    for (const LoopbackHttpServer::Request &request : server.requests())
        errors << reportedError(request.body);
    // The two requests may arrive in either order, so the errors are sorted before comparing.
    errors.sort();
    QCOMPARE(errors, QStringList({"first", "second"}));
}

void TestErrorReport::supportContactIsEscaped()
{
    qputenv("CHATRESCUE_SUPPORT_CONTACT", "Help <help@x.test> & co");
    MessageBoxSink sink;
    showErrorAndReport("e");
    QCOMPARE(sink.boxes.size(), 1);
    // The contact's <, > and & are escaped so they show as text in the box.
    QCOMPARE(sink.boxes[0].text, QString("An Error Occurred. <br/><br/>e<br/><br/> Or you can contact "
                                         "Help &lt;help@x.test&gt; &amp; co for help."));
}

QTEST_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
