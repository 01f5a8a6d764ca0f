/*
 * Tests of BackupManifest. Each test builds a backup folder inside a temporary directory with
 * BackupWriter, opens a BackupManifest on that folder and compares what it read with what was
 * written. loadInfo reads only the info: the info fields and displayName. load builds the node
 * tree under root and counts the records it refused as unsafe. Failures are expected as
 * std::runtime_error, with exact or searched message text. A failed call must leave the object
 * usable for a later call. describe flattens a tree into one string, so a single QCOMPARE checks
 * its shape, its order and its parent links.
 */
#include "backupmanifest.h"
#include "backupwriter.h"
#include "testenv.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Serves both as the device id and as the backup folder name. A folder named exactly by the id is
// the case where displayName is the device name alone.
const QString kUdid = "0123456789abcdef0123456789abcdef01234567";

// "name" or "name(child, child)" for each root child, in order.
QString describe(const BackupFileNode &node)
{
    QStringList parts;
    for (const BackupFileNode *child : node.children) {
        // Each child's parent pointer is checked as well as the children list. A wrong link shows
        // up inside the compared string and names the child, instead of passing unseen.
        if (child->parent != &node)
            return "<wrong parent of " + child->name + '>';
        // Only children that have children get brackets, and the recursion lists those children.
        // For example, Library holding SMS, which holds sms.db, gives "Library(SMS(sms.db))".
        parts << (child->children.isEmpty() ? child->name : child->name + '(' + describe(*child) + ')');
    }
    return parts.join(", ");
}

} // namespace

class TestBackupManifest : public QObject
{
    Q_OBJECT

private slots:
    void loadInfoReadsDeviceFields_data()
    {
        // The same device fields are read back from an XML and from a binary property list.
        QTest::addColumn<bool>("binary");
        QTest::newRow("xml") << false;
        QTest::newRow("binary") << true;
    }

    void loadInfoReadsDeviceFields()
    {
        QFETCH(bool, binary);
        QTemporaryDir dir;
        // The folder is named by the id, so displayName is expected to be the device name with no
        // suffix.
        BackupWriter writer(dir.filePath(kUdid));
        writer.setDevice(kUdid, "Anna's phone", "iPhone8,1", "9.3.5", "C39Q1234");
        writer.setBinaryPlist(binary);
        writer.setDate(QDateTime(QDate(2016, 5, 1), QTime(10, 20, 30), Qt::UTC));
        writer.write();

        BackupManifest manifest(dir.filePath(kUdid));
        manifest.loadInfo();
        QCOMPARE(manifest.info.udid, kUdid);
        QCOMPARE(manifest.info.deviceName, QString("Anna's phone"));
        QCOMPARE(manifest.info.productType, QString("iPhone8,1"));
        QCOMPARE(manifest.info.productVersion, QString("9.3.5"));
        QCOMPARE(manifest.info.serialNumber, QString("C39Q1234"));
        // The date is compared after toUTC, so a reader that returns the same moment in local time
        // still matches.
        QCOMPARE(manifest.info.date.toUTC(), QDateTime(QDate(2016, 5, 1), QTime(10, 20, 30), Qt::UTC));
        // An unencrypted backup must report isEncrypted false and carry no keybag bytes.
        QVERIFY(!manifest.info.isEncrypted);
        QVERIFY(manifest.info.backupKeyBag.isEmpty());
        QCOMPARE(manifest.displayName, QString("Anna's phone"));
    }

    void loadInfoFailures()
    {
        QTemporaryDir dir;
        BackupManifest manifest(dir.path());
        try {
            manifest.loadInfo();
            QFAIL("no error for a missing Manifest.plist");
        } catch (const std::runtime_error &e) {
            // The message carries the absolute path of the missing Manifest.plist, built with QDir
            // from the folder given to the constructor.
            QCOMPARE(QString::fromUtf8(e.what()), "Cannot find " + QDir(dir.path()).absoluteFilePath("Manifest.plist"));
        }
        // Not a property list: neutral values, no error.
        QFile file(dir.filePath("Manifest.plist"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a plist");
        file.close();
        // The same manifest object is used again after the throw, so this also shows that a failed
        // loadInfo does not block a later one.
        manifest.loadInfo();
        QVERIFY(manifest.info.udid.isEmpty() && !manifest.info.date.isValid() && !manifest.info.isEncrypted);
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("expected");
        // These rows give the naming rule. A folder equal to the id gives the device name. A
        // folder that starts with the id gives the device name plus what follows the id, e.g.
        // "-20160501-102030". Any other folder gives the name, '-', and the whole folder name. The
        // match is case-sensitive (the upper-case row), and an empty id matches nothing.
        QTest::newRow("folder is the id") << kUdid << kUdid << "Phone";
        QTest::newRow("copied backup") << kUdid + "-20160501-102030" << kUdid << "Phone-20160501-102030";
        QTest::newRow("other name") << "backup1" << kUdid << "Phone-backup1";
        QTest::newRow("id in another case") << kUdid.toUpper() << kUdid << "Phone-" + kUdid.toUpper();
        QTest::newRow("empty id") << "backup1" << "" << "Phone-backup1";
    }

    void displayName()
    {
        QFETCH(QString, folder);
        QFETCH(QString, udid);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        BackupWriter writer(dir.filePath(folder));
        // Only the id and the device name are given; the other device fields keep the writer's
        // defaults.
        writer.setDevice(udid, "Phone");
        writer.write();
        BackupManifest manifest(dir.filePath(folder));
        manifest.loadInfo();
        QCOMPARE(manifest.displayName, expected);
    }

    void rootAndCacheKey()
    {
        // TestHome moves the home used by defaultBackupRoot, so the expected root sits under
        // home.dataHome().
        TestHome home;
        QCOMPARE(BackupManifest::defaultBackupRoot().absolutePath(),
                 home.dataHome() + "/Apple Computer/MobileSync/Backup");
        BackupManifest a("/tmp/x/backup");
        // A trailing slash must not change the key. A different folder must change it. The key is
        // 32 characters long in each case.
        BackupManifest b("/tmp/x/backup/");
        BackupManifest c("/tmp/x/other");
        QCOMPARE(a.cacheKey().size(), 32);
        QCOMPARE(a.cacheKey(), b.cacheKey());
        QVERIFY(a.cacheKey() != c.cacheKey());
    }

    void tree_data()
    {
        using Records = QList<QStringList>; // domain, path[, "link"|"missing"]
        QTest::addColumn<Records>("records");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<int>("unsafe");

        // HomeDomain and MediaDomain records for the same path share one node. The empty
        // HomeDomain path adds no named node. The expected string also fixes the order in which
        // load lists children.
        QTest::newRow("domains share one tree")
            << Records{{"MediaDomain", "Library/SMS/Attachments"}, {"HomeDomain", ""}, {"HomeDomain", "Library"},
                       {"MediaDomain", "Library"}, {"HomeDomain", "Library/SMS/sms.db"}, {"HomeDomain", "Library/SMS"}}
            << "Library(SMS(sms.db, Attachments))" << 0;
        // An AppDomain-<id> record goes under an "Applications" node, in a child named by the id.
        // The record with an empty path makes that child.
        QTest::newRow("application with its top record")
            << Records{{"AppDomain-com.example.app", "Documents"}, {"AppDomain-com.example.app", ""}}
            << "Applications(com.example.app(Documents))" << 0;
        // Without the empty-path record, "Applications" stays empty and the app's Documents hangs
        // from the root, with a below it.
        QTest::newRow("application without its top record")
            << Records{{"AppDomain-com.example.app", "Documents"}, {"AppDomain-com.example.app", "Documents/a"}}
            << "Applications, Documents(a)" << 0;
        // A record whose parent folder has no record hangs from the root under its last name, here
        // x.plist.
        QTest::newRow("orphan hangs from the root")
            << Records{{"HomeDomain", "Library"}, {"HomeDomain", "Library/Preferences/x.plist"}}
            << "Library, x.plist" << 0;
        QTest::newRow("symlink and missing file are nodes")
            << Records{{"HomeDomain", "Library"}, {"HomeDomain", "Library/link", "link"},
                       {"HomeDomain", "Library/gone", "missing"}}
            << "Library(gone, link)" << 0;
        // Seven records are refused: "..", an escaping "../..", an absolute path, an empty
        // segment, a "." segment, backslashes and the "AppDomain-.." domain. Library/ok alone is
        // kept, and "Applications" still appears with nothing in it.
        QTest::newRow("crafted paths make no node")
            << Records{{"HomeDomain", "Library"}, {"HomeDomain", ".."}, {"HomeDomain", "Library/../../x"},
                       {"HomeDomain", "/etc"}, {"HomeDomain", "Library//y"}, {"HomeDomain", "Library/./z"},
                       {"HomeDomain", "Library\\..\\w"}, {"AppDomain-..", "Documents"}, {"HomeDomain", "Library/ok"}}
            << "Applications, Library(ok)" << 7;
    }

    void tree()
    {
        using Records = QList<QStringList>;
        QFETCH(Records, records);
        QFETCH(QString, tree);
        QFETCH(int, unsafe);
        QTemporaryDir dir;
        BackupWriter writer(dir.path());
        // Records become writer calls. A "link" marker gives a symlink. A path containing '.' or a
        // "missing" marker gives a file. Anything else, including "" and "..", gives a folder, so
        // ".." is written as a file record.
        for (const QStringList &r : records) {
            if (r.value(2) == "link") {
                writer.addSymlink(r[0], r[1], "/var/mobile/elsewhere");
            } else if (r[1].contains('.') || r.value(2) == "missing") {
                // stored is cleared for "missing", so the record exists without its stored file.
                // The rows expect it to be a node all the same.
                writer.addFile(r[0], r[1], "content").stored = r.value(2) != "missing";
            } else {
                writer.addFolder(r[0], r[1]);
            }
        }
        writer.write();
        BackupManifest manifest(dir.path());
        manifest.load();
        QCOMPARE(describe(manifest.root), tree);
        QCOMPARE(manifest.skippedUnsafeRecords(), unsafe);
        // A second load must not rebuild the tree or add children twice; either would change the
        // described string.
        manifest.load(); // built once
        QCOMPARE(describe(manifest.root), tree);
    }

    void loadFailureLeavesTreeEmpty()
    {
        QTemporaryDir dir;
        BackupManifest manifest(dir.path());
        // An empty folder has no manifest, so load throws and the root keeps no children.
        QVERIFY_EXCEPTION_THROWN(manifest.load(), std::runtime_error);
        QVERIFY(manifest.root.children.isEmpty());
        BackupWriter writer(dir.path());
        writer.addFolder("HomeDomain", "Library");
        writer.write();
        // The same object reads the folder afresh once the files exist; the earlier failure is not
        // remembered.
        manifest.load(); // reads again after a failure
        QCOMPARE(describe(manifest.root), QString("Library"));
    }

    void manifestDbBackupRefused_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("refused");
        // A backup is refused only when Manifest.db is present and Manifest.mbdb is absent.
        QTest::newRow("iOS 10 or later: Manifest.db only") << QStringList{"Manifest.plist", "Manifest.db"} << true;
        QTest::newRow("both manifests: read as before")
            << QStringList{"Manifest.plist", "Manifest.db", "Manifest.mbdb"} << false;
        QTest::newRow("Manifest.mbdb only") << QStringList{"Manifest.plist", "Manifest.mbdb"} << false;
        QTest::newRow("neither") << QStringList{"Manifest.plist"} << false;
    }

    void manifestDbBackupRefused()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        for (const QString &name : files) {
            // Opening for writing creates each named file empty.
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // isManifestDbBackup is static and looks only at which files the folder holds.
        QCOMPARE(BackupManifest::isManifestDbBackup(QDir(dir.path())), refused);
        BackupManifest manifest(dir.path());
        // The files are empty: whatever else happens, only the iOS 10 backup
        // is refused in words a person can act on.
        QString error;
        try {
            manifest.load();
        } catch (const std::runtime_error &e) {
            error = QString::fromUtf8(e.what());
        }
        // The refusal text must appear exactly in the refused rows. Other rows may fail for other
        // reasons and show that text in the failure message.
        QVERIFY2(error.contains("reads only backups with Manifest.mbdb, made by iOS 9 and before") == refused,
                 qPrintable(error));
        // Every row loads empty files, so no row may leave nodes behind, the refused one included.
        QVERIFY(manifest.root.children.isEmpty());
    }
};

// The tests need no GUI, so the GUI-less test entry point is enough.
QTEST_GUILESS_MAIN(TestBackupManifest)
#include "tst_backupmanifest.moc"
