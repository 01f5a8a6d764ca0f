/*
 * Tests of ITunesCacheSMSThread. The thread copies a backup's message database, address book and
 * message attachments into a cache folder, under file-relay/var/mobile/Library. It records each
 * copied file's id and mtime in the manifest table of manifest.db and writes a note named
 * backup-files. runCache loads a backup (unlocking it when encrypted) and runs the thread behind a
 * ProgressForm. It returns the dialog result, the text of each message box caught by
 * MessageBoxSink, and the count of copied files. The tests cover repeat runs that copy only
 * changes, refused paths and stored files, removal of leftover temporaries, locking, full disks,
 * long names and paths, and rollback of failed or cancelled runs.
 */
#include "attachmentpath.h"
#include "backupmanifest.h"
#include "backupwriter.h"
#include "datafolder.h"
#include "filelock.h"
#include "filesizelimit.h"
#include "itunescachesmsthread.h"
#include "mergejournal.h"
#include "messagebox.h"
#include "pathoflength.h"
#include "progressform.h"
#include "savefile.h"
#include "testenv.h"

#include <QtTest>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <memory>

namespace {

const QString kPassword = "cache password";
// Where the copies land inside a cache folder; the tests build expected paths from it.
const QString kLibrary = "file-relay/var/mobile/Library";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first, so any nested path can be written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The backup files of one state of a phone; a test changes entries between runs.
struct Phone
{
    QString folder;
    bool encrypted = false;
    QList<BackupWriter::Entry> entries;

    // Returns a reference into entries. Callers set fields such as mtime at once, before another
    // add can grow the list.
    BackupWriter::Entry &add(BackupWriter::Kind kind, const QString &domain, const QString &path,
                             const QByteArray &content = QByteArray())
    {
        BackupWriter::Entry entry;
        entry.kind = kind;
        entry.domain = domain;
        entry.path = path;
        entry.content = content;
        entries.append(entry);
        return entries.last();
    }
    // Matches by path only, whatever the domain, and returns the first match or null.
    BackupWriter::Entry *find(const QString &path)
    {
        for (BackupWriter::Entry &entry : entries) {
            if (entry.path == path)
                return &entry;
        }
        return nullptr;
    }
    void write() const
    {
        // Removing the folder first means a file damaged or replaced by a test, or an entry
        // dropped, does not survive into the new state.
        QDir(folder).removeRecursively();
        BackupWriter writer(folder);
        if (encrypted)
            writer.setEncrypted(kPassword.toUtf8(), 4);
        writer.entries() = entries;
        writer.write();
    }
};

using Kind = BackupWriter::Kind;

// Three files fall in the cached set, each with its own mtime: sms.db (20000 's' bytes), the
// address book ("people") and one attachment (5000 'j' bytes). Preferences/other.plist lies
// outside that set and has no folder record, so a full run copies exactly 3 files.
Phone samplePhone(const QString &folder, bool encrypted)
{
    Phone phone;
    phone.folder = folder;
    phone.encrypted = encrypted;
    phone.add(Kind::Folder, "HomeDomain", "");
    phone.add(Kind::Folder, "HomeDomain", "Library");
    phone.add(Kind::Folder, "HomeDomain", "Library/SMS");
    phone.add(Kind::File, "HomeDomain", "Library/SMS/sms.db", QByteArray(20000, 's')).mtime = 1400000100;
    phone.add(Kind::Folder, "HomeDomain", "Library/AddressBook");
    phone.add(Kind::File, "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "people").mtime = 1400000200;
    phone.add(Kind::Folder, "MediaDomain", "Library");
    phone.add(Kind::Folder, "MediaDomain", "Library/SMS/Attachments");
    phone.add(Kind::Folder, "MediaDomain", "Library/SMS/Attachments/ab");
    phone.add(Kind::File, "MediaDomain", "Library/SMS/Attachments/ab/IMG_0001.JPG", QByteArray(5000, 'j')).mtime =
        1400000300;
    phone.add(Kind::File, "HomeDomain", "Library/Preferences/other.plist", "not cached");
    return phone;
}

struct RunResult
{
    // Stays -1 when runCache gives up because the unlock failed; copied then stays 0.
    int result = -1;
    QStringList boxes;
    int copied = 0;
};

// Loads the backup and runs the cache thread behind a progress form.
RunResult runCache(const QString &backupFolder, const QDir &cacheDir, bool cancelFirst = false)
{
    // The order is loadInfo, then unlock when the info says the backup is encrypted, then load,
    // matching what BackupManifest needs.
    BackupManifest manifest(backupFolder);
    manifest.loadInfo();
    if (manifest.info.isEncrypted && !manifest.unlock(kPassword))
        return {};
    manifest.load();
    // The sink exists before the thread starts, so it catches every box the run shows.
    MessageBoxSink boxes;
    ProgressForm form{QString()};
    ITunesCacheSMSThread thread(&manifest, cacheDir, &form);
    RunResult run;
    // Cancelling before start makes the run stop at its first check. processEvents delivers what
    // the finished thread queued. result is set to 0 because no dialog ran.
    if (cancelFirst) {
        form.cancel();
        thread.start();
        thread.wait();
        QCoreApplication::processEvents();
        run.result = 0;
    } else {
        // watchWorker ties the form to the thread. exec returns Accepted or Rejected once the work
        // ends, and wait makes sure the thread is done before copiedFiles is read.
        form.watchWorker(&thread);
        thread.start();
        run.result = form.exec();
        thread.wait();
    }
    for (const auto &box : boxes.boxes)
        run.boxes << box.text;
    run.copied = thread.copiedFiles();
    return run;
}

QMap<QString, int> bookkeeping(const QDir &cacheDir)
{
    QMap<QString, int> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(cacheDir.absoluteFilePath("manifest.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        // A failed open or prepare leaves an empty map, and the null statement check ends the
        // loop.
        sqlite3_prepare_v2(db, "select file_name, last_date from manifest", -1, &statement, nullptr);
        while (statement && sqlite3_step(statement) == SQLITE_ROW)
            rows.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))),
                        sqlite3_column_int(statement, 1));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// Every path below the folder, links included, with "/" after folders.
QStringList listing(const QString &folder)
{
    QStringList out;
    // Hidden and system entries are listed too, so leftover ".cache-" files show. Without
    // FollowSymlinks a linked folder is listed but not entered. isDir follows the link, so such a
    // link gets a trailing "/".
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << QDir(folder).relativeFilePath(path) + (QFileInfo(path).isDir() ? "/" : "");
    }
    out.sort();
    return out;
}

} // namespace

class TestITunesCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // One TestHome serves every test, so appDataDir, and with it the default cache folder,
        // points into the test home.
        m_home.reset(new TestHome);
    }

    void copiesLayoutBytesAndTimes_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain") << false;
        QTest::newRow("encrypted") << true;
    }

    void copiesLayoutBytesAndTimes()
    {
        QFETCH(bool, encrypted);
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), encrypted);
        phone.write();
        const QDir cache(dir.filePath("cache"));
        const RunResult run = runCache(phone.folder, cache);
        QCOMPARE(run.result, int(QDialog::Accepted));
        QVERIFY2(run.boxes.isEmpty(), qPrintable(run.boxes.join('\n')));
        QCOMPARE(run.copied, 3);
        // The cache must hold exactly the layout folders, the three copies, manifest.db and
        // backup-files. other.plist and the AddressBook-only folders of the backup add nothing
        // else.
        QCOMPARE(listing(cache.path()),
                 QStringList({"backup-files", "file-relay/", "file-relay/var/", "file-relay/var/mobile/",
                              "file-relay/var/mobile/Library/",
                              "file-relay/var/mobile/Library/AddressBook/",
                              "file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb",
                              "file-relay/var/mobile/Library/SMS/", "file-relay/var/mobile/Library/SMS/Attachments/",
                              "file-relay/var/mobile/Library/SMS/Attachments/ab/",
                              "file-relay/var/mobile/Library/SMS/Attachments/ab/IMG_0001.JPG",
                              "file-relay/var/mobile/Library/SMS/sms.db", "manifest.db"}));
        for (const QString &path : {QString("Library/SMS/sms.db"), QString("Library/AddressBook/AddressBook.sqlitedb"),
                                    QString("Library/SMS/Attachments/ab/IMG_0001.JPG")}) {
            const BackupWriter::Entry *entry = phone.find(path);
            const QString copy = cache.absoluteFilePath("file-relay/var/mobile/" + path);
            QCOMPARE(QFileInfo(copy).lastModified().toSecsSinceEpoch(), qint64(entry->mtime));
            QVERIFY2(readAll(copy) == entry->content, qPrintable(path));
            // The bookkeeping row of each copy is keyed by the stored file id and holds the
            // record's mtime.
            QCOMPARE(bookkeeping(cache).value(BackupWriter::fileId(entry->domain, path)), int(entry->mtime));
        }
        // What the copy of sms.db was made from: the bytes as stored.
        CachedBackupFiles cached;
        QVERIFY(cached.read(cache));
        const QDir backup(phone.folder);
        const QString storedSms = backup.filePath(BackupWriter::fileId("HomeDomain", "Library/SMS/sms.db"));
        QCOMPARE(cached.database, MergeJournal::digestOf(storedSms).text());
        // The note also holds the digest of the backup's Manifest.mbdb.
        QCOMPARE(cached.manifest, MergeJournal::digestOf(backup.filePath("Manifest.mbdb")).text());
        // Only the three copied files have rows.
        QCOMPARE(bookkeeping(cache).size(), 3);
    }

    void defaultCacheFolder()
    {
        BackupManifest manifest("/tmp/some/backup");
        ProgressForm form{QString()};
        // The constructor without a folder takes appDataDir()/itunes_cache/<cacheKey>.
        ITunesCacheSMSThread thread(&manifest, &form);
        QCOMPARE(thread.cacheDir().absolutePath(), appDataDir().absoluteFilePath("itunes_cache/" + manifest.cacheKey()));
        QVERIFY(!thread.cacheDir().exists()); // nothing made before the run
    }

    void secondRunCopiesOnlyChanges()
    {
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        phone.find("Library/SMS/sms.db")->mtime = 0; // no row is not the same as 0
        phone.write();
        const QDir cache(dir.filePath("cache"));
        // The first run copies all three. sms.db has mtime 0 but no row yet, and a missing row
        // counts as a change.
        QCOMPARE(runCache(phone.folder, cache).copied, 3);
        const QString sms = cache.absoluteFilePath(kLibrary + "/SMS/sms.db");
        writeBytes(sms, "changed by hand");

        RunResult run = runCache(phone.folder, cache);
        QCOMPARE(run.result, int(QDialog::Accepted));
        // Same records and same rows mean nothing is copied. The copy edited by hand survives,
        // because the choice rests on the rows and not on the copy's bytes.
        QCOMPARE(run.copied, 0);
        QCOMPARE(readAll(sms), QByteArray("changed by hand"));

        phone.find("Library/SMS/Attachments/ab/IMG_0001.JPG")->mtime = 1500000000;
        phone.find("Library/SMS/Attachments/ab/IMG_0001.JPG")->content = "new picture";
        phone.write();
        run = runCache(phone.folder, cache);
        // Only the attachment whose mtime changed is copied again, and its row takes the new
        // mtime.
        QCOMPARE(run.copied, 1);
        QCOMPARE(readAll(cache.absoluteFilePath(kLibrary + "/SMS/Attachments/ab/IMG_0001.JPG")),
                 QByteArray("new picture"));
        QCOMPARE(bookkeeping(cache).value(
                     BackupWriter::fileId("MediaDomain", "Library/SMS/Attachments/ab/IMG_0001.JPG")),
                 1500000000);
        QCOMPARE(readAll(sms), QByteArray("changed by hand"));
    }

    void treeShapes_data()
    {
        QTest::addColumn<QList<QStringList>>("records"); // kind (d/f/l/m), domain, path[, recorded size]
        QTest::addColumn<QStringList>("expected");        // below the Library folder
        // Lower-case "library" and "sms" records are still cached, and the expected names keep the
        // record's case. ':' and '?' stay in folder names, but the file "a:b?.jpg" is expected as
        // "ab.jpg".
        QTest::newRow("other letter cases and odd names")
            << QList<QStringList>{{"d", "HomeDomain", "library"}, {"d", "HomeDomain", "library/sms"},
                                  {"f", "HomeDomain", "library/sms/sms.db"}, {"d", "HomeDomain", "library/sms/chat:1?"},
                                  {"f", "HomeDomain", "library/sms/chat:1?/a:b?.jpg"}}
            << QStringList{"sms/", "sms/chat:1?/", "sms/chat:1?/ab.jpg", "sms/sms.db"};
        // Folder records that carry a size, as a stat of a folder gives one.
        QTest::newRow("folders with a recorded size")
            << QList<QStringList>{{"d", "HomeDomain", "Library", "102"}, {"d", "HomeDomain", "Library/SMS", "68"},
                                  {"f", "HomeDomain", "Library/SMS/sms.db"},
                                  {"d", "MediaDomain", "Library/SMS/Attachments", "136"},
                                  {"f", "MediaDomain", "Library/SMS/Attachments/IMG_0001.JPG"}}
            << QStringList{"SMS/", "SMS/Attachments/", "SMS/Attachments/IMG_0001.JPG", "SMS/sms.db"};
        QTest::newRow("no address book")
            << QList<QStringList>{{"d", "HomeDomain", "Library"}, {"d", "HomeDomain", "Library/SMS"},
                                  {"f", "HomeDomain", "Library/SMS/sms.db"}}
            << QStringList{"SMS/", "SMS/sms.db"};
        // A symlink record and a file without its stored copy produce nothing in the cache.
        QTest::newRow("link and missing file skipped")
            << QList<QStringList>{{"d", "HomeDomain", "Library"}, {"d", "HomeDomain", "Library/SMS"},
                                  {"f", "HomeDomain", "Library/SMS/sms.db"}, {"l", "HomeDomain", "Library/SMS/link"},
                                  {"m", "HomeDomain", "Library/SMS/gone.db"}}
            << QStringList{"SMS/", "SMS/sms.db"};
        // Escaping, absolute, empty-segment and backslash paths must write nothing, in the cache
        // or beside it.
        QTest::newRow("crafted paths write nothing outside")
            << QList<QStringList>{{"d", "HomeDomain", "Library"}, {"d", "HomeDomain", "Library/SMS"},
                                  {"f", "HomeDomain", "Library/SMS/sms.db"}, {"f", "HomeDomain", "Library/SMS/../../x"},
                                  {"f", "HomeDomain", "Library/SMS/.."}, {"d", "HomeDomain", "Library/SMS/.."},
                                  {"f", "HomeDomain", "/Library/SMS/y"}, {"f", "HomeDomain", "Library/SMS//z"},
                                  {"f", "HomeDomain", "Library/SMS/..\\..\\w"}}
            << QStringList{"SMS/", "SMS/sms.db"};
    }

    void treeShapes()
    {
        QFETCH(QList<QStringList>, records);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        // The sentinel sits beside the cache folder, where an escaping path would land.
        const QString sentinel = dir.filePath("parent/sentinel");
        writeBytes(sentinel, "keep");
        BackupWriter writer(dir.filePath("backup"));
        for (const QStringList &r : records) {
            BackupWriter::Entry *entry = nullptr;
            if (r[0] == "d")
                entry = &writer.addFolder(r[1], r[2]);
            else if (r[0] == "l")
                entry = &writer.addSymlink(r[1], r[2], "/var/mobile/elsewhere");
            else
                (entry = &writer.addFile(r[1], r[2], "bytes of " + r[2].toUtf8()))->stored = r[0] != "m";
            if (r.size() > 3)
                entry->recordedSize = r[3].toLongLong();
        }
        writer.write();
        const QDir cache(dir.filePath("parent/cache"));
        const RunResult run = runCache(writer.folder(), cache);
        QCOMPARE(run.result, int(QDialog::Accepted));
        QStringList below;
        // Yields "file-relay/var/mobile/Library/", the prefix cut from each listed path.
        const QString libraryFolder = kLibrary.section('/', 0, -2) + '/' +
                                      QDir(cache.absoluteFilePath(kLibrary)).dirName() + '/';
        for (const QString &path : listing(cache.path())) {
            if (path.startsWith(libraryFolder) && path != libraryFolder)
                below << path.mid(libraryFolder.size());
        }
        QCOMPARE(below, expected);
        // Only cache/ and the sentinel may sit at the top of the parent folder, and the sentinel's
        // bytes must be unchanged.
        QCOMPARE(listing(dir.filePath("parent")).filter(QRegularExpression("^[^/]+/?$")),
                 QStringList({"cache/", "sentinel"}));
        QCOMPARE(readAll(sentinel), QByteArray("keep"));
    }

    // A stored file that is a link or a pipe is never read: a link to a file
    // outside would be cached as the phone's, a pipe would block the copy
    // for ever. The other files are still cached; a refused message
    // database, without which nothing can be shown, is the run's error, and
    // the box says what was refused.
    void storedFilesMustBeRegular_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal"); // the box; empty: none, the run goes on
        QTest::newRow("sms.db links to a file outside") << "Library/SMS/sms.db" << "link" << "is a link";
        QTest::newRow("sms.db is a FIFO") << "Library/SMS/sms.db" << "fifo" << "is not a regular file";
        QTest::newRow("attachment is a FIFO") << "Library/SMS/Attachments/ab/IMG_0001.JPG" << "fifo" << QString();
        QTest::newRow("attachment links to a file outside") << "Library/SMS/Attachments/ab/IMG_0001.JPG" << "link"
                                                            << QString();
    }

    void storedFilesMustBeRegular()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString secret = dir.filePath("secret.txt");
        writeBytes(secret, "not the phone's");
        Phone phone = samplePhone(dir.filePath("backup"), false);
        phone.write();
        const QString domain = path.startsWith("Library/SMS/Attachments") ? "MediaDomain" : "HomeDomain";
        const QString stored = QDir(phone.folder).filePath(BackupWriter::fileId(domain, path));
        // The stored file is replaced in place: by a symlink to the secret file, or by a FIFO made
        // with mkfifo.
        QVERIFY(QFile::remove(stored));
        if (kind == "link")
            QVERIFY(QFile::link(secret, stored));
        else
            QCOMPARE(mkfifo(QFile::encodeName(stored).constData(), 0600), 0);
        const QDir cache(dir.filePath("cache"));

        const RunResult run = runCache(phone.folder, cache);

        // No copy is made at that path in either case, and the secret file is never touched.
        QVERIFY(!QFileInfo::exists(cache.filePath(kLibrary + "/" + path)));
        QCOMPARE(readAll(secret), QByteArray("not the phone's"));
        if (!refusal.isEmpty()) {
            // A refused sms.db ends the run Rejected with one box. The box names the record path,
            // the stored file name and the reason, and carries no SQLite message.
            QCOMPARE(run.result, int(QDialog::Rejected));
            QCOMPARE(run.boxes.size(), 1);
            const QString box = run.boxes.first();
            QVERIFY2(box.contains("Library/SMS/sms.db") && box.contains(QFileInfo(stored).fileName())
                         && box.contains(refusal) && !box.contains("SQLite"),
                     qPrintable(box));
            return;
        }
        QCOMPARE(run.result, int(QDialog::Accepted));
        QCOMPARE(readAll(cache.filePath(kLibrary + "/AddressBook/AddressBook.sqlitedb")), QByteArray("people"));
        // A refused attachment is only left out: the run is Accepted and the other two files are
        // copied.
        QCOMPARE(run.copied, 2);
    }

    // The temporaries of a run that was killed are removed at the next run:
    // regular files of exactly the temporary's name, inside the cache folder,
    // found without following a link. Anything else stays, and a run that
    // another instance holds keeps its temporaries.
    void leftoverTemporariesGo_data()
    {
        QTest::addColumn<bool>("otherRunHolds");
        QTest::newRow("no other run") << false;
        QTest::newRow("another instance runs") << true;
    }

    void leftoverTemporariesGo()
    {
        QFETCH(bool, otherRunHolds);
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        phone.write();
        const QDir cache(dir.filePath("cache"));
        // A first full run creates the layout where the leftovers are planted.
        QCOMPARE(runCache(phone.folder, cache).result, int(QDialog::Accepted));

        const QString sms = cache.filePath(kLibrary + "/SMS");
        // Leftovers are ".cache-" plus six letters or digits, at several depths, the cache root
        // included. Each kept name differs by one thing: five or seven characters, a '-', a prefix
        // or a suffix.
        const QStringList leftovers = {sms + "/.cache-AbCdEf", sms + "/Attachments/ab/.cache-x1Y2z3",
                                       cache.filePath(".cache-QwErTy")};
        const QStringList kept = {sms + "/.cache-AbCdE", sms + "/.cache-AbCdEfG", sms + "/.cache-Ab-dEf",
                                  sms + "/notes.cache-AbCdEf", sms + "/.cache-AbCdEf.jpg"};
        for (const QString &path : leftovers + kept)
            writeBytes(path, "partial");
        // Outside the cache folder, reached through a link inside it.
        const QString outside = dir.filePath("outside");
        writeBytes(outside + "/.cache-OuTsId", "not the cache's");
        // A linked folder and a link named like a temporary both point outside. The folder named
        // like a temporary is not a regular file. All three must stay.
        QVERIFY(QFile::link(outside, sms + "/linked"));
        QVERIFY(QFile::link(outside + "/.cache-OuTsId", sms + "/.cache-LiNkEd"));
        QVERIFY(QDir().mkpath(sms + "/.cache-FoLdEr"));
        const QStringList before = listing(cache.path());

        int held = -1;
        if (otherRunHolds) {
            // A shared flock on the cache folder plays another running instance. The run must then
            // still succeed but keep every temporary. Closing the descriptor releases the lock.
            held = ::open(QFile::encodeName(cache.path()).constData(), O_RDONLY | O_DIRECTORY);
            QVERIFY(held >= 0);
            QCOMPARE(::flock(held, LOCK_SH), 0);
        }
        const RunResult run = runCache(phone.folder, cache);
        if (held >= 0)
            ::close(held);

        QCOMPARE(run.result, int(QDialog::Accepted));
        // The expected listing is the one from before, minus the leftovers when no other run holds
        // the folder.
        QStringList expected = before;
        if (!otherRunHolds) {
            for (const QString &path : leftovers)
                expected.removeOne(cache.relativeFilePath(path));
        }
        QCOMPARE(listing(cache.path()), expected);
        QCOMPARE(readAll(outside + "/.cache-OuTsId"), QByteArray("not the cache's"));
        QVERIFY(QFileInfo(sms + "/.cache-LiNkEd").isSymLink());
    }

    // A stored file whose size its record does not explain is named in a
    // warning, and still cached.
    void sizeBeyondItsRecordIsNamed()
    {
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        phone.find("Library/SMS/Attachments/ab/IMG_0001.JPG")->recordedSize = 999;
        phone.write();
        // ignoreMessage also fails the test if that warning is never logged, so the warning is
        // required, not only allowed.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("IMG_0001\\.JPG holds 5000 bytes, its record says 999"));
        const RunResult run = runCache(phone.folder, QDir(dir.filePath("cache")));
        QCOMPARE(run.result, int(QDialog::Accepted));
        // The warning does not stop the copy; all three files are still copied.
        QCOMPARE(run.copied, 3);
    }

    // A disk that fills during a copy is named; the file size limit cuts the
    // large copy short as such a disk does (the bookkeeping stays below it).
    void diskFillingIsNamed()
    {
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        phone.find("Library/SMS/sms.db")->content = QByteArray(400 * 1024, 's');
        phone.write();
        RunResult run;
        {
            // The limit holds only inside this block. 200 KiB is below the 400 KiB sms.db, so
            // writing that copy fails with EFBIG.
            const FileSizeLimit limit(200 * 1024);
            run = runCache(phone.folder, QDir(dir.filePath("cache")));
        }
        QCOMPARE(run.boxes.size(), 1);
        QVERIFY2(run.boxes.first().contains(qt_error_string(EFBIG)), qPrintable(run.boxes.first()));
        QVERIFY2(run.boxes.first().contains("Library/SMS/sms.db"), qPrintable(run.boxes.first()));
        // The failed run removes what it made, so the cache folder is either absent or empty.
        QVERIFY(!QFileInfo::exists(dir.filePath("cache")) || QDir(dir.filePath("cache")).isEmpty());
    }

    // The note of what the cache was made from is cut short by a full disk
    // (QSaveFile would publish it so and report success): the run stops
    // naming it, and the backup is as it was.
    void cacheNoteThatCannotBeWrittenIsNamed()
    {
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        phone.write();
        const QStringList before = listing(phone.folder);
        // Only saves to paths ending in "/backup-files" are capped at 10 bytes. The hook is reset
        // at once so later tests save normally.
        setSaveFileLimitForTests([](const QString &path) { return path.endsWith("/backup-files"); }, 10);
        const RunResult run = runCache(phone.folder, QDir(dir.filePath("cache")));
        setSaveFileLimitForTests({});
        QCOMPARE(run.result, int(QDialog::Rejected));
        QCOMPARE(run.boxes.size(), 1);
        // The box names the note's path followed by the system's EFBIG text in brackets.
        QVERIFY2(run.boxes.first().contains("/backup-files (" + qt_error_string(EFBIG)), qPrintable(run.boxes.first()));
        // The backup folder is listed before and after to prove the run changed nothing there.
        QCOMPARE(listing(phone.folder), before);
        QVERIFY(!QFileInfo::exists(dir.filePath("cache/backup-files")));
    }

    // A cache folder that cannot take the layout's folders (here a file
    // stands where one goes; a read-only folder alike): the box names the
    // folder and the system's reason, and nothing is cached.
    void layoutFolderFailureIsNamed()
    {
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        phone.write();
        QVERIFY(QDir().mkpath(dir.filePath("cache")));
        // A file named file-relay stands where the first layout folder goes, so making the layout
        // fails with ENOTDIR.
        writeBytes(dir.filePath("cache/file-relay"), "a file");
        const RunResult run = runCache(phone.folder, QDir(dir.filePath("cache")));
        QCOMPARE(run.result, int(QDialog::Rejected));
        QCOMPARE(run.boxes.size(), 1);
        const QString box = run.boxes.first();
        QVERIFY2(box.contains(dir.filePath("cache/file-relay/var/mobile/Library"))
                     && box.contains(qt_error_string(ENOTDIR)),
                 qPrintable(box));
        QCOMPARE(run.copied, 0);
    }

    // The cache folder cannot be locked (a file system without locks): the
    // box names the folder and the reason, and nothing is cached.
    void cacheFolderThatCannotBeLocked()
    {
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        phone.write();
        const QStringList before = listing(phone.folder);
        // Every later lock attempt fails with ENOLCK until it is reset to 0, which is done right
        // after the run.
        FileLock::setFailureForTests(ENOLCK);
        const RunResult run = runCache(phone.folder, QDir(dir.filePath("cache")));
        FileLock::setFailureForTests(0);
        QCOMPARE(run.result, int(QDialog::Rejected));
        QCOMPARE(run.boxes.size(), 1);
        const QString box = run.boxes.first();
        QVERIFY2(box.contains(dir.filePath("cache")) && box.contains(qt_error_string(ENOLCK)), qPrintable(box));
        QCOMPARE(run.copied, 0);
        // The run stops before it makes the layout.
        QVERIFY(!QFileInfo::exists(dir.filePath("cache/file-relay/var/mobile/Library/SMS")));
        QCOMPARE(listing(phone.folder), before);
    }

    // A phone allows names of 255 UTF-16 units, longer in UTF-8 than a file
    // name may be: that one name is shortened, where the readers look for
    // it, and the backup still opens.
    void longNamesAreShortened()
    {
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        // 90 characters of three UTF-8 bytes each give 270 bytes, and 274 with ".jpg". Both the
        // folder name and the file name are longer than the limit the comment above describes.
        const QString longName = QString(90, QChar(0x4E2D));
        phone.add(Kind::Folder, "MediaDomain", "Library/SMS/Attachments/" + longName);
        phone.add(Kind::File, "MediaDomain", "Library/SMS/Attachments/" + longName + "/" + longName + ".jpg", "picture");
        phone.write();
        const QDir cache(dir.filePath("cache"));

        const RunResult run = runCache(phone.folder, cache);

        QCOMPARE(run.result, int(QDialog::Accepted));
        QCOMPARE(run.boxes, QStringList());
        // attachmentLocalPath resolves the phone's "~/Library/..." path to the place in the cache
        // where the copy was stored, so the readers find the shortened name.
        const QString stored = attachmentLocalPath(QDir(cache.filePath("file-relay")),
                                                   "~/Library/SMS/Attachments/" + longName + "/" + longName + ".jpg");
        QVERIFY(!stored.isEmpty());
        QCOMPARE(readAll(stored), QByteArray("picture"));
        QVERIFY(QFileInfo(stored).fileName().endsWith(".jpg"));
        QCOMPARE(readAll(cache.filePath(kLibrary + "/SMS/sms.db")), QByteArray(20000, 's'));
    }

    // Linux takes paths of at most 4,095 bytes. A copy whose path in the
    // cache would be longer is left out and logged; one of exactly that
    // length is cached, also with a name too short to leave room beside it
    // for the temporary copy. Either way the backup opens.
    void pathsAtTheSystemBound_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("cached");
        QTest::newRow("4,095 bytes") << 4095 << true;
        QTest::newRow("4,096 bytes") << 4096 << false;
    }

    void pathsAtTheSystemBound()
    {
        QFETCH(int, bytes);
        QFETCH(bool, cached);
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        const QDir cache(dir.filePath("cache"));
        const QString attachments = "Library/SMS/Attachments";
        // pathOfLength gives a relative path ending in x.jpg such that the full cache path of the
        // copy is exactly bytes long, which is checked below.
        const QString deep = pathOfLength(cache.absoluteFilePath(kLibrary + "/SMS/Attachments"), bytes, "x.jpg");
        QVERIFY(!deep.isEmpty());
        QStringList levels = deep.split('/');
        // One folder record is added for each proper prefix of the deep path, so the file has
        // every parent. For example, "a/b/x.jpg" adds "a" and "a/b".
        for (int i = 1; i < levels.size(); ++i)
            phone.add(Kind::Folder, "MediaDomain", attachments + '/' + QStringList(levels.mid(0, i)).join('/'));
        phone.add(Kind::File, "MediaDomain", attachments + '/' + deep, "deep picture");
        phone.write();
        const QString copy = cache.absoluteFilePath(kLibrary + "/SMS/Attachments/" + deep);
        QCOMPARE(int(QFile::encodeName(copy).size()), bytes);
        if (!cached)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("file name refused: x\\.jpg"));

        const RunResult run = runCache(phone.folder, cache);

        QCOMPARE(run.result, int(QDialog::Accepted));
        QCOMPARE(run.boxes, QStringList());
        QCOMPARE(readAll(cache.filePath(kLibrary + "/SMS/sms.db")), QByteArray(20000, 's'));
        QCOMPARE(readAll(cache.filePath(kLibrary + "/SMS/Attachments/ab/IMG_0001.JPG")), QByteArray(5000, 'j'));
        if (cached)
            QCOMPARE(readAll(copy), QByteArray("deep picture"));
        else
            QVERIFY(!QFileInfo::exists(QFileInfo(copy).absolutePath() + "/x.jpg"));
        // The deep picture counts as a fourth copy only when it fits.
        QCOMPARE(run.copied, cached ? 4 : 3);
        // No temporary copy is left anywhere in the cache.
        QDirIterator it(cache.path(), {".cache-*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    }

    void noMessageBranch()
    {
        QTemporaryDir dir;
        BackupWriter writer(dir.filePath("backup"));
        writer.addFolder("HomeDomain", "Library");
        writer.addFolder("HomeDomain", "Library/AddressBook");
        writer.addFile("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "people");
        writer.write();
        const QDir cache(dir.filePath("cache"));
        const RunResult run = runCache(writer.folder(), cache);
        QCOMPARE(run.result, int(QDialog::Rejected));
        QCOMPARE(run.boxes.size(), 1);
        // A backup without sms.db ends Rejected, with the box text shown here.
        QVERIFY2(run.boxes.first().contains("IDS_NOT_CONTAIN_SMS_DB_IN_ITUNES_BACKUP"), qPrintable(run.boxes.first()));
        // The cache folder is never created for such a backup.
        QVERIFY(!QFileInfo::exists(cache.path()));
    }

    // A cancel and a damaged file: recycle.db, a sentinel and earlier copies
    // stay, this run's new files and rows go, and the next run copies again
    // what this one did not finish.
    void failedRunRemovesOnlyItsOwn_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("damaged encrypted file") << false;
    }

    void failedRunRemovesOnlyItsOwn()
    {
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), true);
        phone.write();
        const QDir cache(dir.filePath("cache"));
        // The first run, on an encrypted backup, copies all three files; the rows and listing
        // taken afterwards are the baseline.
        QCOMPARE(runCache(phone.folder, cache).copied, 3);
        // recycle.db and the sentinel are files the backup does not hold; a failed run must not
        // remove them.
        writeBytes(cache.absoluteFilePath("recycle.db"), "recovered messages");
        writeBytes(cache.absoluteFilePath(kLibrary + "/SMS/sentinel"), "mine");
        const QMap<QString, int> rowsBefore = bookkeeping(cache);
        const QStringList filesBefore = listing(cache.path());

        // A newer backup: the database changed, a new attachment, and (unless
        // cancelled) an address book that does not decrypt, copied last.
        phone.find("Library/SMS/sms.db")->content = QByteArray(30000, 'n');
        phone.find("Library/SMS/sms.db")->mtime = 1500000100;
        phone.add(Kind::File, "MediaDomain", "Library/SMS/Attachments/ab/IMG_0002.JPG", "second").mtime = 1500000200;
        phone.find("Library/AddressBook/AddressBook.sqlitedb")->mtime = 1500000300;
        phone.write();
        const QString addressBookId = BackupWriter::fileId("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
        if (!cancel) {
            QFile stored(QDir(phone.folder).filePath(addressBookId));
            // Cutting 3 bytes leaves the stored address book short of a whole block, so its
            // decryption fails. It is the last file copied.
            QVERIFY(stored.resize(stored.size() - 3));
        }
        const RunResult run = runCache(phone.folder, cache, cancel);
        if (cancel) {
            QVERIFY(run.boxes.isEmpty());
        } else {
            QCOMPARE(run.result, int(QDialog::Rejected));
            QCOMPARE(run.boxes.size(), 1);
            QVERIFY2(run.boxes.first().contains(addressBookId), qPrintable(run.boxes.first()));
        }
        // The failed run's rows are rolled back and its new files removed: the changed sms.db,
        // IMG_0002 and the address book are no longer recorded as copied.
        QCOMPARE(bookkeeping(cache), rowsBefore);
        QCOMPARE(listing(cache.path()), filesBefore);
        QCOMPARE(readAll(cache.absoluteFilePath("recycle.db")), QByteArray("recovered messages"));

        // Rewriting replaces the damaged stored file, since write removes the folder first.
        phone.write(); // undamaged again
        const RunResult next = runCache(phone.folder, cache);
        QCOMPARE(next.result, int(QDialog::Accepted));
        // The three files the failed run did not finish are copied now.
        QCOMPARE(next.copied, 3);
        QCOMPARE(readAll(cache.absoluteFilePath(kLibrary + "/SMS/sms.db")), QByteArray(30000, 'n'));
        QCOMPARE(readAll(cache.absoluteFilePath(kLibrary + "/SMS/sentinel")), QByteArray("mine"));
    }

    // A link among the fixed levels of the layout leads out of the cache
    // folder: the run fails and writes nothing there.
    void linkedLayoutFolderWritesNothingOutside()
    {
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        phone.write();
        QVERIFY(QDir().mkpath(dir.filePath("outside")));
        QVERIFY(QDir().mkpath(dir.filePath("cache")));
        // file-relay is a symlink to a folder outside the cache, so following it would write
        // outside.
        QVERIFY(QFile::link(dir.filePath("outside"), dir.filePath("cache/file-relay")));
        const RunResult run = runCache(phone.folder, QDir(dir.filePath("cache")));
        QCOMPARE(run.result, int(QDialog::Rejected));
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(listing(dir.filePath("outside")), QStringList());
    }

    // Rows after a commit belong to a new transaction, which a failed run
    // rolls back like the first.
    void bookkeepingRollsBackAfterACommit()
    {
        QTemporaryDir dir;
        {
            CacheManifestDb db(dir.filePath("manifest.db"));
            // The commit makes aaaa = 1 lasting. The rollback then undoes both the new row bbbb
            // and the update of aaaa to 3, which belong to a later transaction.
            db.setLastDate("aaaa", 1);
            db.commit();
            db.setLastDate("bbbb", 2);
            db.setLastDate("aaaa", 3);
            db.rollbackAndClose();
        }
        // The block has closed the database before it is read here.
        QCOMPARE(bookkeeping(QDir(dir.path())), (QMap<QString, int>{{"aaaa", 1}}));
    }

    void cancelOnFreshCacheLeavesNothing()
    {
        QTemporaryDir dir;
        Phone phone = samplePhone(dir.filePath("backup"), false);
        phone.write();
        // No part of a/b/cache exists before the run.
        const QDir cache(dir.filePath("a/b/cache"));
        runCache(phone.folder, cache, true);
        // A run cancelled before it starts creates no folder at all, not even the first level.
        QVERIFY(!QFileInfo::exists(dir.filePath("a")));
    }

private:
    // Kept for the whole test run, so the test home stays in place from initTestCase onward.
    std::unique_ptr<TestHome> m_home;
};

// QTEST_MAIN rather than the GUI-less form, since the progress form runs as a dialog and its
// result is compared with QDialog codes.
QTEST_MAIN(TestITunesCache)
#include "tst_itunescache.moc"
