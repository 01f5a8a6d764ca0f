/*
 * Runs full backups and restores of simulated phones through IOSMobileBackupThread and
 * IOSMobileRestoreThread, each watched by a RecordingForm whose exec() result (1 on success, 0 on
 * failure) the helpers return. The tests then check the backup folder's contents, the phone's
 * files afterwards, and the message boxes that MessageBoxSink catches. initTestCase points the
 * simulated phones at a temporary folder and writes the remembered backup root, so tempBackupDir()
 * resolves beneath it. init empties that root before each test. Each makePhone call writes a new
 * phone, and m_phoneFolder names the latest one.
 */
#include "backupmanifest.h"
#include "datafolder.h"
#include "devicebackup.h"
#include "devicefiles.h"
#include "devicetestkit.h"
#include "iosdevice.h"
#include "iosmobilebackupthread.h"
#include "iosmobilerestorethread.h"
#include "mbdbrecord.h"
#include "messagebox.h"
#include "simphones.h"
#include "testenv.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

// Device backups and restores of simulated phones through the stand-in
// backup tool, behind progress forms.
class TestDeviceBackupThreads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void backsThePhoneUp();
    void reusesOrRemovesALeftover_data();
    void reusesOrRemovesALeftover();
    void failedBackupRemovesItsFolder();
    void encryptedWhenThePhoneAsks();
    void restoresTheBackup();
    void restoreFailures_data();
    void restoreFailures();
    void relaysTheToolsProgress();
    void refusesAnIdThatCannotNameAFolder();

private:
    IOSDevice makePhone(const QString &switches = QString());
    int backup(IOSDevice &device, QDir *root = nullptr);
    int restore(IOSDevice &device, const QDir &root);
    QStringList phoneFiles() const;

    QScopedPointer<TestHome> m_home;
    QScopedPointer<QTemporaryDir> m_dir;
    // Folder holding every written phone, exported through CHATRESCUE_SIMULATED_PHONES.
    QString m_phones;
    QString m_phoneFolder;
    // Increased by each makePhone call, so every phone gets its own id and folder.
    int m_count = 0;
};

static const char kPicture[] = "\xff\xd8\xff\xe0 picture bytes \xff\xd9";

void TestDeviceBackupThreads::initTestCase()
{
    m_home.reset(new TestHome);
    m_dir.reset(new QTemporaryDir);
    m_phones = m_dir->path() + "/phones";
    QDir().mkpath(m_phones);
    // Set before simphones::loadStandIns, which must succeed for any test here to run.
    qputenv("CHATRESCUE_SIMULATED_PHONES", m_phones.toUtf8());
    QVERIFY(simphones::loadStandIns());
    // The backup root through the remembered file of the data folder.
    QFile remembered(tempBackupRememberedFile());
    QVERIFY(remembered.open(QIODevice::WriteOnly));
    // Remembering a root under the temporary folder keeps every backup out of real volumes.
    remembered.write(QFile::encodeName(m_dir->path() + "/backups"));
}

void TestDeviceBackupThreads::init()
{
    // Removes the previous test's backups, which would otherwise be found as reusable leftovers.
    removeDirRecursively(tempBackupDir().absolutePath());
}

IOSDevice TestDeviceBackupThreads::makePhone(const QString &switches)
{
    simphones::PhoneSetup setup;
    // "ba" plus the count padded to 38 digits gives a 40-character id; count 1 gives "ba", 37
    // zeros and "1".
    setup.uniqueDeviceID = QString("ba%1").arg(++m_count, 38, 10, QChar('0'));
    const QString name = QString("phone%1").arg(m_count);
    m_phoneFolder = m_phones + '/' + name;
    simphones::writePhone(m_phones, name, setup);
    const QString mobile = m_phoneFolder + "/fs/var/mobile";
    // The rows go through a write-ahead log; the backup is later expected to hold them in the
    // stored database itself.
    writeWalDatabase(mobile + "/Library/SMS/sms.db", {"row 1", "row 2", "row 3"});
    QDir().mkpath(mobile + "/Library/SMS/Attachments/ab/12");
    QFile picture(mobile + "/Library/SMS/Attachments/ab/12/IMG_0001.JPG");
    picture.open(QIODevice::WriteOnly);
    picture.write(kPicture);
    picture.close();
    QDir().mkpath(mobile + "/Media/DCIM");
    if (!switches.isEmpty())
        addPhoneSwitches(m_phoneFolder, switches);
    IOSDevice device;
    device.amDevice = attachWrittenPhone(name);
    device.uniqueDeviceID = setup.uniqueDeviceID;
    // The version that the reuse checks compare against.
    device.productVersion = "7.1.2";
    return device;
}

int TestDeviceBackupThreads::backup(IOSDevice &device, QDir *root)
{
    RecordingForm form;
    IOSMobileBackupThread thread(&device, &form);
    // The backup directory is read before the thread starts, so callers get it even when the run
    // fails.
    if (root)
        *root = thread.backupDir();
    form.watchWorker(&thread);
    thread.start();
    const int result = form.exec();
    // exec() returns when the form closes; the wait of up to 120 s lets the thread finish before
    // it is destroyed.
    thread.wait(120000);
    return result;
}

int TestDeviceBackupThreads::restore(IOSDevice &device, const QDir &root)
{
    RecordingForm form;
    IOSMobileRestoreThread thread(&device, root, &form);
    form.watchWorker(&thread);
    thread.start();
    const int result = form.exec();
    thread.wait(120000);
    return result;
}

QStringList TestDeviceBackupThreads::phoneFiles() const
{
    const QString mobile = m_phoneFolder + "/fs/var/mobile";
    QStringList files;
    QDirIterator it(mobile, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(mobile.size() + 1);
    files.sort();
    return files;
}

void TestDeviceBackupThreads::backsThePhoneUp()
{
    IOSDevice device = makePhone();
    MessageBoxSink boxes;
    QDir root;
    QCOMPARE(backup(device, &root), 1);
    QVERIFY(boxes.boxes.isEmpty());
    // The remembered root with the fixed folder name appended.
    QCOMPARE(root.absolutePath(), m_dir->path() + "/backups/__corvelstane_iosbk_temp");

    const QDir folder(root.filePath(device.uniqueDeviceID));
    // A fresh backup must already meet every reuse rule for the phone's version.
    QVERIFY(isReusableDeviceBackup(folder, "7.1.2"));
    const MbdbManifest records = readMbdb(folder.filePath("Manifest.mbdb"));
    QStringList listed;
    for (const MbdbRecord &r : records)
        listed << r.domain.toString() + ':' + r.path.toString();
    listed.sort();
    for (const char *expected :
         {"HomeDomain:", "MediaDomain:", "HomeDomain:Library/SMS/sms.db", "HomeDomain:Library/SMS",
          "MediaDomain:Library/SMS/Attachments/ab/12/IMG_0001.JPG", "MediaDomain:Library/SMS/Attachments",
          "MediaDomain:Media/DCIM"})
        QVERIFY2(listed.contains(expected), qPrintable(expected));
    // The write-ahead side files of sms.db must not be listed.
    QVERIFY(listed.filter("-wal").isEmpty());
    QVERIFY(listed.filter("-shm").isEmpty());

    // The stored sms.db holds the rows of the phone's write-ahead log.
    const QString stored = folder.filePath(backupFileId("HomeDomain", "Library/SMS/sms.db"));
    QCOMPARE(queryColumn(stored, "PRAGMA integrity_check"), QStringList{"ok"});
    QCOMPARE(queryColumn(stored, "SELECT text FROM message ORDER BY ROWID"),
             QStringList({"row 1", "row 2", "row 3"}));
    QFile picture(folder.filePath(backupFileId("MediaDomain", "Library/SMS/Attachments/ab/12/IMG_0001.JPG")));
    QVERIFY(picture.open(QIODevice::ReadOnly));
    QCOMPARE(picture.readAll(), QByteArray(kPicture));
}

void TestDeviceBackupThreads::reusesOrRemovesALeftover_data()
{
    QTest::addColumn<QString>("phoneVersion"); // at the second backup
    QTest::addColumn<bool>("firstFinished");
    QTest::addColumn<bool>("kept");
    QTest::newRow("same phone, same version") << "7.1.2" << true << true;
    QTest::newRow("phone updated") << "8.0" << true << false;
    QTest::newRow("first backup cancelled") << "7.1.2" << false << false;
}

void TestDeviceBackupThreads::reusesOrRemovesALeftover()
{
    QFETCH(QString, phoneVersion);
    QFETCH(bool, firstFinished);
    QFETCH(bool, kept);
    IOSDevice device = makePhone();
    MessageBoxSink boxes;
    QDir root;
    QCOMPARE(backup(device, &root), 1);
    const QDir folder(root.filePath(device.uniqueDeviceID));
    // The marker survives the second backup only if the leftover folder is reused rather than
    // removed.
    QFile marker(folder.filePath("leftover-marker"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    if (!firstFinished)
        QVERIFY(QFile::remove(folder.filePath("Status.plist")));

    device.productVersion = phoneVersion;
    QCOMPARE(backup(device), 1);

    QCOMPARE(QFileInfo::exists(marker.fileName()), kept);
    // Whether reused or redone, the backup ends finished.
    QVERIFY(QFileInfo::exists(folder.filePath("Status.plist")));
    QVERIFY(boxes.boxes.isEmpty());
}

void TestDeviceBackupThreads::failedBackupRemovesItsFolder()
{
    IOSDevice device = makePhone("<key>BackupTool</key><dict><key>BackupFailure</key>"
                                 "<string>the &lt;phone&gt; went away</string></dict>");
    const QDir folder(tempBackupDir().filePath(device.uniqueDeviceID));
    // The folder exists before the run, and the failed backup must still remove it.
    QDir().mkpath(folder.path());
    MessageBoxSink boxes;

    QCOMPARE(backup(device), 0);

    QVERIFY(!QFileInfo::exists(folder.path()));
    QCOMPARE(boxes.boxes.size(), 1);
    // The tool's text is escaped and followed by the note, matching backupErrorText.
    QVERIFY2(boxes.boxes.first().text.contains("ERROR: the &lt;phone&gt; went away\n\n<br/><br/>Note: You can "
                                               "restart your device to try again."),
             qPrintable(boxes.boxes.first().text));
}

void TestDeviceBackupThreads::encryptedWhenThePhoneAsks()
{
    IOSDevice device = makePhone("<key>BackupTool</key><dict><key>Password</key><string>p4ss word</string></dict>");
    // WillEncrypt on: rewrite the phone with it.
    QFile file(m_phoneFolder + "/phone.plist");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray xml = file.readAll();
    file.close();
    // Turns on encryption in the phone's own description, so the tool encrypts with the password
    // from the switches.
    xml.replace("<key>WillEncrypt</key><false/>", "<key>WillEncrypt</key><true/>");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml);
    file.close();
    MessageBoxSink boxes;
    QDir root;
    QCOMPARE(backup(device, &root), 1);

    BackupManifest manifest(root.filePath(device.uniqueDeviceID));
    manifest.loadInfo();
    QVERIFY(manifest.info.isEncrypted);
    // A wrong password must not unlock the manifest.
    QVERIFY(!manifest.unlock("wrong"));
    QVERIFY(manifest.unlock("p4ss word"));

    // Such a backup is never restored.
    QCOMPARE(restore(device, root), 0);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.boxes.first().text.contains("encrypted"));
}

void TestDeviceBackupThreads::restoresTheBackup()
{
    IOSDevice device = makePhone();
    MessageBoxSink boxes;
    QDir root;
    QCOMPARE(backup(device, &root), 1);
    const QStringList backedUp = phoneFiles();
    // The phone changes after its backup; the restore brings it back.
    const QString mobile = m_phoneFolder + "/fs/var/mobile";
    QVERIFY(QFile::remove(mobile + "/Library/SMS/Attachments/ab/12/IMG_0001.JPG"));
    QFile extra(mobile + "/Library/extra.txt");
    QVERIFY(extra.open(QIODevice::WriteOnly));
    extra.close();

    QCOMPARE(restore(device, root), 1);

    QVERIFY(boxes.boxes.isEmpty());
    QStringList expected = backedUp;
    // After the restore, sms.db comes back without its -wal and -shm files, because the backup
    // stored the merged database.
    expected.removeAll("Library/SMS/sms.db-wal");
    expected.removeAll("Library/SMS/sms.db-shm");
    QCOMPARE(phoneFiles(), expected);
    // All three rows are readable from the restored database alone.
    QCOMPARE(queryColumn(mobile + "/Library/SMS/sms.db", "SELECT count(*) FROM message"), QStringList{"3"});
    QVERIFY(QFileInfo::exists(root.filePath(device.uniqueDeviceID + "/Manifest.mbdb"))); // the backup stays
}

void TestDeviceBackupThreads::restoreFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Find My iPhone") << "Find My iPhone must be disabled" << "disable \"Find my iPhone\" first";
    QTest::newRow("phone full") << "Insufficient free disk space on device to restore (1 bytes of 3435973837)"
                                << "3 GB free disk space on your device is required restore data.";
    QTest::newRow("other") << "stopped <here>" << "stopped &lt;here&gt;\n\n<br/><br/>Note:";
}

void TestDeviceBackupThreads::restoreFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, shown);
    IOSDevice device = makePhone(QString("<key>BackupTool</key><dict><key>RestoreFailure</key><string>%1</string>"
                                         "</dict>")
                                     .arg(failure.toHtmlEscaped()));
    MessageBoxSink boxes;
    QDir root;
    QCOMPARE(backup(device, &root), 1);
    const QStringList before = phoneFiles();

    QCOMPARE(restore(device, root), 0);

    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.boxes.first().text.contains(shown), qPrintable(boxes.boxes.first().text));
    // A failed restore leaves the phone's files as they were.
    QCOMPARE(phoneFiles(), before);
    // The backup stays reusable after a failed restore.
    QVERIFY(isReusableDeviceBackup(QDir(root.filePath(device.uniqueDeviceID)), "7.1.2"));
}

void TestDeviceBackupThreads::relaysTheToolsProgress()
{
    IOSDevice device;
    device.uniqueDeviceID = "feed";
    RecordingForm form;
    IOSMobileBackupThread backupThread(&device, &form);
    // Neither thread is started; the calls are made directly on them.
    backupThread.backupUpdate(57.9, QString(), "12 seconds passed");
    IOSMobileRestoreThread restoreThread(&device, QDir(m_dir->path()), &form);
    restoreThread.backupUpdate(99, QString(), "1 seconds passed");
    // Lets any queued report reach the form before the reports are counted.
    QCoreApplication::processEvents();
    QCOMPARE(form.reports.size(), 2);
    // 57.9 is reported as 57, and the third argument is not passed on as status or text.
    QCOMPARE(form.reports[0].progress, 57);
    QCOMPARE(form.reports[0].status, QString());
    QCOMPARE(form.reports[0].text, QString());
    QCOMPARE(form.reports[1].progress, 99);
}

void TestDeviceBackupThreads::refusesAnIdThatCannotNameAFolder()
{
    IOSDevice device = makePhone();
    // ".." would name the root's parent if used as a folder name.
    device.uniqueDeviceID = "..";
    const QString root = tempBackupDir().absolutePath();
    QDir().mkpath(root);
    const QString sentinel = root + "/keep.txt";
    // A file in the root that must survive both refused runs.
    QFile(sentinel).open(QIODevice::WriteOnly);
    MessageBoxSink boxes;

    QCOMPARE(backup(device), 0);
    QCOMPARE(restore(device, QDir(root)), 0);

    // One message for the refused backup and one for the refused restore.
    QCOMPARE(boxes.boxes.size(), 2);
    QVERIFY(QFileInfo::exists(sentinel));
}

// The full test main, since the tests run forms.
QTEST_MAIN(TestDeviceBackupThreads)
#include "tst_devicebackupthreads.moc"
