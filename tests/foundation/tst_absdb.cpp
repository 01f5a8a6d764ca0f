/*
 * Tests the AbsDb base through TestDb, a subclass whose open creates the file with two tables
 * linked by a deferred foreign key and counts its real opens. The tests show that the database
 * opens lazily on first use and only once. They also show that rows round-trip with a growing row
 * id. Transactions commit or roll back, and a failed commit rolls back and throws with SQLite's
 * reason and the file's native path. A low file size limit makes one commit fail while writing.
 */
#include "absdb.h"
#include "filesizelimit.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

namespace {

class TestDb : public AbsDb
{
public:
    explicit TestDb(const QString &path) : m_path(path) {}
    void open() override
    {
        // Open runs before each use; the early return limits it to one real open, which opens
        // counts.
        if (m_db)
            return;
        ++opens;
        openThrow(m_path, 6);
        QString error;
        // Because the key is deferred, an orphan row is accepted on insert and only rejected at
        // commit.
        exec("PRAGMA foreign_keys=ON;"
             "create table if not exists parent (id INTEGER PRIMARY KEY);"
             "create table if not exists t (ROWID INTEGER PRIMARY KEY, name TEXT,"
             " parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);",
             error);
    }
    int opens = 0;

private:
    QString m_path;
};

} // namespace

class TestAbsDb : public QObject
{
    Q_OBJECT

private slots:
    void unusedObjectNeverOpens();
    void insertAndSelect();
    void selectMissingTableThrows();
    void failedCommitThrowsAndClosesTransaction();
    void rollbackDropsChanges();
    void writeFailureNamed();
};

void TestAbsDb::unusedObjectNeverOpens()
{
    QTemporaryDir dir;
    {
        TestDb db(dir.filePath("a.db"));
        // Ending a transaction that was never begun must not open the database, so no file may
        // appear.
        db.endTransaction(true);
        QCOMPARE(db.opens, 0);
    }
    QVERIFY(!QFile::exists(dir.filePath("a.db")));
}

void TestAbsDb::insertAndSelect()
{
    QTemporaryDir dir;
    TestDb db(dir.filePath("a.db"));
    QVERIFY(db.selectAll("t").isEmpty());
    Sqlite3Row row;
    row["name"] = QString("x");
    const qint64 first = db.insertRow(row, "t");
    const qint64 second = db.insertRow(row, "t");
    QVERIFY(second > first);
    const QList<Sqlite3Row> rows = db.selectAll("t");
    QCOMPARE(rows.size(), 2);
    // The row id comes back under the column name "rowid".
    QCOMPARE(rows.at(1).value("rowid").toLongLong(), second);

    // A row read back goes in again with its row id left out.
    QVERIFY(db.insertRow(rows.at(0), "t", {"ROWID"}) > second);
    // Every call above shared a single open.
    QCOMPARE(db.opens, 1);
}

void TestAbsDb::selectMissingTableThrows()
{
    QTemporaryDir dir;
    TestDb db(dir.filePath("a.db"));
    // A missing table throws rather than giving an empty list.
    QVERIFY_EXCEPTION_THROWN(db.selectAll("nosuch"), std::exception);
}

void TestAbsDb::failedCommitThrowsAndClosesTransaction()
{
    QTemporaryDir dir;
    TestDb db(dir.filePath("a.db"));
    db.beginTransaction();
    QVERIFY(db.inTransaction);
    Sqlite3Row orphan;
    orphan["name"] = QString("orphan");
    orphan["parent_id"] = 42; // checked at commit: no such parent
    db.insertRow(orphan, "t");
    QString error;
    try {
        db.endTransaction(true);
    } catch (const std::runtime_error &e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.contains("FOREIGN KEY constraint failed"), qPrintable(error)); // SQLite's reason kept
    QVERIFY2(error.contains(QDir::toNativeSeparators(dir.filePath("a.db"))), qPrintable(error)); // and the file
    // The transaction flag is cleared even though the commit threw.
    QVERIFY(!db.inTransaction);
    QVERIFY2(db.selectAll("t").isEmpty(), "a failed commit is rolled back");

    // The connection is usable for the next transaction.
    db.beginTransaction();
    Sqlite3Row ok;
    ok["name"] = QString("ok");
    db.insertRow(ok, "t");
    db.endTransaction(true);
    QCOMPARE(db.selectAll("t").size(), 1);
}

void TestAbsDb::rollbackDropsChanges()
{
    QTemporaryDir dir;
    TestDb db(dir.filePath("a.db"));
    db.beginTransaction();
    Sqlite3Row row;
    row["name"] = QString("gone");
    db.insertRow(row, "t");
    db.endTransaction(false);
    QVERIFY(!db.inTransaction);
    db.endTransaction(false); // nothing open: nothing happens
    QVERIFY(db.selectAll("t").isEmpty());
}

// A commit that cannot write names the system's reason. A full disk is one
// SQLite names only as such ("database or disk is full"); the file size limit
// stands in for it here, which SQLite reports as an I/O error.
void TestAbsDb::writeFailureNamed()
{
    QTemporaryDir dir;
    TestDb db(dir.filePath("a.db"));
    db.open();
    QString error;
    try {
        // About 64 KiB plus 100 bytes, while 200 rows of 1 KiB each exceed it; the limit lives
        // only inside the try block.
        const FileSizeLimit limit(64 * 1024 + 100);
        db.beginTransaction();
        for (int i = 0; i < 200; ++i) {
            Sqlite3Row row;
            row["name"] = QString(1024, QLatin1Char('a' + i % 26));
            db.insertRow(row, "t");
        }
        db.endTransaction(true);
    } catch (const std::runtime_error &e) {
        error = QString::fromUtf8(e.what());
    }
    // The message must contain the system's text for EFBIG, the file-too-large error.
    QVERIFY2(error.contains(qt_error_string(EFBIG)), qPrintable(error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(dir.filePath("a.db"))), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestAbsDb)
#include "tst_absdb.moc"
