#include "filelock.h"
#include "filesizelimit.h"
#include "halfwritten.h"
#include "ios6fixture.h"
#include "noisebytes.h"
#include "phonefoldercopy.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <cerrno>

#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace {

const char kSms[] = "file-relay/var/mobile/Library/SMS/sms.db";
const char kBook[] = "file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb";

// An SQLite header: the magic text, the page size, then the write and read
// versions at offsets 18 and 19 (1 rollback journal, 2 write-ahead log).
QByteArray sqliteHeader(char version)
{
    QByteArray header("SQLite format 3", 16);
    header.append("\x10\x00", 2);
    header.append(version).append(version);
    header.append(QByteArray(80, '\0'));
    return header;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write the fixture");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below the folder (hidden ones too), links as links: the SHA-1
// of a file's bytes, the target of a link, or its kind.
QMap<QString, QByteArray> folderDigests(const QString &folder)
{
    QMap<QString, QByteArray> digests;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray digest;
        if (info.isSymLink())
            digest = "link to " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            digest = "folder";
        else if (!info.isFile())
            digest = "special";
        else
            digest = QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1).toHex();
        digests.insert(QDir(folder).relativeFilePath(path), digest);
    }
    return digests;
}

void exec(sqlite3 *db, const QString &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString text = QString::fromUtf8(error ? error : "?");
        sqlite3_free(error);
        throw std::runtime_error(QString("%1: %2").arg(sql.left(80), text).toStdString());
    }
}

// How a phone folder's sms.db in write-ahead-log mode came without its log.
enum class WalShape
{
    // Every row checkpointed and the log gone, as a backup keeps the file.
    Checkpointed,
    // Checkpointed once, then newer rows written to the log; the main file
    // and its "-shm" were copied, the "-wal" left behind.
    LogIndexWithoutLog,
    // Never checkpointed: the tables and rows live only in the log, and only
    // the main file was copied.
    EverythingInLog,
    // The tables checkpointed while still empty, every row written to the
    // log since, and only the main file copied: a phone's usual shape.
    RowsInLog,
};

// A later phone's sms.db (its tables, indexes and triggers, whose schema
// fills more than one page, and its rows) in write-ahead-log mode, written
// to `target` in the shape given.
void writeWalSmsDb(const QString &target, WalShape shape)
{
    QTemporaryDir work;
    const QString path = work.filePath("sms.db");
    sqlite3 *open = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &open) != SQLITE_OK)
        throw std::runtime_error("cannot open the fixture");
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(open, &sqlite3_close);
    exec(open, "PRAGMA journal_mode=WAL");
    exec(open, "PRAGMA wal_autocheckpoint=0");
    exec(open, Ios6Fixture::schemaSql(Ios6Fixture::Later));
    if (shape == WalShape::RowsInLog)
        exec(open, "PRAGMA wal_checkpoint(TRUNCATE)");
    exec(open, Ios6Fixture::sampleRowsSql(Ios6Fixture::Later));
    QStringList copied{""};
    if (shape == WalShape::Checkpointed) {
        owner.reset();
    } else if (shape == WalShape::LogIndexWithoutLog) {
        exec(open, "PRAGMA wal_checkpoint(TRUNCATE)");
        exec(open, "INSERT INTO message (guid, text, handle_id, service, date, is_from_me) VALUES "
                   "('5A0E2C44-0000-4000-8000-00000000D4D4', 'newest', 1, 'SMS', 500000000000000000, 0)");
        copied << "-shm";
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    for (const QString &suffix : copied) {
        if (!QFile::copy(path + suffix, target + suffix))
            throw std::runtime_error("cannot copy the fixture");
    }
}

// The message texts of the database at `path` by row id, read as the file
// lies: immutable, so that no journal beside it is rolled back or read.
QStringList messageTexts(const QString &path)
{
    const QByteArray name = "file:" + QFile::encodeName(path) + "?immutable=1";
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(raw, &sqlite3_close);
    QStringList texts;
    sqlite3_stmt *statement = nullptr;
    if (rc != SQLITE_OK
        || sqlite3_prepare_v2(raw, "SELECT text FROM message ORDER BY ROWID", -1, &statement, nullptr) != SQLITE_OK)
        return {QString("cannot read: %1").arg(sqlite3_errmsg(raw))};
    while (sqlite3_step(statement) == SQLITE_ROW)
        texts << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return texts;
}

// Marks the folder tree read-only (or writable again), as a phone folder on
// read-only storage.
void setTreeWritable(const QString &folder, bool writable)
{
    const QFileDevice::Permissions read = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions write = writable ? QFileDevice::WriteOwner : QFileDevice::Permissions();
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList dirs{folder};
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isDir())
            dirs << path;
        else
            QFile::setPermissions(path, QFileDevice::ReadOwner | write);
    }
    for (const QString &dir : dirs)
        QFile::setPermissions(dir, read | write);
}

} // namespace

// The copy of a phone folder's databases into its cache folder: only the
// folder's own regular files are read, never through a link that leads out
// of it nor from a pipe, and the phone folder never changes.
class TestPhoneFolderCopy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void refusedFiles_data();
    void refusedFiles();
    void linkInsideIsRead();
    void recoveryDatabaseOfEarlierVersions_data();
    void recoveryDatabaseOfEarlierVersions();
    void folderThatCannotBeMade();
    void missingLog_data();
    void missingLog();
    void logOfRealDatabases_data();
    void logOfRealDatabases();
    void messageRowsFound_data();
    void messageRowsFound();
    void damagedFileNamed_data();
    void damagedFileNamed();
    void halfWrittenRolledBack_data();
    void halfWrittenRolledBack();
    void twoCopiesAtOnce();
    void lockThatCannotBeTaken_data();
    void lockThatCannotBeTaken();
    void fullDisk();

private:
    QString phone(const QString &relative = QString()) const { return m_dir.filePath("phone/" + relative); }
    QString cache(const QString &relative = QString()) const { return m_dir.filePath("cache/" + relative); }
    QString outside() const { return m_dir.filePath("other-case/sms.db"); }

    std::unique_ptr<QTemporaryDir> m_tmp;
    QDir m_dir;
};

void TestPhoneFolderCopy::init()
{
    m_tmp.reset(new QTemporaryDir);
    m_dir = QDir(m_tmp->path());
    writeFile(phone(kSms), sqliteHeader(1) + "this phone");
    writeFile(phone(kBook), "this phone's people");
    writeFile(outside(), sqliteHeader(1) + "another case");
}

void TestPhoneFolderCopy::refusedFiles_data()
{
    QTest::addColumn<QString>("file");   // relative to the phone folder
    QTest::addColumn<QString>("kind");   // "outside", "dangling", "fifo" or "folder link"
    QTest::addColumn<bool>("required");  // a refusal ends the copy
    QTest::addColumn<QString>("reason"); // in the error or the note
    QTest::newRow("sms.db links to another case") << kSms << "outside" << true << "leads out of the phone folder";
    QTest::newRow("sms.db links to a system file") << kSms << "system" << true << "leads out of the phone folder";
    QTest::newRow("sms.db leads nowhere") << kSms << "dangling" << true << "leads nowhere";
    QTest::newRow("sms.db is a FIFO") << kSms << "fifo" << true << "not a regular file";
    QTest::newRow("sms.db-wal links outside") << QString(kSms) + "-wal" << "outside" << true
                                              << "leads out of the phone folder";
    QTest::newRow("the SMS folder links outside") << "file-relay/var/mobile/Library/SMS/sms.db"
                                                  << "folder link" << true << "leads out of the phone folder";
    QTest::newRow("address book links outside") << kBook << "outside" << false << "leads out of the phone folder";
    QTest::newRow("address book is a FIFO") << kBook << "fifo" << false << "not a regular file";
    QTest::newRow("recycle.db links outside") << "recycle.db" << "outside" << false << "leads out of the phone folder";
}

void TestPhoneFolderCopy::refusedFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(bool, required);
    QFETCH(QString, reason);
    // An earlier copy of the address book, as the last start left it.
    writeFile(cache(kBook), "people of the last start");
    const QString path = phone(file);
    QFile::remove(path);
    if (kind == "outside") {
        QVERIFY(QFile::link(outside(), path));
    } else if (kind == "system") {
        QVERIFY(QFile::link("/etc/passwd", path));
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(m_dir.filePath("gone"), path));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        const QString folder = QFileInfo(path).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QFile::link(QFileInfo(outside()).absolutePath(), folder));
    }
    QMap<QString, QByteArray> before = folderDigests(m_dir.path());
    QVERIFY(before.size() > 4);

    QString error;
    QStringList refused;
    try {
        refused = copyPhoneFolderDatabases(QDir(phone()), QDir(cache()));
    } catch (const std::runtime_error &e) {
        error = QString::fromUtf8(e.what());
    }

    const QString named = required ? error : refused.join("\n");
    QVERIFY2(named.contains(path) && named.contains(reason), qPrintable(named));
    if (required) {
        QVERIFY(refused.isEmpty());
        QVERIFY(!QFileInfo::exists(cache(kSms)));
    } else {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(refused.size(), 1);
        QCOMPARE(readAll(cache(kSms)), sqliteHeader(1) + "this phone");
        const bool book = file == kBook;
        // A refused file leaves no copy, nor an older one of its own.
        QCOMPARE(QFileInfo::exists(cache(kBook)), !book);
        QVERIFY(!QFileInfo::exists(cache("recycle.db")));
    }
    // Nothing of the other case came along, and no file outside the cache changed.
    QDirIterator it(cache(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        QVERIFY2(!readAll(it.next()).contains("another case"), qPrintable(it.filePath()));
    QMap<QString, QByteArray> after = folderDigests(m_dir.path());
    for (auto *entries : {&before, &after}) {
        for (const QString &key : entries->keys()) {
            if (key.startsWith("cache"))
                entries->remove(key);
        }
    }
    QCOMPARE(after, before);
}

// A phone folder copied with its links kept: a link that stays inside the
// folder is read, its target's bytes copied as the file.
void TestPhoneFolderCopy::linkInsideIsRead()
{
    writeFile(phone("file-relay/var/mobile/Library/SMS/real/sms-copy.db"), sqliteHeader(2) + "inside");
    writeFile(phone("file-relay/var/mobile/Library/SMS/real/sms-copy.db-wal"), "log");
    QFile::remove(phone(kSms));
    QVERIFY(QFile::link("real/sms-copy.db", phone(kSms)));
    QVERIFY(QFile::link(phone("file-relay/var/mobile/Library/SMS/real/sms-copy.db-wal"), phone(kSms) + "-wal"));
    const QMap<QString, QByteArray> before = folderDigests(phone());

    QCOMPARE(copyPhoneFolderDatabases(QDir(phone()), QDir(cache())), QStringList());

    QVERIFY(!QFileInfo(cache(kSms)).isSymLink());
    QCOMPARE(readAll(cache(kSms)), sqliteHeader(2) + "inside");
    QCOMPARE(readAll(cache(kSms) + "-wal"), QByteArray("log"));
    QCOMPARE(folderDigests(phone()), before);
}

// A recovery database as earlier versions wrote it, with one message.
static QByteArray earlierRecoveryDatabase(const QString &folder)
{
    const QString path = QDir(folder).filePath("earlier-recycle.db");
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
                         "text TEXT, is_skip INTEGER NOT NULL DEFAULT 0);"
                         "INSERT INTO message (guid, text) VALUES ('g1', 'found in earlier runs');",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot write the recovery database fixture");
    }
    sqlite3_close(db);
    const QByteArray bytes = readAll(path);
    QFile::remove(path);
    return bytes;
}

// Earlier versions kept "recycle.db" at the top of the phone folder: a cache
// without one gets a copy (with a hot journal beside it), a cache that has
// one keeps its own, and the phone folder's file never changes. One that
// SQLite cannot read as a recovery database (empty, random bytes) is not
// taken: the cache would keep it for good and the recovery store nothing.
void TestPhoneFolderCopy::recoveryDatabaseOfEarlierVersions_data()
{
    QTest::addColumn<QByteArray>("cached"); // empty: the cache has none
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QString>("phoneFile"); // "database", "empty" or "random"
    QTest::newRow("cache without one") << QByteArray() << false << "database";
    QTest::newRow("cache without one, hot journal") << QByteArray() << true << "database";
    QTest::newRow("cache with its own") << QByteArray("numbers set since") << false << "database";
    QTest::newRow("0 bytes in the phone folder") << QByteArray() << false << "empty";
    QTest::newRow("random bytes in the phone folder, hot journal") << QByteArray() << true << "random";
}

void TestPhoneFolderCopy::recoveryDatabaseOfEarlierVersions()
{
    QFETCH(QByteArray, cached);
    QFETCH(bool, journal);
    QFETCH(QString, phoneFile);
    QByteArray bytes;
    if (phoneFile == "database") {
        bytes = earlierRecoveryDatabase(m_dir.path());
    } else if (phoneFile == "random") {
        bytes = noiseBytes(3000, 12345);
    }
    writeFile(phone("recycle.db"), bytes);
    if (journal)
        writeFile(phone("recycle.db-journal"), "half a write");
    if (!cached.isEmpty())
        writeFile(cache("recycle.db"), cached);
    // A journal of the cache's own that no database goes with.
    writeFile(cache("recycle.db-journal"), "stale");
    const QMap<QString, QByteArray> before = folderDigests(phone());

    const QStringList refused = copyPhoneFolderDatabases(QDir(phone()), QDir(cache()));
    // Again, as at the next start: nothing changes.
    QCOMPARE(copyPhoneFolderDatabases(QDir(phone()), QDir(cache())), refused);

    QCOMPARE(folderDigests(phone()), before);
    if (phoneFile != "database") {
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().contains(phone("recycle.db")) && refused.first().contains("not a recovery database"),
                 qPrintable(refused.first()));
        QVERIFY(!QFileInfo::exists(cache("recycle.db")));
        QCOMPARE(QDir(cache()).entryList({"recycle.db*"}, QDir::Files | QDir::Hidden), QStringList("recycle.db-journal"));
        return;
    }
    QCOMPARE(refused, QStringList());
    if (cached.isEmpty()) {
        QCOMPARE(readAll(cache("recycle.db")), bytes);
        QCOMPARE(QFileInfo(cache("recycle.db")).permissions() & QFileDevice::WriteOwner, QFileDevice::WriteOwner);
        QCOMPARE(readAll(cache("recycle.db-journal")), journal ? QByteArray("half a write") : QByteArray());
        QCOMPARE(QFileInfo::exists(cache("recycle.db-journal")), journal);
    } else {
        QCOMPARE(readAll(cache("recycle.db")), cached);
        QCOMPARE(readAll(cache("recycle.db-journal")), QByteArray("stale"));
    }
}

// The cache folder cannot be made (here a file stands where a folder of its
// path should be; a read-only data folder fails the same way): the error
// names the system's reason.
void TestPhoneFolderCopy::folderThatCannotBeMade()
{
    writeFile(cache("file-relay"), "a file, not a folder");
    QString error;
    try {
        copyPhoneFolderDatabases(QDir(phone()), QDir(cache()));
    } catch (const std::runtime_error &e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.contains("cannot create the folder of") && error.contains(qt_error_string(ENOTDIR)),
             qPrintable(error));
}

// Header shapes: the log matters only to a database in write-ahead-log mode.
void TestPhoneFolderCopy::missingLog_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("withLog");
    QTest::addColumn<int>("state");
    QTest::newRow("WAL mode, no schema, without its log")
        << sqliteHeader(2) << false << int(CopiedSmsDbLog::Lost);
    QTest::newRow("WAL mode with its log") << sqliteHeader(2) << true << int(CopiedSmsDbLog::Present);
    QTest::newRow("rollback journal mode") << sqliteHeader(1) << false << int(CopiedSmsDbLog::Present);
    QTest::newRow("not SQLite") << QByteArray(100, '\2') << false << int(CopiedSmsDbLog::Present);
    QTest::newRow("cut short") << sqliteHeader(2).left(19) << false << int(CopiedSmsDbLog::Present);
}

void TestPhoneFolderCopy::missingLog()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, withLog);
    QFETCH(int, state);
    writeFile(phone(kSms), content);
    if (withLog)
        writeFile(phone(kSms) + "-wal", "log");
    // A log the cache kept from an earlier copy does not count.
    writeFile(cache(kSms) + "-wal", "old log");
    copyPhoneFolderDatabases(QDir(phone()), QDir(cache()));
    QCOMPARE(int(inspectCopiedSmsDb(QDir(cache())).log), state);
}

// Real databases without their log: only a sign of loss counts as loss.
void TestPhoneFolderCopy::logOfRealDatabases_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<bool>("messageTable");
    QTest::addColumn<int>("state");
    QTest::newRow("taken out of a backup") << int(WalShape::Checkpointed) << true
                                           << int(CopiedSmsDbLog::AbsentWithoutSign);
    QTest::newRow("-shm copied, -wal left behind") << int(WalShape::LogIndexWithoutLog) << true
                                                   << int(CopiedSmsDbLog::Lost);
    QTest::newRow("every table in the log") << int(WalShape::EverythingInLog) << false
                                            << int(CopiedSmsDbLog::Lost);
    QTest::newRow("tables in the file, every row in the log") << int(WalShape::RowsInLog) << true
                                                              << int(CopiedSmsDbLog::Lost);
}

void TestPhoneFolderCopy::logOfRealDatabases()
{
    QFETCH(int, shape);
    QFETCH(bool, messageTable);
    QFETCH(int, state);
    QFile::remove(phone(kSms));
    writeWalSmsDb(phone(kSms), WalShape(shape));
    const QByteArray main = readAll(phone(kSms));
    QVERIFY2(main.size() > 100 && main.at(18) == 2 && main.at(19) == 2, "the fixture is not in WAL mode");
    // A schema that fills one page would hide a walk that reads page 1 only.
    if (messageTable)
        QVERIFY2(main.at(100) == 5, "the fixture's schema fits on page 1");
    const QMap<QString, QByteArray> before = folderDigests(phone());

    copyPhoneFolderDatabases(QDir(phone()), QDir(cache()));

    const CopiedSmsDb copied = inspectCopiedSmsDb(QDir(cache()));
    QVERIFY(copied.isDatabase && !copied.damaged);
    QCOMPARE(copied.messageRows != SqliteOutline::Rows::NoTable, messageTable);
    QCOMPARE(copied.tables.isEmpty(), shape == int(WalShape::EverythingInLog));
    QCOMPARE(int(copied.log), state);
    // Read from the raw file: nothing was made beside the copy.
    QCOMPARE(QFileInfo::exists(cache(kSms) + "-wal"), false);
    QCOMPARE(folderDigests(phone()), before);
}

// The walk finds a row of the message table where SQLite finds one, also
// where the table's b-tree has interior pages, stopping at the first, and
// says when there is no table.
void TestPhoneFolderCopy::messageRowsFound_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pagesEntered");
    const QString table = "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT);";
    const QString many = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                         "INSERT INTO message (guid, text) SELECT printf('guid-%d', i), "
                         "printf('message number %d of a long enough text', i) FROM n;";
    QTest::newRow("empty table") << table << int(SqliteOutline::Rows::None) << 1;
    QTest::newRow("one leaf") << table + "INSERT INTO message (guid, text) VALUES ('a', 'b'), ('c', 'd');"
                              << int(SqliteOutline::Rows::Some) << 1;
    QTest::newRow("interior pages") << table + many << int(SqliteOutline::Rows::Some) << 3;
    // The first leaves are empty: the walk goes on to the rows left.
    QTest::newRow("every row but the last deleted")
        << table + many + "PRAGMA auto_vacuum=NONE; DELETE FROM message WHERE ROWID < 3000;"
        << int(SqliteOutline::Rows::Some) << -1;
    QTest::newRow("every row deleted") << table + many + "DELETE FROM message;" << int(SqliteOutline::Rows::None)
                                       << -1;
    QTest::newRow("no message table") << "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY);"
                                      << int(SqliteOutline::Rows::NoTable) << 0;
}

void TestPhoneFolderCopy::messageRowsFound()
{
    QFETCH(QString, sql);
    QFETCH(int, rows);
    QFETCH(int, pagesEntered);
    QFile::remove(phone(kSms));
    QDir().mkpath(QFileInfo(phone(kSms)).absolutePath());
    {
        sqlite3 *open = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(phone(kSms)).constData(), &open), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(open, &sqlite3_close);
        exec(open, "PRAGMA page_size=1024");
        exec(open, sql);
    }
    copyPhoneFolderDatabases(QDir(phone()), QDir(cache()));
    if (sql.contains("3000"))
        QVERIFY2(readAll(cache(kSms)).size() > 100 * 1024, "the fixture's table has no interior pages");
    const CopiedSmsDb copied = inspectCopiedSmsDb(QDir(cache()));
    QVERIFY(!copied.damaged);
    QCOMPARE(int(copied.messageRows), rows);
    if (pagesEntered >= 0)
        QCOMPARE(copied.messagePagesEntered, pagesEntered);
}

// A log-mode sms.db copied alone whose walk meets damage is called damaged,
// whatever it claims; the walk holds one page at a time and stops there. With
// its log beside it, the log's pages may take the place of the damaged ones.
void TestPhoneFolderCopy::damagedFileNamed_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("withLog");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("intact") << "" << false << false;
    QTest::newRow("interior page pointing at itself") << "loop" << false << true;
    QTest::newRow("message table root beyond the file") << "root" << false << true;
    QTest::newRow("leaves claim 65,535 cells each") << "cells" << false << true;
    QTest::newRow("interior page pointing at itself, log copied too") << "loop" << true << false;
}

void TestPhoneFolderCopy::damagedFileNamed()
{
    QFETCH(QString, damage);
    QFETCH(bool, withLog);
    QFETCH(bool, damaged);
    const int pageSize = 1024;
    QFile::remove(phone(kSms));
    QDir().mkpath(QFileInfo(phone(kSms)).absolutePath());
    int root = 0;
    {
        sqlite3 *open = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(phone(kSms)).constData(), &open), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(open, &sqlite3_close);
        exec(open, QString("PRAGMA page_size=%1").arg(pageSize));
        exec(open, "PRAGMA journal_mode=WAL");
        exec(open, "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                   "INSERT INTO message (guid, text) SELECT printf('guid-%d', i), "
                   "printf('message number %d of a long enough text', i) FROM n;");
        if (damage == "root")
            exec(open, "PRAGMA writable_schema=ON; UPDATE sqlite_master SET rootpage=100000 WHERE name='message';");
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(open, "SELECT rootpage FROM sqlite_master WHERE name='message'", -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW)
            root = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    QByteArray bytes = readAll(phone(kSms));
    QVERIFY2(bytes.size() > 100 * 1024 && bytes.at(18) == 2, "the fixture is no log-mode file with interior pages");
    const auto at = [&bytes](qint64 offset) { return quint8(bytes.at(int(offset))); };
    if (damage == "loop") {
        // The root's first cell: offset 12, its pointer; the cell begins
        // with its left child.
        const qint64 page = qint64(root - 1) * pageSize;
        QCOMPARE(int(at(page)), 5);
        const qint64 cell = page + (at(page + 12) << 8 | at(page + 13));
        for (int i = 0; i < 4; ++i)
            bytes[int(cell + i)] = char(quint32(root) >> (24 - 8 * i));
    } else if (damage == "cells") {
        for (qint64 page = pageSize; page < bytes.size(); page += pageSize) {
            if (at(page) == 13)
                bytes[int(page + 3)] = bytes[int(page + 4)] = char(0xff);
        }
    }
    writeFile(phone(kSms), bytes);
    if (withLog)
        writeFile(phone(kSms) + "-wal", "log");
    copyPhoneFolderDatabases(QDir(phone()), QDir(cache()));
    const CopiedSmsDb copied = inspectCopiedSmsDb(QDir(cache()));
    QCOMPARE(copied.damaged, damaged);
    QCOMPARE(copied.tables, QStringList({"message", "sqlite_sequence"}));
    // Down to the first leaf (the root, an interior page, the leaf) and no
    // further.
    QVERIFY2(copied.messagePagesEntered <= 3, qPrintable(QString::number(copied.messagePagesEntered)));
    if (damage.isEmpty())
        QCOMPARE(copied.messageRows, SqliteOutline::Rows::Some);
}

void TestPhoneFolderCopy::halfWrittenRolledBack_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("phone folder caught in a write") << false;
    QTest::newRow("the same on read-only storage") << true;
}

// A phone folder copied while the phone wrote to its sms.db in
// rollback-journal mode: changed and new rows already stand in the main
// file, the committed pages in the hot journal beside it. The copy holds
// what was committed, as SQLite gives it, with no journal left to roll back
// and nothing made beside it; the phone folder stays as it was. The copy a
// benchmark makes of the file reads the same.
void TestPhoneFolderCopy::halfWrittenRolledBack()
{
    QFETCH(bool, readOnly);
    QFile::remove(phone(kSms));
    {
        sqlite3 *open = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(phone(kSms)).constData(), &open), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(open, &sqlite3_close);
        exec(open, "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                   "INSERT INTO message (guid, text) SELECT printf('guid-%d', i), "
                   "printf('committed message %d of a long enough text', i) FROM n;");
    }
    const QStringList committed = messageTexts(phone(kSms));
    QCOMPARE(committed.size(), 300);
    leaveHalfWritten(phone(kSms),
                     "UPDATE message SET text = 'CHANGED ' || text || replace(hex(zeroblob(200)), '0', ' ');"
                     "DELETE FROM message WHERE ROWID <= 60;"
                     "INSERT INTO message (guid, text) SELECT 'new-' || ROWID, 'uncommitted' FROM message "
                     "WHERE ROWID <= 100;");
    const QStringList halfWritten = messageTexts(phone(kSms));
    QVERIFY2(halfWritten.filter("CHANGED").size() > 0 && halfWritten.size() != committed.size(),
             qPrintable(halfWritten.value(0)));
    if (readOnly)
        setTreeWritable(phone(), false);
    const auto writable = qScopeGuard([this] { setTreeWritable(phone(), true); });
    const QMap<QString, QByteArray> before = folderDigests(phone());

    for (int start = 0; start < 2; ++start) {
        QCOMPARE(copyPhoneFolderDatabases(QDir(phone()), QDir(cache())), QStringList());
        QCOMPARE(messageTexts(cache(kSms)), committed);
        QCOMPARE(QDir(QFileInfo(cache(kSms)).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"sms.db"});
        const CopiedSmsDb copied = inspectCopiedSmsDb(QDir(cache()));
        QVERIFY(copied.isDatabase && !copied.damaged);
        QCOMPARE(copied.messageRows, SqliteOutline::Rows::Some);
        QCOMPARE(copied.log, CopiedSmsDbLog::Present);
        QCOMPARE(folderDigests(phone()), before);
    }

    const QString benchCopy = m_dir.filePath("bench/sms.db");
    QVERIFY(QDir().mkpath(QFileInfo(benchCopy).absolutePath()));
    copySqliteDatabase(phone(kSms), benchCopy);
    QCOMPARE(messageTexts(benchCopy), committed);
    QCOMPARE(QDir(QFileInfo(benchCopy).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"sms.db"});
    QCOMPARE(folderDigests(phone()), before);
}

// Two instances open one phone folder at once: each copy is whole, neither
// takes the other's half copy or leaves a temporary behind.
void TestPhoneFolderCopy::twoCopiesAtOnce()
{
    const int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        // Large enough that the copies overlap; each round's bytes differ.
        QByteArray content = sqliteHeader(1);
        content.append(QByteArray(6 << 20, char('a' + round)));
        writeFile(phone(kSms), content);
        QString errors[2];
        const auto copy = [this, &errors](int which) {
            try {
                copyPhoneFolderDatabases(QDir(phone()), QDir(cache()));
            } catch (const std::exception &e) {
                errors[which] = QString::fromUtf8(e.what());
            }
        };
        std::thread first(copy, 0);
        std::thread second(copy, 1);
        first.join();
        second.join();
        QVERIFY2(errors[0].isEmpty() && errors[1].isEmpty(), qPrintable(errors[0] + " | " + errors[1]));
        QVERIFY2(readAll(cache(kSms)) == content, qPrintable(QString("round %1: the copy is not whole").arg(round)));
        const QStringList left = QDir(QFileInfo(cache(kSms)).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{"sms.db"});
    }
}

void TestPhoneFolderCopy::lockThatCannotBeTaken_data()
{
    QTest::addColumn<QString>("lockShape");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << "folder" << qt_error_string(EISDIR);
    QTest::newRow("a dangling link") << "dangling link" << qt_error_string(ELOOP);
    QTest::newRow("a link to a file elsewhere") << "link" << qt_error_string(ELOOP);
    QTest::newRow("a FIFO") << "fifo" << "it is not a regular file";
    // An error other than "already locked", as some network file systems give.
    QTest::newRow("a file system that cannot lock") << "no locks" << qt_error_string(ENOLCK);
}

// The cache folder's lock cannot be taken: the copy stops with an error
// naming the lock file and the reason, and copies nothing unguarded.
void TestPhoneFolderCopy::lockThatCannotBeTaken()
{
    QFETCH(QString, lockShape);
    QFETCH(QString, reason);
    const QString lockPath = cache(".phone-folder-copy.lock");
    QVERIFY(QDir().mkpath(cache()));
    if (lockShape == "folder") {
        QVERIFY(QDir().mkdir(lockPath));
    } else if (lockShape == "dangling link") {
        QVERIFY(QFile::link(m_dir.filePath("missing"), lockPath));
    } else if (lockShape == "link") {
        writeFile(outside(), "kept");
        QVERIFY(QFile::link(outside(), lockPath));
    } else if (lockShape == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
    } else {
        FileLock::setFailureForTests(ENOLCK);
    }
    QString error;
    try {
        copyPhoneFolderDatabases(QDir(phone()), QDir(cache()));
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    FileLock::setFailureForTests(0);
    QVERIFY2(error.contains(QDir::toNativeSeparators(lockPath)) && error.contains(reason), qPrintable(error));
    QVERIFY(!QFileInfo::exists(cache(kSms)));
    if (lockShape == "link")
        QCOMPARE(readAll(outside()), QByteArray("kept"));
}

// The disk fills during the copy: the error names the file and the system's
// reason, and no part of the copy stays.
void TestPhoneFolderCopy::fullDisk()
{
    QByteArray content = sqliteHeader(1);
    content.append(QByteArray(256 << 10, 'x'));
    writeFile(phone(kSms), content);
    QString error;
    {
        FileSizeLimit limit(64 << 10);
        try {
            copyPhoneFolderDatabases(QDir(phone()), QDir(cache()));
        } catch (const std::runtime_error &e) {
            error = QString::fromUtf8(e.what());
        }
    }
    QVERIFY2(error.contains("cannot copy") && error.contains(phone(kSms)) && error.contains(qt_error_string(EFBIG)),
             qPrintable(error));
    QCOMPARE(QDir(QFileInfo(cache(kSms)).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestPhoneFolderCopy)
#include "tst_phonefoldercopy.moc"
