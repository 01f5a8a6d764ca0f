/*
 * Tests the mobilesync client calls — fetching all records, sending changes, clearing records,
 * finishing the session and building the start message — against a ServicePeer that replays
 * XML-framed replies. The helpers message and text build plist arrays as XML. xmlFrames
 * concatenates several messages so one peer can play a whole exchange in order. Each case compares
 * the thrown error, any returned records or dictionary, and the exact frames the client sent.
 * Every request here names the data class kContacts as its first parameter. startMessage needs no
 * socket and only checks the built plist.
 */
#include "mobilesync.h"
#include "servicepeer.h"
#include "simphones.h"

#include <QtTest>

#include <stdexcept>

// The mobilesync requests over a socket pair: the test plays the phone's
// frames and compares what the client sent, byte for byte.
class TestMobileSync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void getAllRecords_data();
    void getAllRecords();
    void processChanges_data();
    void processChanges();
    void clearAllRecords_data();
    void clearAllRecords();
    void finish_data();
    void finish();
    void startMessage_data();
    void startMessage();
};

namespace {

// The data class sent as the first parameter of every request and checked in each reply's expected
// frames.
const QString kContacts = "com.apple.Contacts";

// Builds an array whose first element is the name string, followed by the raw XML of elements.
QString message(const QString &name, const QString &elements = QString())
{
    return "<array><string>" + name + "</string>" + elements + "</array>";
}

QString text(const QString &value)
{
    return "<string>" + value + "</string>";
}

// Frames are appended in list order, so the peer replays the replies in that order.
QByteArray xmlFrames(const QStringList &messages)
{
    QByteArray bytes;
    for (const QString &m : messages)
        bytes += frames::xml(m);
    return bytes;
}

} // namespace

void TestMobileSync::initTestCase()
{
    QVERIFY(simphones::loadStandIns());
}

void TestMobileSync::getAllRecords_data()
{
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<int>("acknowledgements");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QString>("error");

    const QString ready = message("SDMessageDeviceReadyToReceiveChanges");
    const QString batch1 = "<dict><key>1</key><dict><key>First</key><string>Ann</string></dict></dict>";
    const QString batch2 = "<dict><key>2</key><dict><key>First</key><string>Bo</string></dict></dict>";
    // A ProcessChanges reply carries the data class, the records dictionary and a final <false/>.
    const auto changes = [](const QString &records) {
        return message("SDMessageProcessChanges", text("com.apple.Contacts") + records + "<false/>");
    };
    const QString invalid = "invalid feedback after send SDMessageGetAllRecordsFromDevice.\n";

    // If the phone is ready at once, nothing is acknowledged and no records are returned.
    QTest::newRow("ready at once") << QStringList{ready} << 0 << QStringList() << QString();
    // Each ProcessChanges batch is acknowledged once and its dictionary is collected in arrival
    // order. ReadyToReceiveChanges ends the loop.
    QTest::newRow("two batches") << QStringList{changes(batch1), changes(batch2), ready} << 2
                                 << QStringList{frames::xmlOf(batch1), frames::xmlOf(batch2)} << QString();
    // A batch whose records are not a dictionary is still acknowledged but contributes nothing.
    QTest::newRow("batch that is not a dictionary")
        << QStringList{changes("<array/>"), changes(batch1), ready} << 2 << QStringList{frames::xmlOf(batch1)} << QString();
    // A batch with no records element is still acknowledged.
    QTest::newRow("batch without records") << QStringList{message("SDMessageProcessChanges"), ready} << 1
                                           << QStringList() << QString();
    // An unexpected name fails with its XML appended. The earlier batch was acknowledged, yet no
    // records come back because the call throws.
    QTest::newRow("unexpected message") << QStringList{changes(batch1), message("SDMessagePing")} << 1 << QStringList()
                                        << invalid + frames::xmlOf(message("SDMessagePing"));
    // An empty array or a non-text name fails before any acknowledgement is sent.
    QTest::newRow("empty array") << QStringList{"<array/>"} << 0 << QStringList() << invalid + frames::xmlOf("<array/>");
    QTest::newRow("name not a text") << QStringList{"<array><integer>1</integer></array>"} << 0 << QStringList()
                                     << invalid + frames::xmlOf("<array><integer>1</integer></array>");
    // When the peer closes after a batch, reading the next length fails after the one
    // acknowledgement.
    QTest::newRow("closed while fetching") << QStringList{changes(batch1)} << 1 << QStringList()
                                           << "mobiledevice_recmsg(msg-length) error, received length: 0.\n";
}

void TestMobileSync::getAllRecords()
{
    QFETCH(QStringList, replies);
    QFETCH(int, acknowledgements);
    QFETCH(QStringList, records);
    QFETCH(QString, error);

    ServicePeer peer(xmlFrames(replies));
    QList<CFType> got;
    const QString failure = errorOf([&] { got = mobiledevice_sync_get_all_records(peer.clientSocket(), kContacts); });
    // An empty error column demands success. Otherwise the failure must start with the expected
    // prefix.
    QVERIFY2(error.isEmpty() ? failure.isEmpty() : failure.startsWith(error), qPrintable(failure));
    QStringList gotXml;
    for (const CFType &record : qAsConst(got))
        gotXml << QString::fromUtf8(record.toPlistData(100));
    QCOMPARE(gotXml, records);

    // Expected writes: one GetAllRecordsFromDevice request, then one acknowledgement per batch,
    // each naming the data class.
    QStringList sent{message("SDMessageGetAllRecordsFromDevice", text(kContacts))};
    for (int i = 0; i < acknowledgements; ++i)
        sent << message("SDMessageAcknowledgeChangesFromDevice", text(kContacts));
    COMPARE_FRAMES(peer.finish(), xmlFrames(sent));
}

void TestMobileSync::processChanges_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error");

    const QString remapped = "<dict><key>new-1</key><string>17</string></dict>";
    // The dictionary after the data class in a RemapRecordIdentifiers reply is returned as the
    // remapping.
    QTest::newRow("remapped identifiers") << message("SDMessageRemapRecordIdentifiers", text(kContacts) + remapped)
                                          << frames::xmlOf(remapped) << QString();
    // With no dictionary, the call succeeds and returns null.
    QTest::newRow("nothing remapped") << message("SDMessageRemapRecordIdentifiers") << QString() << QString();
    const QString other = message("SDMessageSomethingElse", text("no"));
    // Any other reply fails with its XML appended and leaves remapped null.
    QTest::newRow("other reply") << other << QString()
                                 << "invalid feedback after send SDMessageProcessChanges.\n" + frames::xmlOf(other);
}

void TestMobileSync::processChanges()
{
    QFETCH(QString, reply);
    QFETCH(QString, result);
    QFETCH(QString, error);

    const QString records = "<dict><key>new-1</key><dict><key>First</key><string>Cy</string></dict></dict>";
    const QString actions = "<dict><key>EntityNames</key><array/></dict>";
    ServicePeer peer(frames::xml(reply));
    CFType remapped;
    QCOMPARE(errorOf([&] {
                 // The request carries the data class, the records, <false/> and then the actions,
                 // in that order (see the expected frame below).
                 remapped = mobiledevice_sync_process_changes(peer.clientSocket(),
                                                              CFType::fromPlistData(frames::plist(records, 100)),
                                                              kContacts, CFType::fromPlistData(frames::plist(actions, 100)));
             }),
             error);
    QCOMPARE(QString::fromUtf8(remapped.toPlistData(100)), result);
    COMPARE_FRAMES(peer.finish(),
                   frames::xml(message("SDMessageProcessChanges", text(kContacts) + records + "<false/>" + actions)));
}

void TestMobileSync::clearAllRecords_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("error");

    // Only DeviceWillClearAllRecords counts as a successful reply. Every other reply fails with
    // its XML.
    QTest::newRow("will clear") << message("SDMessageDeviceWillClearAllRecords") << QString();
    QTest::newRow("other reply") << message("SDMessageDeviceReadyToReceiveChanges")
                                 << "invalid feedback after send SDMessageClearAllRecordsOnDevice.\n"
                                        + frames::xmlOf(message("SDMessageDeviceReadyToReceiveChanges"));
}

void TestMobileSync::clearAllRecords()
{
    QFETCH(QString, reply);
    QFETCH(QString, error);

    ServicePeer peer(frames::xml(reply));
    QCOMPARE(errorOf([&] { mobiledevice_sync_clear_all_records(peer.clientSocket(), kContacts); }), error);
    // The clear request sends the placeholder string after the data class.
    COMPARE_FRAMES(peer.finish(), frames::xml(message("SDMessageClearAllRecordsOnDevice",
                                                      text(kContacts) + text("___EmptyParameterString___"))));
}

void TestMobileSync::finish_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");

    // finish accepts any array as the reply, whatever its name.
    QTest::newRow("any array") << frames::xml(message("SDMessageSomethingElse")) << QString();
    // A reply that is not an array is accepted too.
    QTest::newRow("not an array") << frames::binary("<string>done</string>") << QString();
    // Four zero bytes, the row named empty body, also pass without error.
    QTest::newRow("empty body") << QByteArray(4, '\0') << QString();
    // Only a missing reply fails, at the length read.
    QTest::newRow("no reply") << QByteArray() << "mobiledevice_recmsg(msg-length) error, received length: 0.\n";
}

void TestMobileSync::finish()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);

    ServicePeer peer(reply);
    const QString failure = errorOf([&] { mobiledevice_sync_finish(peer.clientSocket(), kContacts); });
    QVERIFY2(error.isEmpty() ? failure.isEmpty() : failure.startsWith(error), qPrintable(failure));
    // The finish request is written first, so it is checked on the failing row as well.
    COMPARE_FRAMES(peer.finish(), frames::xml(message("SDMessageFinishSessionOnDevice", text(kContacts))));
}

void TestMobileSync::startMessage_data()
{
    QTest::addColumn<QString>("deviceAnchor");
    QTest::addColumn<QString>("computerAnchor");
    QTest::addColumn<QString>("anchors");
    const QString empty = text("___EmptyParameterString___");
    // A missing anchor is sent as the placeholder string, so a first sync sends it twice.
    QTest::newRow("first sync, no anchors") << QString() << QString() << empty + empty;
    QTest::newRow("device anchor only") << "---" << QString() << text("---") + empty;
    QTest::newRow("both anchors") << "---" << "2026-12-14" << text("---") + text("2026-12-14");
}

void TestMobileSync::startMessage()
{
    QFETCH(QString, deviceAnchor);
    QFETCH(QString, computerAnchor);
    QFETCH(QString, anchors);
    // The start message is built from MobileSyncParams without any socket. The trailing integer
    // 106 is part of the expected array.
    const CFType start = sync_start_message(MobileSyncParams(kContacts, deviceAnchor, computerAnchor));
    QCOMPARE(QString::fromUtf8(start.toPlistData(100)),
             frames::xmlOf(message("SDMessageSyncDataClassWithDevice", text(kContacts) + anchors + "<integer>106</integer>")));
}

QTEST_GUILESS_MAIN(TestMobileSync)
#include "tst_mobilesync.moc"
