/*
 * Checks how the temporary device backup root is chosen, remembered and removed, when a leftover
 * per-device backup folder may be reused, and which texts failed backup and restore runs show.
 * Volume listing and free-space queries are replaced through the os overrides that each test sets
 * and cleanup clears. init also deletes the remembered-path file, so every call to tempBackupDir()
 * in a test decides afresh. The home from initTestCase lasts for the whole case, while the folder
 * holding the test volumes is recreated for each test.
 */
#include "datafolder.h"
#include "devicebackup.h"
#include "plistnode.h"
#include "testenv.h"
#include "volumes.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The temporary backup root with injected volumes and remembered files, the
// reuse test of a leftover device backup, and the texts of failed runs.
class TestDeviceBackup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void choosesTheFreestWritableFolder_data();
    void choosesTheFreestWritableFolder();
    void remembersAbsolutePathsOnly_data();
    void remembersAbsolutePathsOnly();
    void writeTestLeavesNothingBehind();
    void removeTempBackupDir();
    void reusesOnlyAFinishedBackupOfTheSameVersion_data();
    void reusesOnlyAFinishedBackupOfTheSameVersion();
    void refusesPlistsThatAreNotFiles_data();
    void refusesPlistsThatAreNotFiles();
    void restoreTexts_data();
    void restoreTexts();
    void backupTextEscapesTheTool();

private:
    void writeRemembered(const QByteArray &bytes);
    QByteArray readRemembered();

    // Created once in initTestCase and kept for every test.
    QScopedPointer<TestHome> m_home;
    // Replaced in init, so each test gets an empty folder for its volumes, and the previous folder
    // goes with its QTemporaryDir.
    QScopedPointer<QTemporaryDir> m_volumes;
};

// Appended to any failure text that matches no known case, after the tool's text has been
// HTML-escaped.
static const char kNote[] = "<br/><br/>Note: You can restart your device to try again.";

void TestDeviceBackup::initTestCase()
{
    m_home.reset(new TestHome);
}

void TestDeviceBackup::init()
{
    m_volumes.reset(new QTemporaryDir);
    // Without this, a path remembered by an earlier test would be reused, and the choice among the
    // injected volumes would never run.
    QFile::remove(tempBackupRememberedFile());
}

void TestDeviceBackup::cleanup()
{
    // Empty overrides and the unset guide variable keep one test's fakes out of the next.
    os::setWritableLocalVolumesOverride({});
    os::setVolumeFreeBytesOverride({});
    qunsetenv("CHATRESCUE_GUIDE_URL");
}

void TestDeviceBackup::writeRemembered(const QByteArray &bytes)
{
    QFile file(tempBackupRememberedFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray TestDeviceBackup::readRemembered()
{
    QFile file(tempBackupRememberedFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// A volume list of folders "v1", "v2", ... (a name starting "file" is a plain
// file, where no test folder can be made) and the data folder "data", each
// with its free bytes (-1: the query fails).
using FreeBytes = QList<QPair<QString, qint64>>;
// Registers the list type so the data table can carry it through QFETCH.
Q_DECLARE_METATYPE(FreeBytes)

void TestDeviceBackup::choosesTheFreestWritableFolder_data()
{
    QTest::addColumn<FreeBytes>("candidates");
    QTest::addColumn<QString>("chosen");

    QTest::newRow("most free wins") << FreeBytes{{"data", 10}, {"v1", 30}, {"v2", 20}} << "v1";
    QTest::newRow("equal: the first wins") << FreeBytes{{"data", 10}, {"v1", 30}, {"v2", 30}} << "v1";
    QTest::newRow("the data folder comes first") << FreeBytes{{"data", 30}, {"v1", 30}} << "data";
    QTest::newRow("refusing volume never chosen") << FreeBytes{{"data", 10}, {"file1", 1000}} << "data";
    QTest::newRow("failed query counts as 0") << FreeBytes{{"data", 10}, {"v1", -1}} << "data";
    QTest::newRow("nothing free: the data folder") << FreeBytes{{"data", 0}, {"v1", -1}, {"v2", 0}} << "data";
    QTest::newRow("no volumes") << FreeBytes{{"data", 5}} << "data";
}

void TestDeviceBackup::choosesTheFreestWritableFolder()
{
    QFETCH(FreeBytes, candidates);
    QFETCH(QString, chosen);
    QHash<QString, qint64> free;
    QStringList volumes;
    QString chosenPath;
    for (const auto &c : candidates) {
        // The "data" candidate is the data folder itself and is never put in the volume list,
        // which holds only the "v" and "file" entries in row order.
        QString path = appDataDir().absolutePath();
        if (c.first != "data") {
            path = m_volumes->path() + '/' + c.first;
            // A plain file at the volume path makes the probe folder impossible, so the row with
            // "file1" loses despite its 1000 free bytes.
            if (c.first.startsWith("file")) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
            } else {
                QDir().mkpath(path);
            }
            volumes << path;
        }
        free.insert(path, c.second);
        if (c.first == chosen)
            chosenPath = path;
    }
    os::setWritableLocalVolumesOverride([volumes] { return volumes; });
    // A path missing from the table reads as -1, the same as a failed query.
    os::setVolumeFreeBytesOverride([free](const QString &path) { return free.value(path, -1); });

    // Row "most free wins": data 10, v1 30, v2 20 picks v1. On a tie the earlier candidate wins,
    // and the data folder is weighed before any volume, so data 30 beats v1 30.
    QCOMPARE(tempBackupDir().absolutePath(), chosenPath + "/__corvelstane_iosbk_temp");
    // The remembered file holds the chosen folder's path in UTF-8 and nothing else.
    QCOMPARE(readRemembered(), chosenPath.toUtf8());
    // Choosing only probes writability; the root folder is created later, by whoever uses it.
    QVERIFY(!QFileInfo::exists(chosenPath + "/__corvelstane_iosbk_temp")); // nothing made yet
}

void TestDeviceBackup::remembersAbsolutePathsOnly_data()
{
    QTest::addColumn<QByteArray>("remembered");
    QTest::addColumn<bool>("kept");
    QTest::newRow("absolute path") << QByteArray("/srv/backups") << true;
    // A doubled or trailing slash still counts as absolute, and the bytes are kept as written.
    QTest::newRow("absolute path, not cleaned") << QByteArray("/srv//backups/") << true;
    QTest::newRow("drive letter") << QByteArray("c:/") << false;
    QTest::newRow("relative path") << QByteArray("backups") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // The sized constructor keeps all six bytes, so a NUL sits inside the path.
    QTest::newRow("NUL inside") << QByteArray("/srv\0x", 6) << false;
}

void TestDeviceBackup::remembersAbsolutePathsOnly()
{
    QFETCH(QByteArray, remembered);
    QFETCH(bool, kept);
    const QString volume = m_volumes->path() + "/v1";
    QDir().mkpath(volume);
    os::setWritableLocalVolumesOverride([volume] { return QStringList{volume}; });
    // Only v1 reports real free space, so any remembered value that is refused falls back to v1.
    os::setVolumeFreeBytesOverride([volume](const QString &path) { return path == volume ? 100 : 1; });
    writeRemembered(remembered);

    const QString root = tempBackupDir().absolutePath();

    if (kept) {
        // An accepted remembered path gets the fixed folder name appended and is used as stored.
        QCOMPARE(root, "/srv/backups/__corvelstane_iosbk_temp");
        QCOMPARE(readRemembered(), remembered); // not rewritten
    } else {
        QCOMPARE(root, volume + "/__corvelstane_iosbk_temp");
        QCOMPARE(readRemembered(), volume.toUtf8());
    }
}

void TestDeviceBackup::writeTestLeavesNothingBehind()
{
    // An empty volume must stay: the probe folder goes, not its empty parent.
    const QString empty = m_volumes->path() + "/empty";
    QDir().mkpath(empty);
    os::setWritableLocalVolumesOverride([empty] { return QStringList{empty}; });
    os::setVolumeFreeBytesOverride([empty](const QString &path) { return path == empty ? 100 : 1; });
    // Snapshot of the data folder, so anything the writability probe leaves there would show as a
    // difference.
    const QStringList dataBefore = appDataDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QCOMPARE(tempBackupDir().absolutePath(), empty + "/__corvelstane_iosbk_temp");

    QVERIFY(QFileInfo(empty).isDir());
    // Hidden entries are listed too, so a leftover dot-file from the probe would also fail the
    // check.
    QCOMPARE(QDir(empty).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QStringList dataAfter = appDataDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The remembered-path file is the one entry that choosing the root may add to the data folder.
    dataAfter.removeAll("__corvelstane_iosbk_temp.path");
    QCOMPARE(dataAfter, dataBefore);
}

void TestDeviceBackup::removeTempBackupDir()
{
    const QString volume = m_volumes->path() + "/v1";
    // A folder outside the root that must survive removal, even though a link inside the root
    // points at it.
    const QString sentinel = m_volumes->path() + "/outside";
    QDir().mkpath(sentinel);
    QFile(sentinel + "/keep.txt").open(QIODevice::WriteOnly);
    // v1 is remembered but not created; the mkpath of the root below creates it.
    writeRemembered(volume.toUtf8());
    const QString root = tempBackupDir().absolutePath();
    QDir().mkpath(root + "/udid-1/.hidden");
    QFile(root + "/udid-1/Manifest.mbdb").open(QIODevice::WriteOnly);
    // Removal must delete this link without following it into the sentinel folder.
    QVERIFY(QFile::link(sentinel, root + "/udid-1/link"));

    ::removeTempBackupDir();

    QVERIFY(!QFileInfo::exists(root));
    // Only the root goes; the volume that held it stays.
    QVERIFY(QFileInfo(volume).isDir());
    // Removing the root also forgets the remembered path.
    QVERIFY(!QFileInfo::exists(tempBackupRememberedFile()));
    QVERIFY(QFileInfo::exists(sentinel + "/keep.txt"));
}

// Files of a leftover device backup, in the shapes real backups have.
static QByteArray statusPlist(const QString &state, bool binary)
{
    // Builds a Status.plist; a null state leaves out the SnapshotState key entirely, which differs
    // from an empty value.
    PlistNode root = PlistNode::newDict();
    root.dictSet("BackupState", PlistNode(QString("new")));
    root.dictSet("Date", PlistNode(QDateTime::fromSecsSinceEpoch(1450000000, Qt::UTC)));
    root.dictSet("IsFullBackup", PlistNode(false));
    if (!state.isNull())
        root.dictSet("SnapshotState", PlistNode(state));
    root.dictSet("UUID", PlistNode(QString("8A1D3B77-4C2E-4F0A-9E51-0C6F1A2B3C4D")));
    root.dictSet("Version", PlistNode(QString("2.4")));
    // The binary flag lets the rows cover both encodings of the same content.
    return binary ? root.toBinary() : root.toXml().toUtf8();
}

static QByteArray manifestPlist(const QString &version, bool binary)
{
    // Builds a Manifest.plist; a null version leaves ProductVersion out of the Lockdown
    // dictionary.
    PlistNode lockdown = PlistNode::newDict();
    lockdown.dictSet("BuildVersion", PlistNode(QString("13G36")));
    lockdown.dictSet("DeviceName", PlistNode(QString("Phone")));
    lockdown.dictSet("ProductType", PlistNode(QString("iPhone7,2")));
    if (!version.isNull())
        lockdown.dictSet("ProductVersion", PlistNode(version));
    lockdown.dictSet("UniqueDeviceID", PlistNode(QString("0123456789abcdef0123456789abcdef01234567")));
    PlistNode root = PlistNode::newDict();
    root.dictSet("BackupKeyBag", PlistNode(QByteArray(64, 'k')));
    root.dictSet("IsEncrypted", PlistNode(false));
    root.dictSet("Lockdown", lockdown);
    root.dictSet("Version", PlistNode(QString("10.0")));
    root.dictSet("WasPasscodeSet", PlistNode(true));
    return binary ? root.toBinary() : root.toXml().toUtf8();
}

void TestDeviceBackup::reusesOnlyAFinishedBackupOfTheSameVersion_data()
{
    QTest::addColumn<QByteArray>("status");   // "<none>": no file
    QTest::addColumn<QByteArray>("manifest"); // "<none>": no file
    QTest::addColumn<bool>("mbdb");
    QTest::addColumn<bool>("reusable");

    const QByteArray none("<none>");
    QTest::newRow("finished, same version") << statusPlist("finished", false) << manifestPlist("9.3.5", false) << true
                                            << true;
    QTest::newRow("binary property lists") << statusPlist("finished", true) << manifestPlist("9.3.5", true) << true
                                           << true;
    QTest::newRow("phone updated since") << statusPlist("finished", false) << manifestPlist("9.3.2", false) << true
                                         << false;
    // The state is matched case-sensitively, so "Finished" is not reusable.
    QTest::newRow("state differs in case") << statusPlist("Finished", false) << manifestPlist("9.3.5", false) << true
                                           << false;
    QTest::newRow("backup not finished") << statusPlist("new", false) << manifestPlist("9.3.5", false) << true
                                         << false;
    QTest::newRow("no snapshot state") << statusPlist(QString(), false) << manifestPlist("9.3.5", false) << true
                                       << false;
    QTest::newRow("no product version") << statusPlist("finished", false) << manifestPlist(QString(), false) << true
                                        << false;
    QTest::newRow("no Manifest.mbdb") << statusPlist("finished", false) << manifestPlist("9.3.5", false) << false
                                      << false;
    QTest::newRow("no Status.plist") << none << manifestPlist("9.3.5", false) << true << false;
    QTest::newRow("no Manifest.plist") << statusPlist("finished", false) << none << true << false;
    QTest::newRow("empty Status.plist") << QByteArray() << manifestPlist("9.3.5", false) << true << false;
    // Cutting the encoded list at 120 bytes, or the binary one at 60 below, leaves it unparsable.
    QTest::newRow("malformed Status.plist") << statusPlist("finished", false).left(120)
                                            << manifestPlist("9.3.5", false) << true << false;
    QTest::newRow("malformed binary Manifest.plist") << statusPlist("finished", true)
                                                     << manifestPlist("9.3.5", true).left(60) << true << false;
}

void TestDeviceBackup::reusesOnlyAFinishedBackupOfTheSameVersion()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, manifest);
    QFETCH(bool, mbdb);
    QFETCH(bool, reusable);
    const QDir device(m_volumes->path() + "/udid");
    QVERIFY(QDir().mkpath(device.path()));
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        if (bytes == "<none>")
            return;
        QFile file(device.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("Status.plist", status);
    write("Manifest.plist", manifest);
    if (mbdb)
        write("Manifest.mbdb", QByteArray("mbdb\x05\x00", 6));

    // Reuse needs a finished state, a ProductVersion equal to the version passed here, and a
    // Manifest.mbdb; every row that drops one of these expects false.
    QCOMPARE(isReusableDeviceBackup(device, "9.3.5"), reusable);
}

void TestDeviceBackup::refusesPlistsThatAreNotFiles_data()
{
    QTest::addColumn<QString>("name");
    // For "link", the named file is a link to a valid copy written elsewhere.
    QTest::addColumn<QString>("kind"); // "fifo", "zero": a link to /dev/zero, "link": to a finished one

    QTest::newRow("Status.plist a FIFO") << "Status.plist" << "fifo";
    QTest::newRow("Manifest.plist a FIFO") << "Manifest.plist" << "fifo";
    QTest::newRow("Manifest.plist a link to /dev/zero") << "Manifest.plist" << "zero";
    QTest::newRow("Status.plist a link to /dev/zero") << "Status.plist" << "zero";
    QTest::newRow("Manifest.plist a link to a good one") << "Manifest.plist" << "link";
}

// A finished backup but for one property list that is no plain file: read
// without waiting on it or following it, and not reused.
void TestDeviceBackup::refusesPlistsThatAreNotFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    const QDir device(m_volumes->path() + "/udid");
    QVERIFY(QDir().mkpath(device.path()));
    const QHash<QString, QByteArray> files{{"Status.plist", statusPlist("finished", false)},
        {"Manifest.plist", manifestPlist("9.3.5", false)}, {"Manifest.mbdb", QByteArray("mbdb\x05\x00", 6)}};
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // The property list under test is written to "elsewhere", so its own name in the backup
        // folder stays free for the FIFO or link made below.
        QFile file(it.key() == name ? m_volumes->filePath("elsewhere") : device.filePath(it.key()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
    // mkfifo returns 0 on success; reading that FIFO with no writer would block, and reading
    // /dev/zero never ends.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(device.filePath(name)).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(kind == "zero" ? "/dev/zero" : m_volumes->filePath("elsewhere"), device.filePath(name)));

    // Even the "link" row, whose target is a valid finished list, must be refused.
    QVERIFY2(!isReusableDeviceBackup(device, "9.3.5"), "only plain files are read");
}

void TestDeviceBackup::restoreTexts_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("shown");

    // The guide variable's value appears HTML-escaped in the href, with & written as &amp;.
    const QString findMy = "Please follow <a href=\"https://guide.test/find?a=1&amp;b=2\"> this tutorial</a> to "
                           "disable \"Find my iPhone\" first and then restart your iPhone to try again.<br/><br/>";
    const QString full = "%1 GB free disk space on your device is required restore data.  Please remove some camera "
                         "roll videos from your device to computer to free up disk space first and then try again.";
    QTest::newRow("Find My iPhone") << "ERROR: Find My iPhone must be disabled (MBErrorDomain/211)\n" << findMy;
    // The known failures are matched regardless of case.
    QTest::newRow("Find My iPhone, lower case") << "error: find my iphone must be disabled" << findMy;
    // Traced against the rows, the last number in the text is divided by 2^30 and shown with one
    // significant digit: 3435973837 gives 3.2, shown as "3", 1073741824 gives "1", and 12884901888
    // gives 12, shown as "1e+01".
    QTest::newRow("phone full, 3.2 GB") << "ERROR: Insufficient free disk space on device to restore (1073741824 "
                                           "bytes available, 3435973837)"
                                        << full.arg("3");
    QTest::newRow("phone full, lower case") << "insufficient free disk space on device to restore (1 of 1073741824)"
                                            << full.arg("1");
    QTest::newRow("phone full, 12 GB") << "Insufficient free disk space on device to restore (5 x 12884901888)"
                                       << full.arg("1e+01");
    QTest::newRow("other failure") << "ERROR <code> & more" << QString("ERROR &lt;code&gt; &amp; more") + kNote;
    // With no numbers to read, the free-space text is treated like any other failure.
    QTest::newRow("free-space text without numbers")
        << "Insufficient free disk space on device to restore" << QString("Insufficient free disk space on device to restore") + kNote;
}

void TestDeviceBackup::restoreTexts()
{
    QFETCH(QString, tool);
    QFETCH(QString, shown);
    // The text is built from this variable; cleanup unsets it again.
    qputenv("CHATRESCUE_GUIDE_URL", "https://guide.test/find?a=1&b=2");
    QCOMPARE(restoreErrorText(tool), shown);
}

void TestDeviceBackup::backupTextEscapesTheTool()
{
    // Backup failures have no special cases: the tool's text is escaped, its newline is kept, and
    // the note is appended.
    QCOMPARE(backupErrorText("ERROR <b>x</b>\n"), QString("ERROR &lt;b&gt;x&lt;/b&gt;\n") + kNote);
    QCOMPARE(backupErrorText("can not start AppleMobileBackup process."),
             QString("can not start AppleMobileBackup process.") + kNote);
}

// Runs without a GUI application, since these tests open no forms.
QTEST_GUILESS_MAIN(TestDeviceBackup)
#include "tst_devicebackup.moc"
