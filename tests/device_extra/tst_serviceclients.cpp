/*
 * Drives the file, container, backup and sync service clients against a simulated phone and checks
 * both their results and the exact bytes they send. initTestCase points the simulated phones at a
 * temporary folder, attaches one phone and taps the four service names, so that each later start
 * leaves a phone-side socket for the test to take. Each test builds a ServicePeer from a function
 * that takes that socket and from canned reply bytes, then runs the client. It closes the client's
 * or caller's socket and compares what the peer received with frames built from the expected
 * requests. Failures surface as std::runtime_error, and its text becomes the compared result.
 */
#include "afcclient.h"
#include "afcfile.h"
#include "afcframes.h"
#include "afcwire.h"
#include "mobilebackup2.h"
#include "mobiledevice.h"
#include "mobilesync.h"
#include "servicepeer.h"
#include "simphones.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

// The four service clients through the simulated phone: the test registers
// the service names, starts them as the clients do and plays the phone's
// side of each started service.
class TestServiceClients : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void afcClient_data();
    void afcClient();
    void failedServiceStart();
    void connectAgain();
    void serviceStarts_data();
    void serviceStarts();
    void tetheredSyncWrite_data();
    void tetheredSyncWrite();

private:
    // Folder the simulated phones live in; its path is exported in initTestCase and reused by
    // failedServiceStart for a second phone.
    QTemporaryDir m_root;
    // Opaque handle of the phone attached in initTestCase; every test except failedServiceStart
    // hands it to the clients.
    void *m_device = nullptr;
};

using namespace afcframes;

namespace {

// A test can only take the phone-side socket of a service tapped here, so every service a test
// starts must be listed.
const char *const kServices[] = {"com.apple.afc", "com.apple.mobile.house_arrest", "com.apple.mobilebackup2",
                                 "com.apple.mobilesync"};

using Action = std::function<QString(AFCClient &)>;

// Returns a function that takes the phone-side socket only when called; it captures the pointer,
// not the text, so the name must outlive the function, which is why serviceStarts keeps the UTF-8
// bytes in a local.
std::function<int()> taker(const char *service)
{
    return [service] { return SIM_CONTROL(SimPhoneTakeServicePeer)(service); };
}

// Gives one comparable string, "path type size" per entry joined with " | "; an empty list gives
// the empty string, which the refused-folder row expects.
QString describe(const QList<AFCFileInfo> &entries)
{
    QStringList lines;
    for (const AFCFileInfo &e : entries)
        lines << QStringLiteral("%1 %2 %3").arg(e.path(), e.type(), QString::number(e.size()));
    return lines.join(" | ");
}

} // namespace

// Lets Action be a QTest data column.
Q_DECLARE_METATYPE(Action)

void TestServiceClients::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Set first, and then the phones are loaded and this phone is attached under the same folder.
    qputenv("CHATRESCUE_SIMULATED_PHONES", m_root.path().toUtf8());
    QVERIFY(simphones::loadStandIns());
    m_device = simphones::attachPhone(m_root.path(), "anna", simphones::PhoneSetup());
    QVERIFY(m_device);
    // A nonzero result stops the whole test case, since every later test starts one of these
    // services.
    for (const char *service : kServices)
        QCOMPARE(SIM_CONTROL(SimPhoneTapService)(service), 0);
}

void TestServiceClients::afcClient_data()
{
    QTest::addColumn<QString>("appId");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QList<Request>>("requests");
    QTest::addColumn<QString>("result");

    // The 8-byte handle the phone returns on open; the client must echo it in each later read,
    // write and close request.
    const QByteArray handle5 = afc_u64_bytes(5);
    const Action remove = [](AFCClient &c) { return QString::number(c.remove("/a")); };
    const QList<Request> removeA{{afc::opRemovePath, afc_path_bytes("/a")}};

    // Status 0 makes remove return true ("1"); any other status, such as 9, makes it return false.
    QTest::newRow("remove, status 0") << "" << status(0) << remove << removeA << "1";
    QTest::newRow("remove, status 9") << "" << status(9) << remove << removeA << "0";
    // Replies are consumed in order: status 0 answers mkdir ("1") and status 1 answers rename
    // ("0").
    QTest::newRow("make folder and rename")
        << "" << status(0) + status(1)
        << Action([](AFCClient &c) { return QStringLiteral("%1 %2").arg(c.mkdir("/d")).arg(c.rename("/d", "/e")); })
        << QList<Request>{{afc::opMakeDirectory, afc_path_bytes("/d")},
                          {afc::opRenamePath, afc_path_bytes("/d") + afc_path_bytes("/e")}}
        << "1 0";
    // An open-result frame without a handle counts as failure: openWrite returns false and the
    // file keeps socket -1 and handle 0. The request carries mode 3 here, while openRead sends 1.
    QTest::newRow("open without payload leaves the file")
        << "" << reply(afc::opFileOpenResult)
        << Action([](AFCClient &c) {
               AFCFile file;
               const bool opened = c.openWrite("/a", file);
               return QStringLiteral("%1 %2 %3").arg(opened).arg(file.socket()).arg(file.handle());
           })
        << QList<Request>{{afc::opFileOpen, afc_u64_bytes(3) + afc_path_bytes("/a")}} << "0 -1 0";
    // Trace: open gets handle 5. The first read asks for 8 bytes and gets "hey". The next read
    // asks for the remaining 5 and gets an empty data frame, which ends the read with n = 3. Close
    // gets status 0 and resets the handle to 0. The file uses the client's own socket.
    QTest::newRow("open, read, close")
        << "" << reply(afc::opFileOpenResult, handle5) + reply(afc::opData, "hey") + reply(afc::opData) + status(0)
        << Action([](AFCClient &c) {
               AFCFile file;
               const bool opened = c.openRead("/a", file);
               char buffer[8] = {};
               const int n = file.read(buffer, 8);
               const bool sameSocket = file.socket() == c.socket();
               file.close();
               return QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(QString::number(opened), QString::number(sameSocket), QString::number(n),
                        QString::fromLatin1(buffer, qMax(n, 0)), QString::number(file.handle()));
           })
        << QList<Request>{{afc::opFileOpen, afc_u64_bytes(1) + afc_path_bytes("/a")},
                          {afc::opFileRead, handle5 + afc_u64_bytes(8)},
                          {afc::opFileRead, handle5 + afc_u64_bytes(5)},
                          {afc::opFileClose, handle5}}
        << "1 1 3 hey 0";
    // Each status after the open is a refusal: 1 for the read, 2 for the write and 3 for the
    // close. Read and write return -1, and the file still ends up closed.
    QTest::newRow("refused read and write give -1, the file still closes")
        << "" << reply(afc::opFileOpenResult, handle5) + status(1) + status(2) + status(3)
        << Action([](AFCClient &c) {
               AFCFile file;
               c.openRead("/a", file);
               char buffer[4];
               const int read = file.read(buffer, 4);
               const int written = file.write("data", 4);
               file.close();
               return QStringLiteral("%1 %2 %3").arg(read).arg(written).arg(file.isOpen());
           })
        << QList<Request>{{afc::opFileOpen, afc_u64_bytes(1) + afc_path_bytes("/a")},
                          {afc::opFileRead, handle5 + afc_u64_bytes(4)},
                          {afc::opFileWrite, handle5, "data"},
                          {afc::opFileClose, handle5}}
        << "-1 -1 0";
    // "." and ".." are skipped, and info is requested for a, d and l in that order. The link l is
    // dropped. d keeps its type text exactly as sent, and a missing st_size gives size 0.
    QTest::newRow("list the root")
        << "" << reply(afc::opData, QByteArrayLiteral(".\0..\0a\0d\0l\0"))
               + texts({"st_size", "12", "st_ifmt", "S_IFREG"}) + texts({"st_ifmt", "s_ifdir"})
               + texts({"st_ifmt", "S_IFLNK"})
        << Action([](AFCClient &c) { return describe(c.list("/")); })
        << QList<Request>{{afc::opReadDirectory, afc_path_bytes("/")},
                          {afc::opGetFileInfo, afc_path_bytes("/a")},
                          {afc::opGetFileInfo, afc_path_bytes("/d")},
                          {afc::opGetFileInfo, afc_path_bytes("/l")}}
        << "/a S_IFREG 12 | /d s_ifdir 0";
    // With a trailing slash, entry paths get no second slash ("/x/n"); an entry whose info request
    // is refused (status 8 for f) is left out.
    QTest::newRow("list a folder with a trailing slash")
        << "" << reply(afc::opData, QByteArrayLiteral("n\0f\0")) + texts({"st_ifmt", "S_IFREG"}) + status(8)
        << Action([](AFCClient &c) { return describe(c.list("/x/")); })
        << QList<Request>{{afc::opReadDirectory, afc_path_bytes("/x/")},
                          {afc::opGetFileInfo, afc_path_bytes("/x/n")},
                          {afc::opGetFileInfo, afc_path_bytes("/x/f")}}
        << "/x/n S_IFREG 0";
    // A refused directory read gives an empty list and sends no info requests.
    QTest::newRow("list of a refused folder") << "" << status(2)
                                              << Action([](AFCClient &c) { return describe(c.list("/private")); })
                                              << QList<Request>{{afc::opReadDirectory, afc_path_bytes("/private")}}
                                              << "";
    // st_mtime is read as nanoseconds and truncated: 1999999 ns gives 1 ms, not 2.
    QTest::newRow("modification time just under 2 ms")
        << "" << texts({"st_mtime", "1999999", "st_ifmt", "S_IFREG"})
        << Action([](AFCClient &c) {
               const AFCFileInfo i(c, "/a");
               return QStringLiteral("%1 %2 %3").arg(i.mtime().toMSecsSinceEpoch()).arg(i.size()).arg(i.isFile());
           })
        << QList<Request>{{afc::opGetFileInfo, afc_path_bytes("/a")}} << "1 0 1";
    // A refused info request leaves an empty path, isValid false and a null modification time.
    QTest::newRow("failed information is the empty record")
        << "" << status(2)
        << Action([](AFCClient &c) {
               const AFCFileInfo i(c, "/a");
               return QStringLiteral("[%1] %2 %3").arg(i.path()).arg(i.isValid()).arg(i.mtime().isNull());
           })
        << QList<Request>{{afc::opGetFileInfo, afc_path_bytes("/a")}} << "[] 0 1";
    // With an application id, the client first sends a VendContainer request on the container
    // service. After a Complete status, the file requests follow on the same socket.
    QTest::newRow("application container")
        << "com.example.notes"
        << frames::xml("<dict><key>Status</key><string>Complete</string></dict>") + status(0) << remove << removeA
        << "1";
    // An Error reply makes connect throw, and the exception text is the result. No file request is
    // sent, and the action never runs.
    QTest::newRow("unknown application")
        << "com.example.gone" << frames::xml("<dict><key>Error</key><string>NoSuchApplication</string></dict>")
        << Action([](AFCClient &) { return QString("unused"); }) << QList<Request>() << "can not find com.example.gone.";
}

void TestServiceClients::afcClient()
{
    QFETCH(QString, appId);
    QFETCH(QByteArray, replies);
    QFETCH(Action, action);
    QFETCH(QList<Request>, requests);

    // An empty appId picks the plain file service; any other id goes through the container
    // service.
    const char *service = appId.isEmpty() ? "com.apple.afc" : "com.apple.mobile.house_arrest";
    ServicePeer peer(taker(service), replies);
    AFCClient client(m_device);
    // A fresh client holds no socket until connect.
    QCOMPARE(client.socket(), -1);
    QString result;
    try {
        client.connect(appId);
        result = action(client);
    } catch (const std::runtime_error &e) {
        result = QString::fromUtf8(e.what());
    }
    QTEST(result, "result");
    // A failed hand-over keeps the started socket until close.
    const int socket = client.socket();
    QVERIFY(socket != -1);
    client.close();
    QCOMPARE(client.socket(), -1);

    QByteArray expected;
    if (!appId.isEmpty())
        expected = frames::xml("<dict><key>Command</key><string>VendContainer</string><key>Identifier</key><string>"
                               + appId + "</string></dict>");
    // The socket number is read before close resets it to -1, because requestBytes needs it.
    expected += requestBytes(socket, requests);
    // Compared as hex so that a mismatch prints readable bytes.
    QCOMPARE(peer.finish().toHex(), expected.toHex());
}

void TestServiceClients::failedServiceStart()
{
    // A second phone whose file service start returns -17, given a device id of its own.
    void *device = simphones::attachPhone(m_root.path(), "broken", [] {
        simphones::PhoneSetup setup;
        setup.serviceCodes.insert("com.apple.afc", -17);
        setup.uniqueDeviceID = "0000000000000000000000000000000000000002";
        return setup;
    }());
    QVERIFY(device);
    AFCClient client(device);
    try {
        client.connect();
        QFAIL("the service started");
    } catch (const std::runtime_error &e) {
        // Only the end of the message is checked; it names the start call with its service and
        // code.
        QVERIFY2(QString::fromUtf8(e.what()).endsWith("Error code: AMDeviceStartService(com.apple.afc)=-17"),
                 e.what());
    }
    QCOMPARE(client.socket(), -1);
    // Without a socket, remove returns false instead of throwing.
    QVERIFY(!client.remove("/a"));
}

void TestServiceClients::connectAgain()
{
    // Each call takes the phone-side socket of the latest start of the file service.
    const auto take = [] { return SIM_CONTROL(SimPhoneTakeServicePeer)("com.apple.afc"); };
    // Whether the client's end of a phone socket is still open: a closed one
    // reads the end of the stream at once, an open one has nothing to read.
    const auto clientOpen = [](int phone) {
        char byte;
        // A non-blocking recv returns -1 while the client's end is open with nothing sent, and 0
        // at end of stream once that end is closed.
        return ::recv(phone, &byte, 1, MSG_DONTWAIT) < 0;
    };
    AFCClient client(m_device);
    client.connect();
    const int first = take();
    QVERIFY(first != -1);
    // Connecting again must close the first connection before starting a new one, as the checks
    // below show.
    client.connect();
    const int second = take();
    QVERIFY(second != -1);
    QVERIFY(client.socket() != -1);
    QVERIFY(!clientOpen(first));
    QVERIFY(clientOpen(second));
    client.close();
    QVERIFY(!clientOpen(second));
    ::close(first);
    ::close(second);
}

void TestServiceClients::serviceStarts_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("ping");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("error");

    // The phone's messages and the client's expected messages, as plist text.
    const QString ready = "<array><string>DLMessageDeviceReady</string></array>";
    const QString versions = "<array><string>DLMessageVersionExchange</string><integer>300</integer>"
                             "<integer>0</integer></array>";
    const QString answer = "<array><string>DLMessageVersionExchange</string><string>DLVersionsOk</string></array>";
    const QString withComputer = "<array><string>SDMessageSyncDataClassWithComputer</string>"
                                 "<string>com.apple.Contacts</string></array>";
    const QString start = "<array><string>SDMessageSyncDataClassWithDevice</string><string>com.apple.Contacts</string>"
                          "<string>---</string><string>2026-12-14 18:00:00 +0000</string><integer>106</integer></array>";
    const QString ping = "<array><string>DLMessagePing</string><string>Preparing to get changes for device</string></array>";

    // backup2 finishes on DeviceReady alone and sends nothing. If a version exchange comes first,
    // it answers DLVersionsOk and then waits for ready.
    QTest::newRow("backup2, device ready") << "com.apple.mobilebackup2" << false << QStringList{ready} << QStringList()
                                           << QString();
    QTest::newRow("backup2, versions first") << "com.apple.mobilebackup2" << false << QStringList{versions, ready}
                                             << QStringList{answer} << QString();
    // After ready, sync sends the data-class start and accepts the phone's
    // SyncDataClassWithComputer reply. With ping set, it then sends a ping.
    QTest::newRow("sync with ping") << "com.apple.mobilesync" << true << QStringList{versions, ready, withComputer}
                                    << QStringList{answer, start, ping} << QString();
    QTest::newRow("sync without ping") << "com.apple.mobilesync" << false << QStringList{ready, withComputer}
                                       << QStringList{start} << QString();
    // A second ready in place of the expected reply makes sync throw, and the message quotes the
    // received plist.
    QTest::newRow("sync refused") << "com.apple.mobilesync" << true << QStringList{ready, ready} << QStringList{start}
                                  << "invalid feedback after send SDMessageSyncDataClassWithDevice.\n"
                                         + QString::fromUtf8(frames::plist(ready, 100));
}

void TestServiceClients::serviceStarts()
{
    QFETCH(QString, service);
    QFETCH(bool, ping);
    QFETCH(QStringList, replies);
    QFETCH(QStringList, sent);
    QFETCH(QString, error);

    QByteArray replyBytes;
    for (const QString &r : replies)
        replyBytes += frames::binary(r);
    const QByteArray name = service.toUtf8();
    ServicePeer peer(taker(name.constData()), replyBytes);
    int socket = -1;
    QString failure;
    try {
        // backup2 takes only the device and the socket pointer; sync also takes the data-class
        // parameters and the ping flag.
        if (service == QLatin1String("com.apple.mobilebackup2"))
            mobiledevice_backup2_start(m_device, &socket);
        else
            mobiledevice_sync_start(m_device, MobileSyncParams("com.apple.Contacts", "---", "2026-12-14 18:00:00 +0000"),
                                    &socket, ping);
    } catch (const std::runtime_error &e) {
        failure = QString::fromUtf8(e.what());
    }
    QCOMPARE(failure, error);
    // The caller owns the socket, also after a failure.
    QVERIFY(socket != -1);
    // Closed before finish, so the peer sees the end of the stream.
    socket_close(socket);

    QByteArray expected;
    for (const QString &s : sent)
        expected += frames::xml(s);
    COMPARE_FRAMES(peer.finish(), expected);
}

void TestServiceClients::tetheredSyncWrite_data()
{
    QTest::addColumn<bool>("disabled");
    QTest::newRow("disabled") << true;
    QTest::newRow("enabled") << false;
}

void TestServiceClients::tetheredSyncWrite()
{
    QFETCH(bool, disabled);

    // Cleared so the check below sees only this test's calls.
    simphones::clearCallLog();
    QCOMPARE(mobiledevice_sync_set_tethered_disabled(m_device, "com.apple.Calendars", disabled), 0);
    // The flag must be written as a value in the tethered-sync domain, keyed by the data class.
    QVERIFY2(simphones::callLog().contains("AMDeviceSetValue(\"com.apple.mobile.tethered_sync\", \"com.apple.Calendars\")"),
             qPrintable(simphones::callLog().join('\n')));

    const QList<CFType> values =
        mobiledevice_copy_values(m_device, {"com.apple.Calendars"}, "com.apple.mobile.tethered_sync");
    QCOMPARE(values.size(), 1);
    // The stored dictionary holds only the one key.
    QCOMPARE(values[0].dictionaryCount(), qint64(1));
    const CFType flag = values[0].valueForKey("DisableTethered");
    QVERIFY(flag.isBoolean());
    // The default passed to toBool is the opposite of the expected value, so a value that fails to
    // convert cannot pass.
    QCOMPARE(flag.toBool(!disabled), disabled);
}

QTEST_GUILESS_MAIN(TestServiceClients)
#include "tst_serviceclients.moc"
