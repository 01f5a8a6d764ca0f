/*
 * Runs the backup tool that backup2tool::toolPath finds against simulated phone folders, and
 * checks the backups and restores it makes. init gives each test function a fresh folder, points
 * CHATRESCUE_SIMULATED_PHONES at its phones folder and picks a new device id. It then fills the
 * phone with an SMS database whose rows sit in its write-ahead log, an attachment, an address
 * book, a photo and a link. Tests run the tool through backup2tool or QProcess and compare
 * phoneFiles before and after. They read backups with BackupManifest and readMbdb, or build
 * damaged ones with BackupWriter.
 */
#include "backup2tool.h"
#include "backupmanifest.h"
#include "backupwriter.h"
#include "devicefiles.h"
#include "mbdbrecord.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <sys/stat.h>

#include <stdexcept>

// The stand-in backup tool on simulated phone folders, run as the program
// runs it: by backup2tool from the common program files folder.
class TestBackupTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void backsUpThePhonesFiles();
    void updatesAnEarlierBackup();
    void encryptsWhenThePhoneAsks();
    void restoresExactlyTheBackup();
    void restoreRefusesBadBackups_data();
    void restoreRefusesBadBackups();
    void failuresSayError_data();
    void failuresSayError();
    void successSaysNothingOfThePhone();
    void pipesDoNotBlock_data();
    void pipesDoNotBlock();

private:
    // Writes a phone folder with the lockdown values and tool switches given.
    void writePhone(const QString &switches = QString(), bool willEncrypt = false);
    QString run(int op); // the error text, empty on success
    QStringList phoneFiles() const;
    // The simulated phone's user folder. Its files are what a backup lists and what a restore
    // writes back.
    QString mobile() const { return m_phone + "/fs/var/mobile"; }
    // This device's backup folder: one folder named by the device id under the root.
    QString deviceDir() const { return m_root + '/' + m_udid; }

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_phone;
    QString m_root;
    QString m_udid;
    // Incremented in init, so each test function gets a different device id.
    int m_count = 0;
};

// Binary content that the backup and restore tests compare byte for byte.
static const char kPicture[] = "\xff\xd8\xff\xe0 picture \xff\xd9";

void TestBackupTool::initTestCase()
{
    // Stops the whole class early, with the tool's path in the message, if the tool is missing or
    // not executable.
    QVERIFY2(QFileInfo(backup2tool::toolPath()).isExecutable(), qPrintable(backup2tool::toolPath()));
}

void TestBackupTool::init()
{
    m_dir.reset(new QTemporaryDir);
    // Set in this process's environment, which the tool inherits when it is started later as a
    // child process.
    qputenv("CHATRESCUE_SIMULATED_PHONES", (m_dir->path() + "/phones").toUtf8());
    m_root = m_dir->path() + "/backup root";
    // The number is padded with zeros to 36 digits after "c0de": the first test gets a
    // 40-character id ending in 1.
    m_udid = QString("c0de%1").arg(++m_count, 36, 10, QChar('0'));
    m_phone = m_dir->path() + "/phones/phone";
    writePhone();
    QDir().mkpath(mobile() + "/Library/SMS");
    // writeWalDatabase leaves both rows in sms.db-wal, so the backup has to bring them into the
    // database it stores.
    writeWalDatabase(mobile() + "/Library/SMS/sms.db", {"first", "second"});
    writeFile(mobile() + "/Library/SMS/Attachments/ab/12/IMG_0001.JPG", kPicture);
    writeFile(mobile() + "/Library/AddressBook/AddressBook.sqlitedb", "book");
    writeFile(mobile() + "/Media/DCIM/100APPLE/IMG_0002.JPG", "photo");
    // A link to the AddressBook folder. The restore test expects it to be gone afterwards.
    QFile::link(mobile() + "/Library/AddressBook", mobile() + "/Library/link");
}

void TestBackupTool::writePhone(const QString &switches, bool willEncrypt)
{
    QDir().mkpath(mobile());
    // A second phone, so the tool has to pick by id.
    writeFile(m_dir->path() + "/phones/other/phone.plist",
              "<plist version=\"1.0\"><dict><key>Lockdown</key><dict><key>General</key><dict>"
              "<key>UniqueDeviceID</key><string>0ther</string></dict></dict></dict></plist>");
    // switches are added after Lockdown as further top-level keys. WillEncrypt is the only backup
    // value written.
    const QString xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>Lockdown</key><dict><key>General</key><dict>"
        "<key>DeviceName</key><string>Anna&apos;s iPhone</string>"
        "<key>ProductType</key><string>iPhone8,1</string>"
        "<key>ProductVersion</key><string>9.3.5</string>"
        "<key>SerialNumber</key><string>F2LQ00000001</string>"
        "<key>UniqueDeviceID</key><string>"
        + m_udid + "</string></dict><key>com.apple.mobile.backup</key><dict><key>WillEncrypt</key>"
        + (willEncrypt ? "<true/>" : "<false/>") + "</dict></dict>" + switches + "</dict></plist>\n";
    // Overwrites the phone.plist written in init, so a test can call writePhone again with
    // switches.
    writeFile(m_phone + "/phone.plist", xml.toUtf8());
}

QString TestBackupTool::run(int op)
{
    backup2tool tool(nullptr, m_udid, QDir(m_root));
    Backup2ToolOptions options;
    options.op = op;
    try {
        tool.run(options);
    } catch (const std::runtime_error &e) {
        // Only runtime_error is caught and turned into text; any other exception fails the test.
        return QString::fromUtf8(e.what());
    }
    return QString();
}

QStringList TestBackupTool::phoneFiles() const
{
    QStringList files;
    // Hidden entries and subfolders are walked. FollowSymlinks is not set, so a link to a folder
    // is listed but not entered.
    QDirIterator it(mobile(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Each entry is its path relative to mobile(), then "/" for a folder, or ":" and at most 8
        // bytes in hex. For example, "photo" gives Media/DCIM/100APPLE/IMG_0002.JPG:70686f746f.
        // Sorting makes the comparison independent of walk order.
        files << path.mid(mobile().size() + 1) + (it.fileInfo().isDir() ? "/" : ":" + readFile(path).toHex().left(16));
    }
    files.sort();
    return files;
}

void TestBackupTool::backsUpThePhonesFiles()
{
    QCOMPARE(run(backup2tool_backup), QString());

    BackupManifest manifest(deviceDir());
    manifest.loadInfo();
    QCOMPARE(manifest.info.udid, m_udid);
    QCOMPARE(manifest.info.productVersion, QString("9.3.5"));
    QCOMPARE(manifest.info.deviceName, QString("Anna's iPhone"));
    QVERIFY(!manifest.info.isEncrypted);
    // Status.plist has to record a finished backup. failuresSayError checks that a failed backup
    // leaves none.
    QVERIFY(readFile(deviceDir() + "/Status.plist").contains("finished"));

    QStringList listed;
    // Each record is listed as domain:path, with "/" for folders. The expected list puts SMS
    // attachments and Media under MediaDomain and the rest under HomeDomain, and contains no link
    // and no sms.db-wal.
    for (const MbdbRecord &r : readMbdb(deviceDir() + "/Manifest.mbdb"))
        listed << r.domain.toString() + ':' + r.path.toString() + (r.isFolder() ? "/" : "");
    listed.sort();
    const QStringList expected = {"HomeDomain:/",
                                  "HomeDomain:Library/",
                                  "HomeDomain:Library/AddressBook/",
                                  "HomeDomain:Library/AddressBook/AddressBook.sqlitedb",
                                  "HomeDomain:Library/SMS/",
                                  "HomeDomain:Library/SMS/sms.db",
                                  "MediaDomain:/",
                                  "MediaDomain:Library/",
                                  "MediaDomain:Library/SMS/",
                                  "MediaDomain:Library/SMS/Attachments/",
                                  "MediaDomain:Library/SMS/Attachments/ab/",
                                  "MediaDomain:Library/SMS/Attachments/ab/12/",
                                  "MediaDomain:Library/SMS/Attachments/ab/12/IMG_0001.JPG",
                                  "MediaDomain:Media/",
                                  "MediaDomain:Media/DCIM/",
                                  "MediaDomain:Media/DCIM/100APPLE/",
                                  "MediaDomain:Media/DCIM/100APPLE/IMG_0002.JPG"};
    QCOMPARE(listed.join("\n"), expected.join("\n"));

    // sms.db is stored with the rows of its write-ahead log checkpointed in.
    const QString sms = deviceDir() + '/' + backupFileId("HomeDomain", "Library/SMS/sms.db");
    // queryColumn reads the stored copy, which is named by its file id and has no -wal file beside
    // it, so both rows must be inside the file itself.
    QCOMPARE(queryColumn(sms, "PRAGMA integrity_check"), QStringList{"ok"});
    QCOMPARE(queryColumn(sms, "SELECT text FROM message ORDER BY ROWID"), QStringList({"first", "second"}));
    QCOMPARE(readFile(deviceDir() + '/' + backupFileId("MediaDomain", "Library/SMS/Attachments/ab/12/IMG_0001.JPG")),
             QByteArray(kPicture));
    // The phone's own files are untouched, its log included.
    QVERIFY(QFileInfo::exists(mobile() + "/Library/SMS/sms.db-wal"));
}

void TestBackupTool::updatesAnEarlierBackup()
{
    QCOMPARE(run(backup2tool_backup), QString());
    // A third row goes into the same database's log. The second backup must then hold all three
    // rows, in order.
    writeWalDatabase(mobile() + "/Library/SMS/sms.db", {"third"});
    QCOMPARE(run(backup2tool_backup), QString());
    const QString sms = deviceDir() + '/' + backupFileId("HomeDomain", "Library/SMS/sms.db");
    QCOMPARE(queryColumn(sms, "SELECT text FROM message ORDER BY ROWID"), QStringList({"first", "second", "third"}));
    QVERIFY(readFile(deviceDir() + "/Status.plist").contains("finished"));
}

void TestBackupTool::encryptsWhenThePhoneAsks()
{
    // The BackupTool switch gives the tool a password, and WillEncrypt true asks it to encrypt.
    writePhone("<key>BackupTool</key><dict><key>Password</key><string>s3cret</string></dict>", true);
    QCOMPARE(run(backup2tool_backup), QString());

    BackupManifest manifest(deviceDir());
    manifest.loadInfo();
    QVERIFY(manifest.info.isEncrypted);
    manifest.load();
    // The manifest must unlock with the switch's password, and the stored attachment must differ
    // from its plain bytes.
    QVERIFY(manifest.unlock("s3cret"));
    const QByteArray stored = readFile(deviceDir() + '/' + backupFileId("MediaDomain", "Library/SMS/Attachments/ab/12/IMG_0001.JPG"));
    QVERIFY(!stored.isEmpty());
    QVERIFY(stored != QByteArray(kPicture));

    // An encrypted backup is never restored.
    const QStringList before = phoneFiles();
    // The restore must fail with a message naming encryption, and the phone's files stay exactly
    // as before.
    QVERIFY(run(backup2tool_restore).contains("encrypted"));
    QCOMPARE(phoneFiles(), before);
}

void TestBackupTool::restoresExactlyTheBackup()
{
    QCOMPARE(run(backup2tool_backup), QString());
    // The backup is what the phone gets back: a file added since goes, a
    // file removed since returns, the log is gone with its rows inside.
    writeFile(mobile() + "/Library/Notes/new.txt", "new");
    QVERIFY(QFile::remove(mobile() + "/Media/DCIM/100APPLE/IMG_0002.JPG"));

    QCOMPARE(run(backup2tool_restore), QString());

    QVERIFY(!QFileInfo::exists(mobile() + "/Library/Notes"));
    QCOMPARE(readFile(mobile() + "/Media/DCIM/100APPLE/IMG_0002.JPG"), QByteArray("photo"));
    QCOMPARE(readFile(mobile() + "/Library/SMS/Attachments/ab/12/IMG_0001.JPG"), QByteArray(kPicture));
    QVERIFY(!QFileInfo::exists(mobile() + "/Library/SMS/sms.db-wal"));
    QVERIFY(!QFileInfo::exists(mobile() + "/Library/link")); // links are not backed up
    // Two rows and no -wal file show that the restored database holds its rows inside the file.
    QCOMPARE(queryColumn(mobile() + "/Library/SMS/sms.db", "SELECT count(*) FROM message"), QStringList{"2"});
    QCOMPARE(queryColumn(mobile() + "/Library/SMS/sms.db", "PRAGMA integrity_check"), QStringList{"ok"});
    QVERIFY(QFileInfo::exists(deviceDir() + "/Manifest.mbdb"));
    // No entry other than mobile may appear under fs/var, such as a leftover work folder from the
    // restore.
    QCOMPARE(QDir(m_phone + "/fs/var").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"mobile"});
}

void TestBackupTool::restoreRefusesBadBackups_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    QTest::newRow("file changed") << "content" << "does not match its record";
    QTest::newRow("size recorded wrong") << "size" << "does not match its record";
    QTest::newRow("file missing") << "missing" << "does not match its record";
    QTest::newRow("path climbs out") << "climb" << "leaves its folder";
    QTest::newRow("absolute path") << "absolute" << "leaves its folder";
    QTest::newRow("no backup") << "nothing" << "no backup";
}

void TestBackupTool::restoreRefusesBadBackups()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    // The backup is built by hand so that each row can damage exactly one entry before write().
    BackupWriter writer(deviceDir());
    writer.setDevice(m_udid, "Phone");
    writer.addFolder("HomeDomain", "");
    writer.addFolder("HomeDomain", "Library");
    writer.addFile("HomeDomain", "Library/good.txt", "good");
    // addFile returns the entry by reference, so the changes below reach the record that write()
    // stores.
    BackupWriter::Entry &bad = writer.addFile("MediaDomain", "Media/bad.txt", "bad");
    // 2 is recorded while "bad" is 3 bytes long.
    if (damage == "size")
        bad.recordedSize = 2;
    if (damage == "missing")
        bad.stored = false;
    // The path climbs above the domain's folder. The checks below confirm that no escape.txt
    // appears in the temporary folder or the phone folder.
    if (damage == "climb")
        bad.path = "Library/../../../escape.txt";
    if (damage == "absolute")
        bad.path = m_dir->path() + "/escape.txt";
    // The "nothing" row never calls write(), so no backup exists at all.
    if (damage != "nothing")
        writer.write();
    // The stored file is replaced after write(), so its content no longer matches its record.
    if (damage == "content")
        writeFile(deviceDir() + '/' + BackupWriter::fileId("MediaDomain", "Media/bad.txt"), "BAD");
    const QStringList before = phoneFiles();

    const QString text = run(backup2tool_restore);

    QVERIFY2(text.contains(error), qPrintable(text));
    // Even good.txt is not restored, so the tool must refuse the whole backup before it writes to
    // the phone.
    QCOMPARE(phoneFiles(), before);
    QVERIFY(!QFileInfo::exists(m_dir->path() + "/escape.txt"));
    QVERIFY(!QFileInfo::exists(m_phone + "/escape.txt"));
    QCOMPARE(QDir(m_phone + "/fs/var").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"mobile"});
}

void TestBackupTool::failuresSayError_data()
{
    QTest::addColumn<QString>("switches");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("error");
    // The switch makes the tool fail for the given reason. Its standard error line "ERROR: device
    // locked" and newline, plus the runner's separating newline and empty standard output, give
    // the expected text.
    QTest::newRow("configured backup failure")
        << "<key>BackupTool</key><dict><key>BackupFailure</key><string>device locked</string></dict>"
        << int(backup2tool_backup) << "ERROR: device locked\n\n";
    QTest::newRow("configured restore failure")
        << "<key>BackupTool</key><dict><key>RestoreFailure</key><string>Find My iPhone must be disabled</string>"
           "</dict>"
        << int(backup2tool_restore) << "ERROR: Find My iPhone must be disabled\n\n";
}

void TestBackupTool::failuresSayError()
{
    QFETCH(QString, switches);
    QFETCH(int, op);
    QFETCH(QString, error);
    // A successful backup comes first. It gives the restore row a backup to keep, and gives the
    // backup row a Status.plist that the failure must remove.
    QCOMPARE(run(backup2tool_backup), QString());
    const QByteArray status = readFile(deviceDir() + "/Status.plist");
    // Rewrites phone.plist with the failure switch but the same device id, so only the switch
    // differs.
    writePhone(switches);
    const QStringList before = phoneFiles();

    QCOMPARE(run(op), error);

    QCOMPARE(phoneFiles(), before);
    // A failed backup leaves no finished state behind; a failed restore keeps the backup.
    QCOMPARE(QFileInfo::exists(deviceDir() + "/Status.plist"), op == backup2tool_restore);
}

void TestBackupTool::successSaysNothingOfThePhone()
{
    const QString tool = backup2tool::toolPath();
    // The command line the runner builds for a backup, run directly to see the raw streams. On
    // success only "Backup finished." and a newline appear on standard output.
    const QStringList usage{"-u", m_udid, "--backup", "--target", m_udid, "--root", m_root};
    QProcess process;
    process.start(tool, usage);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.readAllStandardOutput(), QByteArray("Backup finished.\n"));

    // The four bad command lines are an unknown device id, a target that climbs out of the root, a
    // missing target and root, and --restore where -u belongs. Each must print "error" on standard
    // error and nothing on standard output.
    const QList<QStringList> wrong = {
        {"-u", "unknown", "--backup", "--target", "unknown", "--root", m_root},
        {"-u", m_udid, "--backup", "--target", "../up", "--root", m_root},
        {"-u", m_udid, "--backup"},
        {"--restore", m_udid, "--restore", "--target", m_udid, "--root", m_root, "--source", m_udid},
    };
    for (const QStringList &args : wrong) {
        // One QProcess is reused; each start follows the previous run's finish.
        process.start(tool, args);
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.readAllStandardError().toLower().contains("error"), qPrintable(args.join(' ')));
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }
    // "../up" under the root would name m_dir/up, so its absence shows the climbing target was
    // refused.
    QVERIFY(!QFileInfo::exists(m_dir->path() + "/up"));
}

void TestBackupTool::pipesDoNotBlock_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("pipe"); // in the backup folder
    QTest::newRow("backup over a pipe at Manifest.mbdb") << "--backup" << "Manifest.mbdb";
    QTest::newRow("restore from a pipe at Manifest.mbdb") << "--restore" << "Manifest.mbdb";
    QTest::newRow("restore from a pipe at Manifest.plist") << "--restore" << "Manifest.plist";
}

// A pipe planted in the backup folder in place of a file the tool writes or
// reads would hold the tool in open() until another process came: it is
// refused at once, with "error", and left as it is.
void TestBackupTool::pipesDoNotBlock()
{
    QFETCH(QString, operation);
    QFETCH(QString, pipe);
    QCOMPARE(run(backup2tool_backup), QString());
    const QString planted = deviceDir() + '/' + pipe;
    // The backup's real file is removed first, because mkfifo fails on a path that already exists.
    QVERIFY(QFile::remove(planted));
    QCOMPARE(::mkfifo(QFile::encodeName(planted).constData(), 0600), 0);
    const QStringList before = phoneFiles();

    QStringList args{"-u", m_udid, operation, "--target", m_udid, "--root", m_root};
    // A restore also needs --source, as in the runner's own command line.
    if (operation == "--restore")
        args << "--source" << m_udid;
    QProcess process;
    process.start(backup2tool::toolPath(), args);
    // waitForFinished gives up after 60 s. The tool is then killed, so no blocked process outlives
    // the test, before the failure is reported.
    const bool ended = process.waitForFinished(60000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(ended, "the tool waits on the pipe");
    QVERIFY2(process.readAllStandardError().toLower().contains("error"), qPrintable(pipe));
    QCOMPARE(phoneFiles(), before);
    struct stat info;
    // lstat does not follow links, so this confirms the pipe itself is still there and still a
    // FIFO.
    QVERIFY(::lstat(QFile::encodeName(planted).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
}

QTEST_GUILESS_MAIN(TestBackupTool)
#include "tst_backuptool.moc"
