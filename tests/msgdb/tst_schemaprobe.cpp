/*
 * Checks that the schema probe of the message database tells the table layouts apart and reads
 * files without changing them. Each test builds a small SQLite file in a QTemporaryDir, takes a
 * SHA-1 digest and a folder listing, calls AbsIOSMessageDb::schemaVersion or readSchema, then
 * checks that the digest and listing are unchanged. The two SQL strings hold the tables of each
 * layout. generation expects 6 or 5, unreadableFilesThrow expects an exception, and schemaRead
 * expects one SchemaRead value for each kind of file it builds, including folders, pipes, links,
 * cut files and files with their rights removed.
 */
#include "absiosmessagedb.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tables of each generation, reduced to what the probe looks at.
const char *const kGeneration6 =
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, chat_identifier TEXT);"
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, country TEXT);"
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, handle_id INTEGER);"
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);";
// The older layout: messages carry their address and group directly, with no handle or join
// tables.
const char *const kGeneration5 =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT,"
    " flags INTEGER, group_id INTEGER, country TEXT, madrid_handle TEXT);"
    "CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, newest_message INTEGER);"
    "CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER, address TEXT);"
    "CREATE TABLE madrid_chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, chat_identifier TEXT);";

// Returns an empty array when the file cannot be opened, so a file this user may not read has the
// same empty digest before and after.
QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

// Runs one or more statements and turns SQLite's error text into a test failure.
void runSql(Sqlite3DB &db, const QString &sql)
{
    QString error;
    if (db.exec(sql, error) != 0)
        QFAIL(qPrintable(error));
}

} // namespace

class TestSchemaProbe : public QObject
{
    Q_OBJECT

private slots:
    void generation_data();
    void generation();
    void pendingWriteAheadLogIsReadAndLeftAlone();
    void unreadableFilesThrow_data();
    void unreadableFilesThrow();
    void schemaRead_data();
    void schemaRead();
};

void TestSchemaProbe::generation_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("expected");

    const QString six = QString::fromLatin1(kGeneration6);
    // Only the five tables of generation 6, all present, give 6; further tables and indexes change
    // nothing.
    QTest::newRow("iOS 6 tables") << six << 6;
    QTest::newRow("iOS 6 tables and more") << six + "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY);"
                                                    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT);"
                                                    "CREATE INDEX chat_idx ON chat(guid);"
                                             << 6;
    QTest::newRow("iOS 5 tables") << QString::fromLatin1(kGeneration5) << 5;
    QTest::newRow("without chat_message_join") << QString(six).replace("chat_message_join", "other_join") << 5;
    QTest::newRow("without chat") << QString(six).replace("TABLE chat ", "TABLE chats ") << 5;
    // Table names are matched exactly, so chat spelled Chat counts as absent even though SQLite
    // itself ignores the case of names.
    QTest::newRow("Chat in another case") << QString(six).replace("TABLE chat ", "TABLE Chat ") << 5;
    // A view under the name handle does not count as the table.
    QTest::newRow("a view is no table") << QString(six).replace("TABLE handle ", "TABLE handle_t ")
                                               + "CREATE VIEW handle AS SELECT * FROM handle_t;"
                                        << 5;
    // A database with no tables falls back to 5.
    QTest::newRow("empty database") << QString() << 5;
}

void TestSchemaProbe::generation()
{
    QFETCH(QString, sql);
    QFETCH(int, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    {
        Sqlite3DB db;
        db.openThrow(path, 6);
        runSql(db, sql.isEmpty() ? QString("PRAGMA user_version=1") : sql);
    }
    const QByteArray before = fileDigest(path);
    // The probe must leave the file's bytes alone and write no journal or log beside it.
    QCOMPARE(AbsIOSMessageDb::schemaVersion(path), expected);
    QCOMPARE(fileDigest(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList("sms.db"));
}

void TestSchemaProbe::pendingWriteAheadLogIsReadAndLeftAlone()
{
    // A copied phone database often comes with its log: the tables may exist only
    // there, and closing the last read-write connection would fold the log into
    // the file.
    QTemporaryDir dir;
    const QString phone = dir.filePath("phone.db");
    const QString copy = dir.filePath("sms.db");
    {
        Sqlite3DB writer;
        writer.openThrow(phone, 6);
        // WAL mode with automatic checkpoints off keeps every later write in the -wal file, so the
        // copied main file alone lacks the tables.
        runSql(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE first(x);");
        runSql(writer, QString::fromLatin1(kGeneration6));
        // The copies are made while the writer is still open, before closing can fold the log into
        // the main file.
        QVERIFY(QFile::copy(phone, copy));
        QVERIFY(QFile::copy(phone + "-wal", copy + "-wal"));
    }
    const QByteArray file = fileDigest(copy);
    const QByteArray log = fileDigest(copy + "-wal");

    // Version 6 can come only from the tables in the log, and both files must be unchanged
    // afterwards.
    QCOMPARE(AbsIOSMessageDb::schemaVersion(copy), 6);
    QCOMPARE(fileDigest(copy), file);
    QCOMPARE(fileDigest(copy + "-wal"), log);
}

void TestSchemaProbe::unreadableFilesThrow_data()
{
    QTest::addColumn<QByteArray>("content"); // "-": no file

    QTest::newRow("missing") << QByteArray("-");
    QTest::newRow("text file") << QByteArray("this is a plain text file, not a database at all.\n");
    // Only the first 16 bytes of a header, with no page after them.
    QTest::newRow("truncated header") << QByteArray("SQLite format 3\0", 16);
}

void TestSchemaProbe::unreadableFilesThrow()
{
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    if (content != "-") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QVERIFY_EXCEPTION_THROWN(AbsIOSMessageDb::schemaVersion(path), std::exception);
    // A missing file must not be created, and a file that is there must keep its size.
    QCOMPARE(QFile::exists(path), content != "-");
    if (content != "-")
        QCOMPARE(QFile(path).size(), qint64(content.size()));
}

void TestSchemaProbe::schemaRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("expected"); // AbsIOSMessageDb::SchemaRead

    const int read = int(AbsIOSMessageDb::SchemaRead::Read);
    const int notADatabase = int(AbsIOSMessageDb::SchemaRead::NotADatabase);
    const int damaged = int(AbsIOSMessageDb::SchemaRead::Damaged);
    const int noMessageTables = int(AbsIOSMessageDb::SchemaRead::NoMessageTables);
    QTest::newRow("readable") << "readable" << read;
    QTest::newRow("readable, iOS 5 layout") << "generation 5" << read;
    // Left to the reader, which names the file.
    QTest::newRow("missing") << "missing" << read;
    QTest::newRow("text file") << "text" << notADatabase;
    QTest::newRow("random bytes") << "noise" << notADatabase;
    // The header counts one page more than the file holds.
    QTest::newRow("last page cut") << "cut" << damaged;
    QTest::newRow("log mode without its log, last page cut") << "cut log mode" << damaged;
    // The file is shorter than the database, whose newer pages are in the log.
    QTest::newRow("pages in the log beyond the file") << "log" << read;
    QTest::newRow("schema text malformed") << "malformed schema" << damaged;
    // SQLite takes an empty file for an empty database.
    QTest::newRow("empty file") << "empty" << notADatabase;
    // A header without a page: no schema to read, with or without a log.
    QTest::newRow("header only") << "header" << damaged;
    QTest::newRow("header only, log mode") << "header log mode" << damaged;
    QTest::newRow("without the message tables") << "other" << noMessageTables;
    QTest::newRow("message table without its chats") << "message only" << noMessageTables;
    // A folder and a pipe each have their own outcome instead of an SQLite error.
    QTest::newRow("a folder") << "folder" << int(AbsIOSMessageDb::SchemaRead::Folder);
    QTest::newRow("a pipe") << "pipe" << int(AbsIOSMessageDb::SchemaRead::NotAFile);
    // Whoever reads through a link has judged where it leads.
    QTest::newRow("a link to a database") << "link" << read;
    QTest::newRow("not readable by this user") << "unreadable" << int(AbsIOSMessageDb::SchemaRead::NotReadable);
    // A database in a folder whose rights are removed cannot be reached, even though the file's
    // own rights allow reading.
    QTest::newRow("in a folder this user may not enter")
        << "closed folder" << int(AbsIOSMessageDb::SchemaRead::NotReadable);
}

// Whether SQLite reads the schema at all, told apart from what it refuses;
// the files are read as they lie, nothing is written beside them.
void TestSchemaProbe::schemaRead()
{
    QFETCH(QString, kind);
    QFETCH(int, expected);

    QTemporaryDir dir;
    QString path = dir.filePath("sms.db");
    // Writes through the captured path, so "closed folder" would use its changed path if it wrote.
    const auto write = [&path](const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    if (kind == "text") {
        QVERIFY(write(QByteArray("Messages exported as text, not a database.\n").repeated(100)));
    } else if (kind == "noise") {
        // Three 4096-byte blocks of pseudo-random bytes from a fixed seed, so every run gets the
        // same content.
        QByteArray bytes(3 * 4096, '\0');
        quint32 state = 7;
        for (char &c : bytes) {
            // A linear congruential step; the top byte of each state becomes one byte of the file.
            state = state * 1664525u + 1013904223u;
            c = char(state >> 24);
        }
        QVERIFY(write(bytes));
    } else if (kind == "log") {
        const QString phone = dir.filePath("phone.db");
        Sqlite3DB writer;
        writer.openThrow(phone, 6);
        // After the first table is checkpointed and the log truncated, the generation 6 tables
        // exist only in the log, so the main file is shorter than the database.
        runSql(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE first(x);"
                       "PRAGMA wal_checkpoint(TRUNCATE);");
        runSql(writer, QString::fromLatin1(kGeneration6));
        QVERIFY(QFile::copy(phone, path));
        QVERIFY(QFile::copy(phone + "-wal", path + "-wal"));
    } else if (kind == "empty") {
        QVERIFY(write(QByteArray()));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "link") {
        const QString target = dir.filePath("target.db");
        Sqlite3DB db;
        db.openThrow(target, 6);
        runSql(db, QString::fromLatin1(kGeneration6));
        QVERIFY(QFile::link(target, path));
    } else if (kind == "closed folder") {
        // The path moves into a subfolder, which loses its rights below; the database is created
        // while it can still be reached.
        path = dir.filePath("closed/sms.db");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        Sqlite3DB db;
        db.openThrow(path, 6);
        runSql(db, QString::fromLatin1(kGeneration6));
    } else if (kind != "missing") {
        {
            Sqlite3DB db;
            db.openThrow(path, 6);
            if (kind.startsWith("cut"))
                runSql(db, "PRAGMA page_size=1024;");
            if (kind == "generation 5")
                runSql(db, QString::fromLatin1(kGeneration5));
            else if (kind == "other")
                runSql(db, "CREATE TABLE notes (ROWID INTEGER PRIMARY KEY, text TEXT);");
            else if (kind == "message only")
                runSql(db, "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT);");
            else
                runSql(db, QString::fromLatin1(kGeneration6));
            if (kind == "cut log mode" || kind == "header log mode")
                runSql(db, "PRAGMA journal_mode=WAL;");
            if (kind == "malformed schema")
                runSql(db, "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE TABLE handle (' "
                           "WHERE name='handle';");
        }
        if (kind.startsWith("cut")) {
            QFile file(path);
            // More than two pages, so one page can be removed and something still remains.
            QVERIFY(file.size() > 2048);
            QVERIFY(file.resize(file.size() - 1024));
        }
        if (kind.startsWith("header"))
            QVERIFY(QFile(path).resize(100));
    }
    // The right to read is not kept from the superuser.
    if ((kind == "unreadable" || kind == "closed folder") && ::geteuid() == 0)
        QSKIP("running as root, who may read any file");
    // For "unreadable" the rights are taken from the database itself; for "closed folder" from the
    // folder that holds it, e.g. dir/closed.
    const QString closed = kind == "unreadable" ? path : kind == "closed folder" ? QFileInfo(path).absolutePath()
                                                                               : QString();
    // The old rights are read first so that the guard can restore them, including when a failed
    // check leaves the slot early, and QTemporaryDir can then remove the tree.
    const QFileDevice::Permissions permissions = QFile(closed).permissions();
    if (!closed.isEmpty())
        QVERIFY(QFile(closed).setPermissions(QFileDevice::Permissions()));
    const auto reopen = qScopeGuard([&closed, permissions] {
        if (!closed.isEmpty())
            QFile(closed).setPermissions(permissions);
    });
    // The listing is taken before the call, so any file the probe creates shows up as a
    // difference.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    // Reading a pipe would wait for a writer.
    const auto digest = [&kind](const QString &file) { return kind == "pipe" ? QByteArray() : fileDigest(file); };
    // For files this user cannot read, both digests are empty, so this comparison checks only
    // readable files.
    const QByteArray before = digest(path);
    QCOMPARE(int(AbsIOSMessageDb::readSchema(path)), expected);
    QCOMPARE(digest(path), before);
    // The listing is compared only when no -wal file lies beside the database.
    if (!QFile::exists(path + "-wal"))
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), files);
}

QTEST_GUILESS_MAIN(TestSchemaProbe)
#include "tst_schemaprobe.moc"
