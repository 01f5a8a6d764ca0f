#include "backupmanifest.h"
#include "datafolder.h"
#include "devicebackup.h"
#include "devicefiles.h"
#include "devicetestkit.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "ios6restoremessagesthread.h"
#include "iosdevice.h"
#include "iosmobilebackupthread.h"
#include "iosmobilerestorethread.h"
#include "itunescachesmsthread.h"
#include "mbdbrecord.h"
#include "messagebox.h"
#include "simphones.h"
#include "testenv.h"

#include <QtTest>

#include <sqlite3.h>

// The whole road of writing messages back into a phone: a device backup of
// a simulated iOS 9 phone, its cache, the merge of chosen messages into the
// backup, the restore into the phone, and a new backup that holds them.
// The phone and the backup root stay under the build folder.
class TestDeviceRestoreRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void restoredMessagesReachThePhone();

private:
    template <typename Thread>
    int runBehindForm(Thread &thread, RecordingForm &form);

    QScopedPointer<TestHome> m_home;
};

static const QString kRoad = QString(SNAPSHOT_DIR) + "/device-restore-road";
static const char kUdid[] = "9a8b7c6d5e4f30211203f4e5d6c7b8a9f0e1d2c3";
static const QByteArray kPicture = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(2000, 'p') + "\xff\xd9";
static const QByteArray kNewPicture = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(3000, 'n') + "\xff\xd9";

template <typename Thread>
int TestDeviceRestoreRoad::runBehindForm(Thread &thread, RecordingForm &form)
{
    form.watchWorker(&thread);
    thread.start();
    const int result = form.exec();
    thread.wait(120000);
    return result;
}

void TestDeviceRestoreRoad::initTestCase()
{
    m_home.reset(new TestHome);
    QDir(kRoad).removeRecursively();
    QDir().mkpath(kRoad + "/phones");
    QDir().mkpath(kRoad + "/backups");
    qputenv("CHATRESCUE_SIMULATED_PHONES", (kRoad + "/phones").toUtf8());
    QVERIFY(simphones::loadStandIns());
    // The backup root through the remembered file of the data folder.
    writeFile(tempBackupRememberedFile(), QFile::encodeName(kRoad + "/backups"));
}

void TestDeviceRestoreRoad::restoredMessagesReachThePhone()
{
    // An iOS 9 phone: sms.db in WAL mode with a row still in its log, and the
    // picture of its first attachment.
    simphones::PhoneSetup setup;
    setup.uniqueDeviceID = kUdid;
    QVERIFY(simphones::writePhone(kRoad + "/phones", "iphone9", setup));
    const QString phone = kRoad + "/phones/iphone9";
    QFile plist(phone + "/phone.plist");
    QVERIFY(plist.open(QIODevice::ReadOnly));
    QByteArray xml = plist.readAll();
    plist.close();
    xml.replace("<string>7.1.2</string>", "<string>9.3.5</string>");
    writeFile(phone + "/phone.plist", xml);
    const QString mobile = phone + "/fs/var/mobile";
    const QString phoneDb = mobile + "/Library/SMS/sms.db";
    Ios6Fixture::createDatabase(phoneDb, Ios6Fixture::schemaSql(Ios6Fixture::Later) + '\n'
                                             + Ios6Fixture::sampleRowsSql(Ios6Fixture::Later));
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(phoneDb).constData(), &db), SQLITE_OK);
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        QCOMPARE(sqlite3_exec(db,
                              "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                              "INSERT INTO message (ROWID, guid, text, handle_id, service, date, is_from_me) "
                              "VALUES (9, 'M9', 'only in the log', 1, 'SMS', 400000600000000000, 0);"
                              "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 9);",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    }
    QVERIFY(QFileInfo(phoneDb + "-wal").size() > 0);
    writeFile(mobile + "/Library/SMS/Attachments/ab/01/IMG_0001.JPG", kPicture);

    IOSDevice device;
    device.amDevice = attachWrittenPhone("iphone9");
    QVERIFY(device.amDevice);
    device.uniqueDeviceID = kUdid;
    device.productVersion = "9.3.5";
    MessageBoxSink boxes;

    // Device backup.
    QDir root;
    {
        RecordingForm form;
        IOSMobileBackupThread thread(&device, &form);
        root = thread.backupDir();
        QCOMPARE(runBehindForm(thread, form), 1);
    }
    QCOMPARE(root.absolutePath(), kRoad + "/backups/__corvelstane_iosbk_temp");
    const QString backup = root.absoluteFilePath(kUdid);

    // Load and cache it as the connect road does.
    BackupManifest manifest(backup);
    manifest.loadInfo();
    QCOMPARE(manifest.info.productVersion, QString("9.3.5"));
    manifest.load();
    {
        RecordingForm form;
        ITunesCacheSMSThread thread(&manifest, device.cacheDir(), &form);
        QCOMPARE(runBehindForm(thread, form), 1);
    }
    IOS6MessageDb cached(device.cacheDir(), QString(), false);
    MsgDataPtr data;
    cached.chats(data);
    cached.messages(data, 0);
    QStringList guids;
    _MsgChat *chat = nullptr;
    for (const _MsgMessage *m : data->messageList())
        guids << m->guid;
    for (_MsgChat *c : data->chatList()) {
        if (c->guid == "SMS;-;+8613812345678")
            chat = c;
    }
    QVERIFY(guids.contains("M9")); // the row of the log came with the backup
    QVERIFY(chat);

    // Chosen messages with a marker text, one with a new picture, linked to
    // its file beside it as a phone folder may hold it, and one whose
    // picture is missing from its folder.
    MsgMessageList chosen;
    const QString chosenFolder = kRoad + "/chosen";
    const QString picturePath = chosenFolder + "/IMG_9001.JPG";
    writeFile(chosenFolder + "/target-9001.JPG", kNewPicture);
    QFile::remove(picturePath);
    QVERIFY(QFile::link("target-9001.JPG", picturePath));
    for (int i = 0; i < 2; ++i) {
        auto *m = new _MsgMessage;
        m->rowid = m->key = 5000 + i;
        m->guid = QString("MARKER-GUID-%1").arg(i);
        m->text = QString("MARKER-17 message %1").arg(i);
        m->date = Ios6Fixture::sampleDate + 700 + i;
        m->editTraits().service = "SMS";
        m->chat = chat;
        m->handle = chat->handles.isEmpty() ? nullptr : chat->handles.begin().value();
        m->handle_id = m->handle ? m->handle->rowid : 0;
        chat->messages.insert(m->rowid, m);
        data->putMessage(m);
        chosen.append(m);
    }
    {
        auto *a = new _MsgAttachment;
        a->rowid = 9001;
        a->guid = "AT-MARKER-9001";
        a->filename = "~/Library/SMS/Attachments/99/01/IMG_9001.JPG";
        a->mime_type = "image/jpeg";
        a->uti = "public.jpeg";
        a->transfer_name = "IMG_9001.JPG";
        a->localPath = picturePath;
        a->localFolder = chosenFolder;
        chosen.last()->attachments.insert(a->guid, a);
        data->putAttachment(a);
        auto *missing = new _MsgAttachment(*a);
        missing->rowid = 9002;
        missing->guid = "AT-MARKER-9002";
        missing->filename = "~/Library/SMS/Attachments/99/02/IMG_9002.HEIC";
        missing->localPath = chosenFolder + "/IMG_9002.HEIC";
        chosen.first()->attachments.insert(missing->guid, missing);
        data->putAttachment(missing);
    }

    // Merge into the device backup, then restore it into the phone.
    {
        RecordingForm form;
        IOS6RestoreMessagesThread thread(QString(), &chosen, &cached, QDir(backup), &form);
        QCOMPARE(runBehindForm(thread, form), 1);
        QCOMPARE(thread.restoredCount, 2);
        QCOMPARE(thread.attachmentsLeftOut, QStringList{chosenFolder + "/IMG_9002.HEIC (missing)"});
    }
    {
        RecordingForm form;
        IOSMobileRestoreThread thread(&device, root, &form);
        QCOMPARE(runBehindForm(thread, form), 1);
    }
    QVERIFY(boxes.boxes.isEmpty());

    // The phone holds the merged messages and its picture.
    QCOMPARE(queryColumn(phoneDb, "PRAGMA integrity_check"), QStringList{"ok"});
    QCOMPARE(queryColumn(phoneDb, "SELECT text FROM message WHERE text LIKE 'MARKER-17%' ORDER BY text"),
             QStringList({"MARKER-17 message 0", "MARKER-17 message 1"}));
    QCOMPARE(queryColumn(phoneDb, "SELECT count(*) FROM message WHERE guid IN ('M1','M2','M3','M9')"), QStringList{"4"});
    QCOMPARE(readFile(mobile + "/Library/SMS/Attachments/99/01/IMG_9001.JPG"), kNewPicture);
    QCOMPARE(readFile(mobile + "/Library/SMS/Attachments/ab/01/IMG_0001.JPG"), kPicture);

    // A new device backup of the phone holds them too.
    removeDirRecursively(backup);
    {
        RecordingForm form;
        IOSMobileBackupThread thread(&device, &form);
        QCOMPARE(runBehindForm(thread, form), 1);
    }
    const QString stored = backup + '/' + backupFileId("HomeDomain", "Library/SMS/sms.db");
    QCOMPARE(queryColumn(stored, "SELECT count(*) FROM message WHERE text LIKE 'MARKER-17%'"), QStringList{"2"});
    QCOMPARE(queryColumn(stored, "PRAGMA integrity_check"), QStringList{"ok"});
    QCOMPARE(readFile(backup + '/' + backupFileId("MediaDomain", "Library/SMS/Attachments/99/01/IMG_9001.JPG")),
             kNewPicture);
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_MAIN(TestDeviceRestoreRoad)
#include "tst_devicerestoreroad.moc"
