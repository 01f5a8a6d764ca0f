/*
 * Tests the mobilebackup2 client calls — version exchange, requests, status responses, reading
 * responses and messages, the cloud backup switch and backup requests — against a ServicePeer that
 * replays binary-framed phone replies over a socket pair. The helpers processMessage and response
 * build the DLMessageProcessMessage arrays that both sides exchange. valueOf turns option XML into
 * a CFType, or into a null one when the XML is empty. Each case runs a call inside errorOf and
 * compares the error text, any returned plist, and the frames from peer.finish(). The expected key
 * order in those frames is part of what is checked.
 */
#include "mobilebackup2.h"
#include "servicepeer.h"
#include "simphones.h"

#include <QtTest>

#include <stdexcept>

// The mobilebackup2 requests and responses over a socket pair: the test
// plays the phone's frames and compares what the client sent, byte for byte.
class TestMobileBackup2 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void versionExchange_data();
    void versionExchange();
    void sendRequest_data();
    void sendRequest();
    void statusResponse_data();
    void statusResponse();
    void receiveResponse_data();
    void receiveResponse();
    void receiveMessage();
    void cloudBackup_data();
    void cloudBackup();
    void requestBackup_data();
    void requestBackup();
};

namespace {

// Wraps a dictionary's XML as the second element of a DLMessageProcessMessage array, the shape of
// every request and reply in these tests.
QString processMessage(const QString &dictionaryXml)
{
    return "<array><string>DLMessageProcessMessage</string>" + dictionaryXml + "</array>";
}

// Builds a reply whose dictionary starts with MessageName set to Response and then appends
// entries. For example, response("") gives a dictionary holding only MessageName.
QString response(const QString &entries)
{
    return processMessage("<dict><key>MessageName</key><string>Response</string>" + entries + "</dict>");
}

// Empty XML gives a null CFType, so a row can mean "no options". Otherwise the XML is parsed
// through frames::plist.
CFType valueOf(const QString &rootXml)
{
    return rootXml.isEmpty() ? CFType() : CFType::fromPlistData(frames::plist(rootXml, 100));
}

} // namespace

void TestMobileBackup2::initTestCase()
{
    QVERIFY(simphones::loadStandIns());
}

void TestMobileBackup2::versionExchange_data()
{
    QTest::addColumn<QVector<double>>("versions");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("sentVersions");
    QTest::addColumn<double>("result");
    QTest::addColumn<QString>("error");

    const QVector<double> two{2.0, 2.1};
    const QString twoSent = "<real>2</real><real>2.1</real>";
    // Each offered version is sent as a real, so 2.0 appears as <real>2</real>. The result is the
    // ProtocolVersion from the reply, here 2.1.
    QTest::newRow("common version") << two << 2 << response("<key>ProtocolVersion</key><real>2.1</real>") << twoSent
                                    << 2.1 << QString();
    // A count of 0 sends an empty SupportedProtocolVersions array, yet the reply's ProtocolVersion
    // of 2 is still returned.
    QTest::newRow("no versions sent") << two << 0 << response("<key>ProtocolVersion</key><real>2</real>") << QString()
                                      << 2.0 << QString();
    // A count of -1 also sends no versions. A reply without ProtocolVersion gives 0.
    QTest::newRow("negative count sends none") << two << -1 << response("") << QString() << 0.0 << QString();
    // A count of 1 sends only the first entry of the vector. A missing ProtocolVersion with no
    // ErrorCode is not an error and returns 0.
    QTest::newRow("no protocol version, no error code") << two << 1 << response("") << "<real>2</real>" << 0.0
                                                        << QString();
    // ErrorCode 1 maps to the NO_COMMON_VERSION text and -2 to REPLY_NOT_OK, each prefixed by the
    // function name.
    QTest::newRow("error 1") << two << 2 << response("<key>ErrorCode</key><integer>1</integer>") << twoSent << 0.0
                             << "mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_NO_COMMON_VERSION";
    QTest::newRow("error -2") << two << 2 << response("<key>ErrorCode</key><integer>-2</integer>") << twoSent << 0.0
                              << "mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_REPLY_NOT_OK";
    // MessageName must equal Response exactly, so a lower-case "response" fails. The error then
    // ends with the reply's XML.
    const QString notResponse = processMessage("<dict><key>MessageName</key><string>response</string></dict>");
    QTest::newRow("name in another case") << two << 2 << notResponse << twoSent << 0.0
                                          << "Did not receive a message(\"Message Name\" is \"Response\").\n"
                                                 + frames::xmlOf(notResponse);
}

void TestMobileBackup2::versionExchange()
{
    QFETCH(QVector<double>, versions);
    QFETCH(int, count);
    QFETCH(QString, reply);
    QFETCH(QString, sentVersions);
    QFETCH(QString, error);

    ServicePeer peer(frames::binary(reply));
    // result starts at -1 and is compared only on success, because a throwing call never assigns
    // it.
    double result = -1;
    const QString failure = errorOf([&] {
        // count is narrowed to qint8 before the call, which is how the -1 row reaches it.
        result = mobiledevice_backup2_version_exchange(peer.clientSocket(), versions.constData(), qint8(count));
    });
    QCOMPARE(failure, error);
    if (error.isEmpty())
        QTEST(result, "result");
    // The Hello request lists SupportedProtocolVersions before MessageName. It is checked on
    // failing rows too, since it goes out before the reply is read.
    COMPARE_FRAMES(peer.finish(), frames::binary(processMessage("<dict><key>SupportedProtocolVersions</key><array>"
                                                                + sentVersions
                                                                + "</array><key>MessageName</key><string>Hello</string></dict>")));
}

void TestMobileBackup2::sendRequest_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("entries"); // after the ids, before "MessageName"

    const QString password = "<dict><key>Password</key><string>s3cret</string></dict>";
    const QString cloud = "<dict><key>CloudBackupState</key><true/></dict>";
    QTest::newRow("no options") << "Backup" << "t" << "s" << QString() << QString();
    // An empty source identifier drops the SourceIdentifier key entirely (see the building of ids
    // below).
    QTest::newRow("empty source id") << "Backup" << "t" << "" << QString() << QString();
    // An empty target identifier is still sent as an empty string.
    QTest::newRow("empty target id") << "Backup" << "" << "s" << QString() << QString();
    // For Unback, a Password inside the options is also copied to the top level, right after
    // Options.
    QTest::newRow("Unback with a password") << "Unback" << "t" << "s" << password
                                            << "<key>Options</key>" + password
                                                   + "<key>Password</key><string>s3cret</string>";
    // Unback options without a Password are sent only under Options.
    QTest::newRow("Unback without a password") << "Unback" << "t" << "s" << cloud << "<key>Options</key>" + cloud;
    // Only Unback gets the Password copied to the top level. Under Backup it stays inside Options.
    QTest::newRow("password under another request") << "Backup" << "t" << "s" << password
                                                    << "<key>Options</key>" + password;
    // For EnableCloudBackup, CloudBackupState is copied from the options to the top level.
    QTest::newRow("cloud state lifted") << "EnableCloudBackup" << "t" << "s" << cloud
                                        << "<key>Options</key>" + cloud + "<key>CloudBackupState</key><true/>";
    // Request names are compared exactly, so "unback" does not get the Password copied.
    QTest::newRow("request names compared exactly") << "unback" << "t" << "s" << password
                                                    << "<key>Options</key>" + password;
}

void TestMobileBackup2::sendRequest()
{
    QFETCH(QString, request);
    QFETCH(QString, target);
    QFETCH(QString, source);
    QFETCH(QString, options);
    QFETCH(QString, entries);

    // Expected key order: TargetIdentifier, then SourceIdentifier if any, then the row's entries,
    // and MessageName last.
    QString ids = "<key>TargetIdentifier</key><string>" + target + "</string>";
    if (!source.isEmpty())
        ids += "<key>SourceIdentifier</key><string>" + source + "</string>";
    const QString expected =
        processMessage("<dict>" + ids + entries + "<key>MessageName</key><string>" + request + "</string></dict>");

    ServicePeer peer;
    // The call returns the message it sent, and that plist is compared with the same expected XML.
    const CFType sent = mobiledevice_backup2_send_request(peer.clientSocket(), request, target, source, valueOf(options));
    COMPARE_FRAMES(peer.finish(), frames::binary(expected));
    QCOMPARE(QString::fromUtf8(sent.toPlistData(100)), frames::xmlOf(expected));
}

void TestMobileBackup2::statusResponse_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dictionary");
    QTest::addColumn<QString>("expected");

    const QString empty = "<string>___EmptyParameterString___</string>";
    // Code 0 with an empty text and a null dictionary sends the placeholder string in place of
    // both the text and the dictionary.
    QTest::newRow("placeholders") << 0 << "" << "" << "<integer>0</integer>" + empty + empty;
    QTest::newRow("text and dictionary") << -13 << "Two results" << "<dict><key>k</key><integer>1</integer></dict>"
                                         << "<integer>-13</integer><string>Two results</string>"
                                            "<dict><key>k</key><integer>1</integer></dict>";
    // An empty but present dictionary is sent as <dict/>. Only a null dictionary is replaced by
    // the placeholder.
    QTest::newRow("empty dictionary is sent") << 1 << "x" << "<dict/>" << "<integer>1</integer><string>x</string><dict/>";
}

void TestMobileBackup2::statusResponse()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QString, dictionary);
    QFETCH(QString, expected);

    // Status responses are arrays of the name, the code, the text and the dictionary, in that
    // order.
    const QString message = "<array><string>DLMessageStatusResponse</string>" + expected + "</array>";
    ServicePeer peer;
    const CFType sent =
        mobiledevice_backup2_send_status_response(peer.clientSocket(), code, text, valueOf(dictionary));
    COMPARE_FRAMES(peer.finish(), frames::binary(message));
    QCOMPARE(QString::fromUtf8(sent.toPlistData(100)), frames::xmlOf(message));
}

void TestMobileBackup2::receiveResponse_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("error");

    // Without an ErrorCode key, errorCode comes back as 0.
    QTest::newRow("no error code") << response("") << 0 << QString();
    QTest::newRow("error code 5") << response("<key>ErrorCode</key><integer>5</integer>") << 5 << QString();
    // An ErrorCode that is a string rather than an integer is ignored and gives 0.
    QTest::newRow("error code of another kind") << response("<key>ErrorCode</key><string>5</string>") << 0 << QString();
    const QString noName = processMessage("<dict/>");
    // A dictionary without MessageName fails with the reply's XML appended. The failing rows
    // expect errorCode to still hold its starting -1.
    QTest::newRow("no message name") << noName << -1
                                     << "Did not receive a message(\"Message Name\" is \"Response\").\n" + frames::xmlOf(noName);
    // A non-ProcessMessage reply fails in the DeviceLink layer, whose error has no XML suffix.
    QTest::newRow("not a process message") << "<array><string>DLMessageDisconnect</string></array>" << -1
                                           << "Did not receive DLMessageProcessMessage as expected.";
}

void TestMobileBackup2::receiveResponse()
{
    QFETCH(QString, reply);
    QFETCH(QString, error);

    ServicePeer peer(frames::binary(reply));
    int errorCode = -1;
    CFType whole;
    CFType dictionary;
    const QString failure = errorOf(
        [&] { dictionary = mobiledevice_backup2_recv_response(peer.clientSocket(), errorCode, CFType(), &whole); });
    QCOMPARE(failure, error);
    QTEST(errorCode, "errorCode");
    if (error.isEmpty()) {
        QCOMPARE(QString::fromUtf8(whole.toPlistData(100)), frames::xmlOf(reply));
        // On success the return value is the reply's dictionary, not the whole array, which goes
        // to whole instead.
        QCOMPARE(dictionary.valueForKey("MessageName").toString(), QStringLiteral("Response"));
    } else {
        // On failure whole is left null.
        QVERIFY(!whole.ref());
    }
    QVERIFY(peer.finish().isEmpty());
}

void TestMobileBackup2::receiveMessage()
{
    // Any DL name is accepted here. The full array comes back, so its count of 2 is the name plus
    // the nested array.
    ServicePeer peer(frames::binary("<array><string>DLMessageAnything</string><array/></array>"));
    CFType message;
    QString name;
    mobiledevice_backup2_recv_message(peer.clientSocket(), message, name);
    QCOMPARE(name, QStringLiteral("DLMessageAnything"));
    QCOMPARE(message.arrayCount(), qint64(2));
    QVERIFY(peer.finish().isEmpty());
}

void TestMobileBackup2::cloudBackup_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("error");

    // A reply with no ErrorCode, or with ErrorCode 0, is success.
    QTest::newRow("on") << true << response("") << QString();
    QTest::newRow("off") << false << response("<key>ErrorCode</key><integer>0</integer>") << QString();
    // A nonzero ErrorCode fails with that code in the text.
    QTest::newRow("refused") << true << response("<key>ErrorCode</key><integer>211</integer>")
                             << "Set EnableCloudBackup error code: 211";
}

void TestMobileBackup2::cloudBackup()
{
    QFETCH(bool, on);
    QFETCH(QString, reply);
    QFETCH(QString, error);

    ServicePeer peer(frames::binary(reply));
    // The switch is logged at debug level as 1 or 0 before the request goes out.
    QTest::ignoreMessage(QtDebugMsg, on ? "Set EnableCloudBackup: 1" : "Set EnableCloudBackup: 0");
    // The one identifier is sent as both target and source.
    QCOMPARE(errorOf([&] { mobiledevice_backup2_set_cloud_backup(peer.clientSocket(), "udid-1", on); }), error);
    const QString state = on ? "<true/>" : "<false/>";
    // CloudBackupState appears twice: inside Options and copied to the top level, as in the
    // EnableCloudBackup row of sendRequest.
    COMPARE_FRAMES(peer.finish(),
                   frames::binary(processMessage(
                       "<dict><key>TargetIdentifier</key><string>udid-1</string><key>SourceIdentifier</key>"
                       "<string>udid-1</string><key>Options</key><dict><key>CloudBackupState</key>"
                       + state + "</dict><key>CloudBackupState</key>" + state
                       + "<key>MessageName</key><string>EnableCloudBackup</string></dict>")));
}

void TestMobileBackup2::requestBackup_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("options");

    // A full backup adds Options holding ForceFullBackup set to true. An incremental one sends no
    // Options key.
    QTest::newRow("full") << true << "Requesting backup from device, Full backup mode"
                          << "<key>Options</key><dict><key>ForceFullBackup</key><true/></dict>";
    QTest::newRow("incremental") << false << "Requesting backup from device, Incremental backup mode" << QString();
}

void TestMobileBackup2::requestBackup()
{
    QFETCH(bool, full);
    QFETCH(QString, log);
    QFETCH(QString, options);

    // The phone says nothing: the request returns without reading.
    ServicePeer peer;
    QTest::ignoreMessage(QtDebugMsg, qPrintable(log));
    // The identifier is used for both TargetIdentifier and SourceIdentifier.
    mobiledevice_backup2_request_backup(peer.clientSocket(), "udid-1", full);
    COMPARE_FRAMES(peer.finish(), frames::binary(processMessage(
                                      "<dict><key>TargetIdentifier</key><string>udid-1</string>"
                                      "<key>SourceIdentifier</key><string>udid-1</string>"
                                      + options + "<key>MessageName</key><string>Backup</string></dict>")));
}

QTEST_GUILESS_MAIN(TestMobileBackup2)
#include "tst_mobilebackup2.moc"
