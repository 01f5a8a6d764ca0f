/*
 * Tests the DeviceLink client calls against a ServicePeer that replays scripted phone frames over
 * a socket pair and records what the client writes back. Each case loads the reply frames into the
 * peer and runs one mobiledevice_link_sc_* call inside errorOf. On success errorOf yields an empty
 * text, and otherwise the error message. The test then checks that text, any plist the call hands
 * back, and the bytes from peer.finish() against the expected frames. peer.finish() comes after
 * the call because it returns what the client sent. initTestCase requires simphones::loadStandIns
 * to succeed before any case runs.
 */
#include "devicelink.h"
#include "servicepeer.h"
#include "simphones.h"

#include <QtTest>

#include <stdexcept>

// The DeviceLink layer over a socket pair: the test plays the phone's frames
// and compares what the client sent, byte for byte.
class TestDeviceLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void versionExchange_data();
    void versionExchange();
    void receiveMessage_data();
    void receiveMessage();
    void receiveProcessMessage_data();
    void receiveProcessMessage();
    void sendProcessMessage();
    void disconnect_data();
    void disconnect();
};

namespace {

// The message name the client waits for to end the version exchange.
const char *const kReady = "<array><string>DLMessageDeviceReady</string></array>";
// The answer the client writes after the phone's opening message.
const char *const kVersionOk =
    "<array><string>DLMessageVersionExchange</string><string>DLVersionsOk</string></array>";
// The phone's opening version message. The tests only check that the client answers it, not what
// the two integers mean.
const char *const kPhoneVersions =
    "<array><string>DLMessageVersionExchange</string><integer>300</integer><integer>0</integer></array>";

} // namespace

void TestDeviceLink::initTestCase()
{
    QVERIFY(simphones::loadStandIns());
}

void TestDeviceLink::versionExchange_data()
{
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("error"); // a prefix; empty: success

    // When the phone's first frame is already DeviceReady, the client sends nothing, so the
    // expected sent bytes are empty.
    QTest::newRow("device ready first") << frames::xml(kReady) << QByteArray() << QString();
    // The phone's frames here are binary, but the client's answer is still expected as an
    // XML-framed plist.
    QTest::newRow("versions, then ready") << frames::binary(kPhoneVersions) + frames::binary(kReady)
                                          << frames::xml(kVersionOk) << QString();
    // Any first message other than DeviceReady, even a bare dictionary, gets the VersionsOk
    // answer.
    QTest::newRow("any opening gets the answer")
        << frames::xml("<dict/>") + frames::xml(kReady) << frames::xml(kVersionOk) << QString();
    const QString other = "<array><string>DLMessageProcessMessage</string><dict/></array>";
    // After answering, anything but DeviceReady fails. The error is the fixed text followed by the
    // received plist's XML.
    QTest::newRow("versions, then something else")
        << frames::xml(kPhoneVersions) + frames::xml(other) << frames::xml(kVersionOk)
        << "invalid feedback after send DLMessageVersionExchange.\n" + frames::xmlOf(other);
    // The DeviceReady name is matched case-sensitively, so the lower-case form fails. Only the
    // prefix of the error is checked.
    QTest::newRow("ready in another case")
        << frames::xml(kPhoneVersions) + frames::xml("<array><string>dlmessagedeviceready</string></array>")
        << frames::xml(kVersionOk) << QStringLiteral("invalid feedback after send DLMessageVersionExchange.\n");
    // The peer closes after its versions, so reading the next length yields 0. The expected error
    // continues with the first 800 characters of the answer's XML.
    QTest::newRow("closed before the answer's reply")
        << frames::xml(kPhoneVersions) << frames::xml(kVersionOk)
        << QStringLiteral("mobiledevice_recmsg(msg-length) error, received length: 0.\n")
               + frames::xmlOf(kVersionOk).left(800);
    // With no frames at all, the very first length read fails and nothing is written.
    QTest::newRow("closed at once") << QByteArray() << QByteArray()
                                    << QStringLiteral("mobiledevice_recmsg(msg-length) error, received length: 0.");
}

void TestDeviceLink::versionExchange()
{
    QFETCH(QByteArray, replies);
    QFETCH(QByteArray, sent);
    QFETCH(QString, error);

    ServicePeer peer(replies);
    QVERIFY(peer.isValid());
    const QString failure = errorOf([&] { mobiledevice_link_sc_version_exchange(peer.clientSocket()); });
    // An empty error column demands success. Otherwise the failure must start with the expected
    // prefix, and it is printed if it does not.
    if (error.isEmpty())
        QCOMPARE(failure, QString());
    else
        QVERIFY2(failure.startsWith(error), qPrintable(failure));
    // The sent bytes are compared on failing rows too, which pins down what the client wrote
    // before it failed.
    COMPARE_FRAMES(peer.finish(), sent);
}

void TestDeviceLink::receiveMessage_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");

    // A message is accepted when its first element is a text beginning "DL", and "dlFoo" passes as
    // well. Anything after the name is not inspected.
    QTest::newRow("DeviceLink name") << "<array><string>DLMessagePing</string></array>" << "DLMessagePing" << true;
    QTest::newRow("lower-case dl passes") << "<array><string>dlFoo</string><integer>1</integer></array>" << "dlFoo"
                                          << true;
    // A text name with another prefix is rejected, but the name is still reported back (see the
    // check of received).
    QTest::newRow("other name") << "<array><string>SDMessageX</string></array>" << "SDMessageX" << false;
    // An empty array, a non-array root or a non-text first element all leave the received name
    // empty.
    QTest::newRow("empty array") << "<array/>" << "" << false;
    QTest::newRow("not an array") << "<string>DLMessagePing</string>" << "" << false;
    QTest::newRow("name not a text") << "<array><integer>1</integer></array>" << "" << false;
}

void TestDeviceLink::receiveMessage()
{
    QFETCH(QString, reply);
    QFETCH(QString, name);
    QFETCH(bool, accepted);

    // The reply is sent in binary framing, and the comparison at the end uses its XML form.
    ServicePeer peer(frames::binary(reply));
    // A rejected message is logged at debug level with its XML. ignoreMessage makes QtTest expect
    // exactly that line.
    if (!accepted) {
        const QString log = "mobiledevice_link_sc_recv_dlmessaeg recv invalid msg:\n" + frames::xmlOf(reply);
        QTest::ignoreMessage(QtDebugMsg, qPrintable(log));
    }
    CFType message;
    QString received;
    const QString failure = errorOf(
        [&] { mobiledevice_link_sc_recv_dlmessaeg(peer.clientSocket(), message, received, CFType()); });
    // Only the fixed text is thrown on rejection. The message's XML goes to the log, not into the
    // error.
    QCOMPARE(failure, accepted ? QString() : QStringLiteral("Did not receive a DL* message as expected."));
    QCOMPARE(received, name);
    // The whole received plist is handed back in message even when it is rejected, so this
    // comparison holds on every row.
    QCOMPARE(QString::fromUtf8(message.toPlistData(100)), frames::xmlOf(reply));
    // Receiving must not write anything to the phone.
    QVERIFY(peer.finish().isEmpty());
}

void TestDeviceLink::receiveProcessMessage_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("result"); // XML of the returned value; empty: null
    QTest::addColumn<QString>("log");

    const QString dictionary = "<dict><key>MessageName</key><string>Response</string></dict>";
    // The dictionary that follows the name is what the call returns.
    QTest::newRow("with a dictionary")
        << "<array><string>DLMessageProcessMessage</string>" + dictionary + "</array>" << QString()
        << frames::xmlOf(dictionary) << QString();
    // Without a dictionary the call succeeds and returns a null value, whose XML compares as
    // empty.
    QTest::newRow("without a dictionary") << "<array><string>DLMessageProcessMessage</string></array>" << QString()
                                          << QString() << QString();
    // The name is compared case-sensitively. This failure comes from recv_process_message itself,
    // with its own log line.
    QTest::newRow("name in another case")
        << "<array><string>dlmessageprocessmessage</string>" + dictionary + "</array>"
        << "Did not receive DLMessageProcessMessage as expected." << QString()
        << "mobiledevice_link_sc_recv_process_message recv invalid msg:\n";
    // A name that is not DeviceLink fails earlier, inside recv_dlmessaeg, whose log line and error
    // appear instead. This shows recv_process_message receives through it.
    QTest::newRow("not DeviceLink") << "<array><string>Response</string></array>"
                                    << "Did not receive a DL* message as expected." << QString()
                                    << "mobiledevice_link_sc_recv_dlmessaeg recv invalid msg:\n";
}

void TestDeviceLink::receiveProcessMessage()
{
    QFETCH(QString, reply);
    QFETCH(QString, error);
    QFETCH(QString, result);
    QFETCH(QString, log);

    ServicePeer peer(frames::binary(reply));
    if (!log.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(log + frames::xmlOf(reply)));
    CFType whole;
    CFType value;
    const QString failure = errorOf([&] {
        // whole is passed by pointer so the call can return the entire message array besides the
        // dictionary.
        value = mobiledevice_link_sc_recv_process_message(peer.clientSocket(), CFType(), &whole);
    });
    QCOMPARE(failure, error);
    QCOMPARE(QString::fromUtf8(value.toPlistData(100)), result);
    // The whole message is handed back only on success.
    QCOMPARE(QString::fromUtf8(whole.toPlistData(100)), error.isEmpty() ? frames::xmlOf(reply) : QString());
    // finish() is called only to end the peer. Its bytes are not checked here.
    peer.finish();
}

void TestDeviceLink::sendProcessMessage()
{
    ServicePeer peer;
    CFType dictionary = CFType::newDictionary();
    dictionary.setValue(CFType::fromString("MessageName"), CFType::fromString("Hello"));
    // The call returns the message array it built and sent.
    const CFType sent = mobiledevice_link_sc_send_process_message(peer.clientSocket(), dictionary);
    const QString expected = "<array><string>DLMessageProcessMessage</string><dict><key>MessageName</key>"
                             "<string>Hello</string></dict></array>";
    // The dictionary becomes the second element after the DLMessageProcessMessage name.
    COMPARE_FRAMES(peer.finish(), frames::binary(expected));
    // The copy stays with the caller after the dictionary is gone.
    dictionary = CFType();
    QCOMPARE(QString::fromUtf8(sent.toPlistData(100)), frames::xmlOf(expected));
}

void TestDeviceLink::disconnect_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("element");

    // An empty text is replaced by the placeholder string in the disconnect message.
    QTest::newRow("empty text") << "" << "___EmptyParameterString___";
    QTest::newRow("a text") << "Closing the session now" << "Closing the session now";
}

void TestDeviceLink::disconnect()
{
    QFETCH(QString, text);
    QFETCH(QString, element);

    ServicePeer peer;
    mobiledevice_link_sc_disconnect(peer.clientSocket(), text);
    // The disconnect message is a two-element array: the name, then the text or its placeholder.
    COMPARE_FRAMES(peer.finish(),
                   frames::binary("<array><string>DLMessageDisconnect</string><string>" + element + "</string></array>"));
}

QTEST_GUILESS_MAIN(TestDeviceLink)
#include "tst_devicelink.moc"
