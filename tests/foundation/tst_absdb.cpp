#include "absdb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class TestDb : public AbsDb
{
public:
    explicit TestDb(const QString &path) : m_path(path) {}
    void open() override
    {
        if (m_db)
            return;
        ++opens;
        openThrow(m_path, 6);
        QString error;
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
};

void TestAbsDb::unusedObjectNeverOpens()
{
    QTemporaryDir dir;
    {
        TestDb db(dir.filePath("a.db"));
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
    QCOMPARE(rows.at(1).value("rowid").toLongLong(), second);

    // A row read back goes in again with its row id left out.
    QVERIFY(db.insertRow(rows.at(0), "t", {"ROWID"}) > second);
    QCOMPARE(db.opens, 1);
}

void TestAbsDb::selectMissingTableThrows()
{
    QTemporaryDir dir;
    TestDb db(dir.filePath("a.db"));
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
    QVERIFY_EXCEPTION_THROWN(db.endTransaction(true), std::runtime_error);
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

QTEST_GUILESS_MAIN(TestAbsDb)
#include "tst_absdb.moc"
