#include "mobiledevice.h"
#include "simphones.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <malloc.h>

#include <stdexcept>

using namespace simphones;

// Receives attach and detach events as the main window does.
class EventReceiver : public QObject
{
    Q_OBJECT

public:
    // One recorded slot call: which slot, the device pointer it carried and the thread that ran
    // it, so a test can check delivery reached its own thread.
    struct Received
    {
        QString slot;
        void *device;
        QThread *thread;
    };
    // Filled by the slots in call order; the events test reads it while waiting.
    QList<Received> received;

public slots:
    void iosDeviceConnected(void *device) { received.append({"connected", device, QThread::currentThread()}); }
    void iosDeviceDisconnected(void *device)
    {
        received.append({"disconnected", device, QThread::currentThread()});
    }
};

// Sessions, values, services and events through the stand-in framework and
// its simulated phones; the call log shows what reached the framework.
class TestMobileDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyNameResolves();
    void sessionRoads_data();
    void sessionRoads();
    void failedServiceStart_data();
    void failedServiceStart();
    void emptyDomainAndKey();
    void writableDomain();
    void emptyKeyList();
    void servedAndTappedServices();
    void finishedServicesLeaveNothing();
    void refusedPhoneFolder();
    void events();

private:
    QTemporaryDir m_phones;
    // Target of the notification slots; as a member of the test object it belongs to the thread
    // the test functions run on.
    EventReceiver m_receiver;
};

Q_DECLARE_METATYPE(PhoneSetup)

void TestMobileDevice::initTestCase()
{
    QVERIFY(m_phones.isValid());
    qputenv("CHATRESCUE_SIMULATED_PHONES", QFile::encodeName(m_phones.path()));
    QVERIFY(loadStandIns());
}

void TestMobileDevice::everyNameResolves()
{
// Each entry of the function lists expands to its name as a string literal followed by a comma,
// filling the array.
#define NAME_OF_FUNCTION(result, name, parameters) #name,
    const char *names[] = {DEVICELINK_AMDEVICE_FUNCTIONS(NAME_OF_FUNCTION)
                               DEVICELINK_SIMULATOR_FUNCTIONS(NAME_OF_FUNCTION)};
    // Every name the shared lists declare must resolve in the loaded framework.
    for (const char *name : names)
        QVERIFY2(mobiledevice_resolve(name), name);
    // Written out, not taken from the shared header: a name dropped there
    // would drop out of the list above as well.
    const char *called[] = {"AMDeviceNotificationSubscribe", "AMDeviceConnect", "AMDeviceIsPaired",
                            "AMDevicePair", "AMDeviceValidatePairing", "AMDeviceStartSession",
                            "AMDeviceStopSession", "AMDeviceDisconnect", "AMDeviceStartService",
                            "AMDeviceCopyValue", "AMDeviceSetValue", "AMDeviceCopyDeviceIdentifier"};
    for (const char *name : called)
        QVERIFY2(mobiledevice_resolve(name), name);
    // The device library brought its CoreFoundation in; the loader found the
    // same copy through the other folder.
    QVERIFY(cf_resolve("CFRelease"));
}

void TestMobileDevice::sessionRoads_data()
{
    QTest::addColumn<PhoneSetup>("setup");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<QString>("errorEnd"); // empty: no error

    // Every successful road ends by reading DeviceName with no domain, then stopping the session
    // and disconnecting.
    const QStringList read = {"AMDeviceCopyValue(null, \"DeviceName\")", "AMDeviceStopSession", "AMDeviceDisconnect"};
    PhoneSetup setup;
    // A paired phone skips AMDevicePair and goes straight to validation.
    QTest::newRow("paired: no Pair")
        << setup << QStringList{"AMDeviceConnect", "AMDeviceIsPaired", "AMDeviceValidatePairing", "AMDeviceStartSession"} + read
        << "";
    setup.paired = false;
    QTest::newRow("unpaired: Pair before ValidatePairing")
        << setup
        << QStringList{"AMDeviceConnect", "AMDeviceIsPaired", "AMDevicePair", "AMDeviceValidatePairing",
                       "AMDeviceStartSession"} + read
        << "";
    // setup keeps paired false here, so Pair runs and its -9 ends the road, yet the device is
    // still disconnected.
    setup.resultCodes = {{"AMDevicePair", -9}};
    QTest::newRow("failed Pair disconnects")
        << setup << QStringList{"AMDeviceConnect", "AMDeviceIsPaired", "AMDevicePair", "AMDeviceDisconnect"}
        << "Error code: AMDevicePair(-9)";
    // Reset so the later rows start from a paired phone.
    setup = PhoneSetup();
    setup.resultCodes = {{"AMDeviceValidatePairing", 3}};
    QTest::newRow("failed ValidatePairing disconnects")
        << setup
        << QStringList{"AMDeviceConnect", "AMDeviceIsPaired", "AMDeviceValidatePairing", "AMDeviceDisconnect"}
        << "Error code: AMDeviceValidatePairing(3)";
    // Replaces the previous code, so only the session start fails; its error text carries two line
    // breaks before the code.
    setup.resultCodes = {{"AMDeviceStartSession", -5}};
    QTest::newRow("StartSession -5 disconnects")
        << setup
        << QStringList{"AMDeviceConnect", "AMDeviceIsPaired", "AMDeviceValidatePairing", "AMDeviceStartSession",
                       "AMDeviceDisconnect"}
        << "<br/><br/>Error code: AMDeviceStartSession(-5)";
    // When Connect fails nothing else is called, not even Disconnect.
    setup.resultCodes = {{"AMDeviceConnect", -402653083}};
    QTest::newRow("Connect fails alone") << setup << QStringList{"AMDeviceConnect"}
                                         << "Error code: AMDeviceConnect(-402653083)";
}

void TestMobileDevice::sessionRoads()
{
    QFETCH(PhoneSetup, setup);
    QFETCH(QStringList, expectedLog);
    QFETCH(QString, errorEnd);
    // Spaces become underscores and colons are dropped from the row tag to form the phone's name,
    // giving each row its own phone.
    void *device = attachPhone(m_phones.path(), QString("session-%1").arg(QTest::currentDataTag()).replace(' ', '_').remove(':'), setup);
    QVERIFY(device);
    // Cleared after attaching, so the log holds only what mobiledevice_copy_values called.
    clearCallLog();
    QString error;
    try {
        const QList<CFType> values = mobiledevice_copy_values(device, {"DeviceName"}, QString());
        QCOMPARE(values.size(), 1);
        QCOMPARE(values[0].toString(), QString("Anna's iPhone"));
    } catch (const std::runtime_error &e) {
        error = QString::fromUtf8(e.what());
    }
    // The log is compared whether or not an exception came, so failing roads show their cleanup
    // calls.
    QCOMPARE(callLog(), expectedLog);
    if (errorEnd.isEmpty()) {
        QCOMPARE(error, QString());
    } else {
        // Failures share a fixed opening sentence and end with the failing function and its code.
        QVERIFY2(error.startsWith("Please restart your iPhone and computer to try again."), qPrintable(error));
        QVERIFY2(error.endsWith(errorEnd), qPrintable(error));
    }
}

void TestMobileDevice::failedServiceStart_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("code");
    QTest::newRow("switch gives 17") << "com.apple.mobile.file_relay" << 17;
    QTest::newRow("unknown service") << "com.example.none" << 0;
}

void TestMobileDevice::failedServiceStart()
{
    QFETCH(QString, service);
    QFETCH(int, code);
    PhoneSetup setup;
    // Only the row with a code overrides the service result.
    if (code)
        setup.serviceCodes = {{service, code}};
    void *device = attachPhone(m_phones.path(), "service-" + QString::number(code), setup);
    QVERIFY(device);
    clearCallLog();
    int socket = -1;
    QString error;
    try {
        mobiledevice_start_service(device, service.toUtf8().constData(), &socket);
    } catch (const std::runtime_error &e) {
        error = QString::fromUtf8(e.what());
    }
    // A failed start must leave the out socket at -1.
    QCOMPARE(socket, -1);
    // The first four entries are the session opening (connect, pairing check, validation, session
    // start), skipped by mid(4); after the failing start the session is still stopped and the
    // device disconnected.
    QCOMPARE(callLog().mid(4), (QStringList{QString("AMDeviceStartService(\"%1\")").arg(service),
                                            "AMDeviceStopSession", "AMDeviceDisconnect"}));
    const QString prefix = "Please turn off Wifi Sync on iTunes to try again.<br/>To do this:  Launch iTunes -&gt; "
                           "Connect your device -&gt; Go Summary -&gt; Options -&gt; Uncheck Sync with this device "
                           "over Wi-Fi.<br/><br/>Error code: AMDeviceStartService(";
    QVERIFY2(error.startsWith(prefix + service + ")="), qPrintable(error));
    // The code after the last '=' must be nonzero, and for the injected row exactly 17.
    const int reported = error.mid(error.lastIndexOf('=') + 1).toInt();
    QVERIFY(reported != 0);
    if (code)
        QCOMPARE(reported, code);
}

void TestMobileDevice::emptyDomainAndKey()
{
    void *device = attachPhone(m_phones.path(), "nulls", PhoneSetup());
    QVERIFY(device);
    clearCallLog();
    // An empty domain and an empty key reach the framework as null, as the call log shows; the
    // empty key returns the whole dictionary, an unknown key a null value.
    const QList<CFType> values = mobiledevice_copy_values(device, {"", "UniqueDeviceID", "NoSuchKey"}, "");
    QCOMPARE(values.size(), 3);
    QVERIFY(values[0].isDictionary());
    QCOMPARE(values[0].valueForKey("ProductType").toString(), QString("iPhone5,2"));
    QCOMPARE(values[1].toString(), PhoneSetup().uniqueDeviceID);
    QVERIFY(!values[2].ref());
    QVERIFY(callLog().contains("AMDeviceCopyValue(null, null)"));
    QVERIFY(callLog().contains("AMDeviceCopyValue(null, \"UniqueDeviceID\")"));

    clearCallLog();
    const int code = mobiledevice_set_value(device, "", "", CFType::fromBool(true));
    QVERIFY(code != 0);
    QVERIFY(callLog().contains("AMDeviceSetValue(\"\", \"\")"));
}

void TestMobileDevice::writableDomain()
{
    void *device = attachPhone(m_phones.path(), "tethered", PhoneSetup());
    QVERIFY(device);
    CFType value = CFType::newDictionary();
    value.setValue(CFType::fromString("DisableTethered"), CFType::fromBool(true));
    const QString domain = "com.apple.mobile.tethered_sync";
    // The tethered sync domain accepts the write with 0, while the backup domain refuses
    // WillEncrypt with a nonzero code.
    QCOMPARE(mobiledevice_set_value(device, domain, "com.apple.Contacts", value), 0);
    QVERIFY(mobiledevice_set_value(device, "com.apple.mobile.backup", "WillEncrypt", CFType::fromBool(true)) != 0);
    // Reading back confirms the written dictionary was stored.
    const QList<CFType> back = mobiledevice_copy_values(device, {"com.apple.Contacts"}, domain);
    QVERIFY(back[0].valueForKey("DisableTethered").toBool(false));
    // Compared with the default setup's id, since this phone was written from a default
    // PhoneSetup.
    QCOMPARE(mobiledevice_copy_device_identifier(device), PhoneSetup().uniqueDeviceID);
}

void TestMobileDevice::emptyKeyList()
{
    void *device = attachPhone(m_phones.path(), "nokeys", PhoneSetup());
    QVERIFY(device);
    clearCallLog();
    // No keys still open and close a full session, but no AMDeviceCopyValue is made.
    QVERIFY(mobiledevice_copy_values(device, {}, "com.apple.disk_usage").isEmpty());
    QCOMPARE(callLog(), (QStringList{"AMDeviceConnect", "AMDeviceIsPaired", "AMDeviceValidatePairing",
                                     "AMDeviceStartSession", "AMDeviceStopSession", "AMDeviceDisconnect"}));
}

void TestMobileDevice::servedAndTappedServices()
{
    void *device = attachPhone(m_phones.path(), "services", PhoneSetup());
    QVERIFY(device);
    CFType message = CFType::newDictionary();
    message.setValue(CFType::fromString("Request"), CFType::fromString("Ping"));

    // A service served by a thread of the stand-in.
    int socket = -1;
    // The echo service replies with a message whose Request matches the one sent.
    mobiledevice_start_service(device, "chatrescue.echo", &socket);
    QVERIFY(socket >= 0);
    mobiledevice_sendmsg(socket, message, true, 5000);
    QCOMPARE(mobiledevice_recmsg(socket, message, 5000).valueForKey("Request").toString(), QString("Ping"));
    socket_close(socket);

    // A service whose far end the test holds.
    QCOMPARE(SIM_CONTROL(SimPhoneTapService)("com.apple.mobile.file_relay"), 0);
    mobiledevice_start_service(device, "com.apple.mobile.file_relay", &socket);
    const int peer = SIM_CONTROL(SimPhoneTakeServicePeer)("com.apple.mobile.file_relay");
    QVERIFY(peer >= 0);
    // The peer can be taken only once; a second take returns -1.
    QCOMPARE(SIM_CONTROL(SimPhoneTakeServicePeer)("com.apple.mobile.file_relay"), -1);
    mobiledevice_sendmsg(socket, message, false, 5000);
    // XML framing this time, read on the peer the test holds, with no request to quote.
    QCOMPARE(mobiledevice_recmsg(peer, CFType(), 5000).valueForKey("Request").toString(), QString("Ping"));
    socket_close(peer);
    socket_close(socket);
}

// The process's mapped memory in KiB, from /proc/self/status.
static qint64 mappedKiB()
{
    // Returns -1 when the file cannot be read or has no VmSize line.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void TestMobileDevice::finishedServicesLeaveNothing()
{
    void *device = attachPhone(m_phones.path(), "many-services", PhoneSetup());
    QVERIFY(device);
    CFType message = CFType::newDictionary();
    message.setValue(CFType::fromString("Request"), CFType::fromString("Ping"));
    // Each served service runs on a thread of its own, whose stack (megabytes)
    // stays mapped until the thread is joined. A new thread may also reserve
    // a malloc arena (64 MiB of address space) when threads contend: with one
    // arena the mapped size grows by stacks alone.
    mallopt(M_ARENA_MAX, 1);
    const int runs = 64;
    qint64 before = 0;
    // runs + 1 rounds: the first warms up, so its one-time allocations fall before the baseline
    // taken at i == 1.
    for (int i = 0; i <= runs; ++i) {
        if (i == 1)
            before = mappedKiB();
        int socket = -1;
        mobiledevice_start_service(device, "chatrescue.echo", &socket);
        mobiledevice_sendmsg(socket, message, false, 5000);
        QCOMPARE(mobiledevice_recmsg(socket, message, 5000).valueForKey("Request").toString(), QString("Ping"));
        socket_close(socket);
    }
    // Under 128 MiB for 64 services averages below 2 MiB each, which a stack of megabytes per
    // unjoined thread would pass.
    const qint64 grownMiB = (mappedKiB() - before) / 1024;
    // before > 0 also catches a failed reading, which mappedKiB reports as -1.
    QVERIFY2(before > 0 && grownMiB < 128, qPrintable(QString("grew by %1 MiB").arg(grownMiB)));
}

void TestMobileDevice::refusedPhoneFolder()
{
    PhoneSetup setup;
    // The tree path climbs out of the phone folder, so attaching must fail and leave no device.
    setup.fileTree = "fs/../../elsewhere";
    QVERIFY(writePhone(m_phones.path(), "escaping", setup));
    QVERIFY(SIM_CONTROL(SimPhoneAttach)("escaping") != 0);
    QVERIFY(!SIM_CONTROL(SimPhoneDevice)("escaping"));
    // A phone name that climbs out and a name with no phone folder are refused too.
    QVERIFY(SIM_CONTROL(SimPhoneAttach)("../escaping") != 0);
    QVERIFY(SIM_CONTROL(SimPhoneAttach)("no-such-phone") != 0);

    // A tree whose name stays inside but which is a link out of the folder.
    QVERIFY(QDir(m_phones.path()).mkpath("outside"));
    setup.fileTree = "tree";
    QVERIFY(writePhone(m_phones.path(), "linked-out", setup));
    // The tree name stays inside, but the folder is a link to a sibling outside the phone's
    // folder.
    QVERIFY(QFile::link(m_phones.filePath("outside"), m_phones.filePath("linked-out/tree")));
    QVERIFY(SIM_CONTROL(SimPhoneAttach)("linked-out") != 0);
    QVERIFY(writePhone(m_phones.path(), "default-linked-out", PhoneSetup()));
    // The default fs tree is replaced by such a link, covering phones that name no tree of their
    // own.
    QVERIFY(QDir(m_phones.filePath("default-linked-out/fs")).removeRecursively());
    QVERIFY(QFile::link(m_phones.filePath("outside"), m_phones.filePath("default-linked-out/fs")));
    QVERIFY(SIM_CONTROL(SimPhoneAttach)("default-linked-out") != 0);
    // A link that stays inside is fine.
    QVERIFY(writePhone(m_phones.path(), "linked-in", setup));
    // A relative link to the phone's own fs folder resolves inside, so attaching succeeds.
    QVERIFY(QFile::link("fs", m_phones.filePath("linked-in/tree")));
    QCOMPARE(SIM_CONTROL(SimPhoneAttach)("linked-in"), 0);
}

void TestMobileDevice::events()
{
    // A phone present at subscription is reported attached, once also when
    // it was attached before.
    void *early = attachPhone(m_phones.path(), "attached-early", PhoneSetup());
    QVERIFY(early);
    QVERIFY(writePhone(m_phones.path(), "present", PhoneSetup()));
    // The target names the receiver's slots; it is a shared global, assigned before subscribing.
    deviceNotificationTarget = DeviceNotificationTarget(&m_receiver, "iosDeviceConnected", "iosDeviceDisconnected");
    mobiledevice_subscribe(&deviceNotificationTarget);
    void *present = SIM_CONTROL(SimPhoneDevice)("present");
    QVERIFY(present);
    // Events for one device in arrival order, marking any that ran on a thread other than this
    // one.
    auto eventsOf = [this](void *device) {
        QStringList seen;
        for (const auto &r : m_receiver.received) {
            if (r.device == device) {
                seen.append(r.slot);
                if (r.thread != QThread::currentThread())
                    seen.append("wrong thread");
            }
        }
        return seen;
    };
    // Delivery is asynchronous, so the comparison is retried for up to 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(eventsOf(present), QStringList{"connected"}, 30000);
    // Reports go out in name order, so the earlier phone's have all arrived.
    QCOMPARE(eventsOf(early), QStringList{"connected"});

    // The attached phone's lockdown values, as the connect road reads them.
    const QList<CFType> values = mobiledevice_copy_values(
        present, {"UniqueDeviceID", "DeviceName", "MobileSubscriberCountryCode", "ProductVersion", "ProductType"},
        QString());
    QStringList texts;
    for (const CFType &v : values)
        texts.append(v.toString());
    QCOMPARE(texts, (QStringList{PhoneSetup().uniqueDeviceID, "Anna's iPhone", "460", "7.1.2", "iPhone5,2"}));

    // Code 3 invokes nothing; events keep their order, so by the time the
    // detach arrived a slot for it would have run.
    QCOMPARE(SIM_CONTROL(SimPhoneSendEvent)("present", 3), 0);
    // Sent after code 3, so the disconnect arriving proves the earlier event was handled without a
    // slot call.
    QCOMPARE(SIM_CONTROL(SimPhoneDetach)("present"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(eventsOf(present), (QStringList{"connected", "disconnected"}), 30000);

    // After the detach the old handle's calls fail; attaching again gives a
    // new handle.
    QVERIFY_EXCEPTION_THROWN(mobiledevice_copy_values(present, {"DeviceName"}, QString()), std::runtime_error);
    QCOMPARE(SIM_CONTROL(SimPhoneAttach)("present"), 0);
    void *again = SIM_CONTROL(SimPhoneDevice)("present");
    QVERIFY(again && again != present);
    QTRY_COMPARE_WITH_TIMEOUT(eventsOf(again), QStringList{"connected"}, 30000);
    // Re-attaching adds no events to the old handle.
    QCOMPARE(eventsOf(present), (QStringList{"connected", "disconnected"}));
}

QTEST_MAIN(TestMobileDevice)
#include "tst_mobiledevice.moc"
