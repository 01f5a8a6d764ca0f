/*
 * Tests for a Qt wrapper over SQLite, run with QtTest against a fresh database file for each test.
 * Sqlite3DB runs statement text or Sqlite3Sql objects, which carry text plus bound parameters, and
 * it also keeps cached prepared statements. Queries return a Sqlite3Cursor that steps rows and
 * reads columns by case-insensitive name or by position. Sqlite3Row holds named values read back
 * through getRow() and builds insert statements from them. QtTest calls init() before every test
 * function and cleanup() after it, so each test starts with an empty database.
 */
#include "sqlite_qt.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

class TestSqliteQt : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bindAndReadBack_data();
    void bindAndReadBack();
    void columnNamesIgnoreCase();
    void missingColumnReadsEmpty();
    void nullAndEmptyKeptApart();
    void columnPositionsHoldForTheStatement_data();
    void columnPositionsHoldForTheStatement();
    void textReuseReadsAsPlainText_data();
    void textReuseReadsAsPlainText();
    void cursorStaysAtItsEnd();
    void cachedStatementsBindAnew();
    void cachedStatementsFollowTheirText();
    void quotedIdentifiers();
    void insertSqlLeavesOutAnyCase();
    void rowRoundTripWithRowidColumn();
    void tbInfoDescribesColumns();
    void columnTypes_data();
    void columnTypes();
    void failedStatementThrows();
    void openMissingFileReadOnlyThrows();

private:
    // Owns the temporary directory holding the database file; it is rebuilt by every init().
    QTemporaryDir *m_dir = nullptr;
    // The open database of the current test, created in m_dir.
    Sqlite3DB *m_db = nullptr;
};

void TestSqliteQt::init()
{
    // A new directory and database per test lets every test create its own table t without
    // clashing with earlier ones.
    m_dir = new QTemporaryDir;
    m_db = new Sqlite3DB;
    m_db->openThrow(m_dir->filePath("t.db"), 6);
}

void TestSqliteQt::cleanup()
{
    // The database is deleted before its directory, so the file is closed before the directory
    // that holds it is removed.
    delete m_db;
    delete m_dir;
}

void TestSqliteQt::bindAndReadBack_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("sqlType");

    QTest::newRow("text") << QVariant(QString("h\xc3\xa9llo")) << "text";
    QTest::newRow("empty text") << QVariant(QString("")) << "text";
    QTest::newRow("null QString is still text") << QVariant(QString()) << "text";
    // Fits in 32 bits, so the row checks the small-integer path next to the 64-bit one below.
    QTest::newRow("32-bit") << QVariant(qlonglong(-2147483647)) << "integer";
    // This is 2^53+1, which a double cannot hold exactly, so any pass through a floating-point
    // value would change it and fail the comparison.
    QTest::newRow("64-bit") << QVariant(qlonglong(Q_INT64_C(9007199254740993))) << "integer";
    QTest::newRow("blob") << QVariant(QByteArray("\x00\x01\xff", 3)) << "blob";
    QTest::newRow("empty blob") << QVariant(QByteArray("")) << "blob";
    // A null QByteArray still binds as a blob, not as NULL; only an invalid QVariant gives NULL.
    QTest::newRow("null QByteArray is still a blob") << QVariant(QByteArray()) << "blob";
    QTest::newRow("NULL") << QVariant() << "null";
    QTest::newRow("real") << QVariant(2.5) << "real";
}

void TestSqliteQt::bindAndReadBack()
{
    QFETCH(QVariant, value);
    QFETCH(QString, sqlType);

    // The column has no declared type, so typeof() reports the storage class the binding chose
    // rather than one forced by column affinity.
    m_db->executeThrow("create table t (v)");
    Sqlite3Row row;
    row["v"] = value;
    m_db->executeThrow(row.insertSql("t"));

    Sqlite3Cursor cursor = m_db->queryThrow("select v, typeof(v) as kind from t");
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getText("kind"), sqlType);
    const Sqlite3Row back = cursor.getRow();
    const QVariant got = back.value("v");
    // An invalid QVariant must come back invalid; a valid one must come back with the same
    // QVariant type.
    QCOMPARE(got.isValid(), value.isValid());
    if (value.isValid()) {
        QCOMPARE(int(got.type()), int(value.type()));
        // Null and empty QString/QByteArray both come back empty.
        if (value.type() == QVariant::String)
            QCOMPARE(got.toString(), value.toString().isNull() ? QString("") : value.toString());
        else if (value.type() == QVariant::ByteArray)
            QCOMPARE(got.toByteArray(), value.toByteArray());
        else
            QCOMPARE(got, value);
    }
    // Exactly one row was inserted, so a second step must find nothing.
    QVERIFY(!cursor.moveNext());
}

void TestSqliteQt::columnNamesIgnoreCase()
{
    // Declared in mixed case so that the reads below, in other cases, show that name lookup
    // ignores case.
    m_db->executeThrow("create table t (ROWID INTEGER PRIMARY KEY, Text TEXT, Big INTEGER, Data BLOB)");
    Sqlite3Sql insert("insert into t (Text, Big, Data) values (?, ?, ?)");
    // Each add returns the statement so calls chain; 5000000000 exceeds 32 bits and needs the
    // 64-bit parameter.
    insert.addTextParam("x").addInt64Param(Q_INT64_C(5000000000)).addBlobParam("ab");
    m_db->executeThrow(insert);
    // ROWID declared INTEGER PRIMARY KEY is the rowid itself, so the first insert into an empty
    // table gets id 1.
    QCOMPARE(m_db->lastInsertId(), qint64(1));

    Sqlite3Cursor cursor = m_db->queryThrow("select * from t");
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getInt64("rowid"), qint64(1));
    QCOMPARE(cursor.getText("TEXT"), QString("x"));
    QCOMPARE(cursor.getInt64("big"), Q_INT64_C(5000000000));
    QCOMPARE(cursor.getBlob("data"), QByteArray("ab"));
    // Position 0 is ROWID because select * keeps the declared order.
    QCOMPARE(cursor.getInt64(0), qint64(1));
    const Sqlite3Row row = cursor.getRow();
    QCOMPARE(row.value("rowid").toLongLong(), qint64(1));
    QCOMPARE(row.value("text").toString(), QString("x"));
}

void TestSqliteQt::missingColumnReadsEmpty()
{
    m_db->executeThrow("create table t (a, b)");
    m_db->executeThrow("insert into t values (NULL, NULL)");
    Sqlite3Cursor cursor = m_db->queryThrow("select * from t");
    QVERIFY(cursor.moveNext());
    // A NULL column and an unknown name must read alike: null text, zero numbers and a null blob,
    // without throwing.
    for (const QString &name : {QString("a"), QString("nosuch")}) {
        QCOMPARE(cursor.getText(name), QString());
        QCOMPARE(cursor.getInt(name), 0);
        QCOMPARE(cursor.getInt64(name), qint64(0));
        QCOMPARE(cursor.getBlob(name), QByteArray());
    }
    // An index past the two columns also reads as zero.
    QCOMPARE(cursor.getInt64(7), qint64(0));
    // Before the first row and after the last nothing is read either.
    Sqlite3Cursor fresh = m_db->queryThrow("select a from t");
    // No moveNext() has run yet, so there is no current row to read.
    QCOMPARE(fresh.getText("a"), QString());
}

// NULL reads as a null text or blob, a zero-length value as an empty one.
void TestSqliteQt::nullAndEmptyKeptApart()
{
    m_db->executeThrow("create table t (b BLOB, s TEXT)");
    // Row one holds NULLs, and row two holds a zero-length blob X'' and an empty text.
    m_db->executeThrow("insert into t values (NULL, NULL), (X'', '')");
    Sqlite3Cursor cursor = m_db->queryThrow("select b, s from t order by rowid");
    QVERIFY(cursor.moveNext());
    QVERIFY(cursor.getBlob("b").isNull());
    QVERIFY(cursor.getText("s").isNull());
    QVERIFY(cursor.moveNext());
    QVERIFY(!cursor.getBlob("b").isNull());
    QVERIFY(cursor.getBlob("b").isEmpty());
    QVERIFY(!cursor.getText("s").isNull());
    QVERIFY(cursor.getText("s").isEmpty());
}

// A name resolved to its position once serves every row of the statement.
void TestSqliteQt::columnPositionsHoldForTheStatement_data()
{
    QTest::addColumn<int>("rows"); // rows in the table
    QTest::addColumn<int>("steps"); // moveNext() calls before asking
    QTest::newRow("before the first row") << 2 << 0;
    QTest::newRow("on a row") << 2 << 1;
    // Three steps over two rows go past the end, showing that lookup still works once the cursor
    // is exhausted.
    QTest::newRow("after the last row") << 2 << 3;
    QTest::newRow("no row at all") << 0 << 1;
}

void TestSqliteQt::columnPositionsHoldForTheStatement()
{
    QFETCH(int, rows);
    QFETCH(int, steps);
    m_db->executeThrow("create table t (ROWID INTEGER PRIMARY KEY, Text TEXT, big INTEGER)");
    for (int i = 0; i < rows; ++i)
        m_db->executeThrow(Sqlite3Sql("insert into t (Text, big) values (?, ?)").addTextParam("x").addInt64Param(i));
    // The cross join puts the derived column a first and t's three columns after it, while t.*
    // keeps the declared names.
    Sqlite3Cursor cursor = m_db->queryThrow("select j.a, t.* from (select 7 as a) as j, t");
    for (int i = 0; i < steps; ++i)
        cursor.moveNext();
    QCOMPARE(cursor.columnIndex("A"), 0);
    QCOMPARE(cursor.columnIndex("rowid"), 1);
    QCOMPARE(cursor.columnIndex("text"), 2);
    QCOMPARE(cursor.columnIndex("BIG"), 3);
    QCOMPARE(cursor.columnIndex("nosuch"), -1);
    // A default-built cursor has no statement, so every name resolves to -1.
    QCOMPARE(Sqlite3Cursor().columnIndex("a"), -1);
}

// A text read with the row before's string to share gives what getText()
// gives, NULL and empty kept apart, and shares only an equal ASCII value.
void TestSqliteQt::textReuseReadsAsPlainText_data()
{
    QTest::addColumn<QString>("values"); // SQL values, one row each
    QTest::addColumn<bool>("sharesLast"); // the last row shares the row before's string
    // Three equal ASCII rows, so the last read can take the second row's string.
    QTest::newRow("a repeated service") << "'SMS', 'SMS', 'SMS'" << true;
    QTest::newRow("another value then") << "'SMS', 'iMessage'" << false;
    QTest::newRow("NULL after text") << "'e:', NULL" << false;
    QTest::newRow("empty after NULL") << "NULL, ''" << false;
    QTest::newRow("NULL after empty") << "'', NULL" << false;
    QTest::newRow("repeated non-ASCII") << QString::fromUtf8("'中国', '中国'") << false;
    // The second value is a single raw byte, which is not valid UTF-8, so it must not share the
    // string of the first row's text.
    QTest::newRow("invalid UTF-8 after its Latin-1 twin") << QString::fromUtf8("'é', x'e9'") << false;
    QTest::newRow("a prefix of the value before") << "'SMS', 'SM'" << false;
}

void TestSqliteQt::textReuseReadsAsPlainText()
{
    QFETCH(QString, values);
    QFETCH(bool, sharesLast);
    m_db->executeThrow("create table t (n INTEGER PRIMARY KEY, v)");
    // The list is split on ", ", so no test value may contain that sequence.
    const QStringList list = values.split(", ");
    for (const QString &value : list)
        m_db->executeThrow(QString("insert into t (v) values (CAST(%1 AS TEXT))").arg(value));
    Sqlite3Cursor cursor = m_db->queryThrow("select v from t order by n");
    Sqlite3TextReuse reuse;
    QString before;
    QString last;
    while (cursor.moveNext()) {
        before = last;
        // The same reuse object is passed on every row, so each read can compare against the
        // string of the row before.
        last = cursor.getText(0, reuse);
        const QString plain = cursor.getText(0);
        QCOMPARE(last, plain);
        QCOMPARE(last.isNull(), plain.isNull());
    }
    // Sharing is detected by equal data pointers; the non-empty guard keeps two empty or null
    // strings, which may point at common data, from counting as shared.
    QCOMPARE(!before.isEmpty() && last.constData() == before.constData(), sharesLast);
}

void TestSqliteQt::cursorStaysAtItsEnd()
{
    m_db->executeThrow("create table t (a)");
    m_db->executeThrow("insert into t values (1)");
    Sqlite3Cursor cursor = m_db->queryThrow("select a from t");
    // Taken before stepping; at the end of the test it must not yield a row either, so the copy
    // does not restart the query.
    const Sqlite3Cursor copy = cursor;
    QVERIFY(cursor.moveNext());
    QVERIFY(!cursor.moveNext());
    QVERIFY2(!cursor.moveNext(), "after the last row the query does not start again");
    QVERIFY(!Sqlite3Cursor(copy).moveNext());
    // After the end, reads fall back to zero as for a missing column.
    QCOMPARE(cursor.getInt("a"), 0);

    // A statement with an effect runs once, however often it is stepped.
    Sqlite3Cursor insert = m_db->queryThrow("insert into t values (2)");
    QVERIFY(!insert.moveNext());
    QVERIFY(!insert.moveNext());
    Sqlite3Cursor count = m_db->queryThrow("select count(*) as n from t");
    QVERIFY(count.moveNext());
    // Two rows in all: the insert added its row once, although it was stepped twice.
    QCOMPARE(count.getInt("n"), 2);
}

void TestSqliteQt::cachedStatementsBindAnew()
{
    // One prepared statement per text, run with each call's own values; a
    // transaction commits while a cached query has stopped on a row.
    m_db->executeThrow("create table t (a, b)");
    QVERIFY(m_db->beginTran());
    for (int i = 1; i <= 3; ++i) {
        m_db->executeCachedThrow(Sqlite3Sql("insert into t values (?, ?)").addIntParam(i).addTextParam(QString::number(i * 10)));
        // This cursor is left on a row when the loop goes on, and the commit below must still
        // succeed.
        Sqlite3Cursor found = m_db->queryCachedThrow(Sqlite3Sql("select b from t where a = ?").addIntParam(i));
        QVERIFY(found.moveNext());
        QCOMPARE(found.getText("b"), QString::number(i * 10));
    }
    QVERIFY(m_db->commitTran());
    Sqlite3Cursor none = m_db->queryCachedThrow(Sqlite3Sql("select b from t where a = ?").addIntParam(7));
    QVERIFY(!none.moveNext());
    // Only one of two placeholders is bound, so the cached statement must throw instead of binding
    // a leftover value from an earlier call.
    QVERIFY_EXCEPTION_THROWN(m_db->executeCachedThrow(Sqlite3Sql("insert into t values (?, ?)").addIntParam(4)),
                             std::runtime_error);
    // The same cached text then runs normally once both parameters are given.
    m_db->executeCachedThrow(Sqlite3Sql("insert into t values (?, ?)").addIntParam(4).addNullParam());
    Sqlite3Cursor count = m_db->queryThrow("select count(*) as n, count(b) as m from t");
    QVERIFY(count.moveNext());
    QCOMPARE(count.getInt("n"), 4);
    // count(b) skips the NULL of the last insert, so there are 4 rows but 3 values.
    QCOMPARE(count.getInt("m"), 3);
}

void TestSqliteQt::cachedStatementsFollowTheirText()
{
    // Texts made anew on each call (of one length, so that the heap may give
    // a freed text's place to the next one), a text the caller keeps and a
    // literal: each call runs the statement of its own text.
    m_db->executeThrow("create table t (a, b)");
    m_db->executeThrow("insert into t values (1, 10)");
    const QString kept = QString::fromLatin1("select b as v from t where a = ?");
    for (int i = 0; i < 20; ++i) {
        // Both texts have the same length and differ only in the selected column, so a cache that
        // confused them would return 10 where 1 is expected, or 1 where 10 is.
        const bool odd = i % 2 == 1;
        Sqlite3Cursor made = m_db->queryCachedThrow(
            Sqlite3Sql(QString("select %1 as v from t where a = ?").arg(odd ? "a" : "b")).addIntParam(1));
        QVERIFY(made.moveNext());
        QCOMPARE(made.getInt("v"), odd ? 1 : 10);
        Sqlite3Cursor same = m_db->queryCachedThrow(Sqlite3Sql(kept).addIntParam(1));
        QVERIFY(same.moveNext());
        QCOMPARE(same.getInt("v"), 10);
        Sqlite3Cursor literal = m_db->queryCachedThrow(
            Sqlite3Sql(QStringLiteral("select a + b as v from t where a = ?")).addIntParam(1));
        QVERIFY(literal.moveNext());
        QCOMPARE(literal.getInt("v"), 11);
    }
}

void TestSqliteQt::quotedIdentifiers()
{
    // The table name holds double quotes and the column name holds single quotes and a space, so
    // both must pass through quoteIdentifier and insertSql to reach the same table.
    const QString table = "my \"odd\" table";
    m_db->executeThrow(QString("create table %1 (%2 text)")
                           .arg(Sqlite3Sql::quoteIdentifier(table), Sqlite3Sql::quoteIdentifier("col 'one'")));
    Sqlite3Row row;
    row["col 'one'"] = QString("v");
    m_db->executeThrow(row.insertSql(table));
    // tbInfo must report the column under its unquoted name.
    QCOMPARE(m_db->tbInfo(table).keys(), QStringList{"col 'one'"});
    Sqlite3Cursor cursor = m_db->queryThrow(QString("select * from %1").arg(Sqlite3Sql::quoteIdentifier(table)));
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getText("COL 'ONE'"), QString("v"));
}

void TestSqliteQt::insertSqlLeavesOutAnyCase()
{
    Sqlite3Row row;
    row["ROWID"] = 7;
    row["a"] = QString("x");
    row["b"] = QVariant();
    // The exclusion is given as "rowid" while the row key is "ROWID"; the expected text shows that
    // it is left out anyway.
    const Sqlite3Sql sql = row.insertSql("t", {"rowid"});
    QCOMPARE(sql.sql(), QString("insert into \"t\" (\"a\",\"b\") values (?,?)"));
    QCOMPARE(sql.params().size(), 2);
    // The second parameter is the invalid QVariant of b, which binds as NULL.
    QVERIFY(!sql.params().at(1).isValid());
    // Only the entries present are named.
    Sqlite3Row one;
    one["b"] = 1;
    // A row with only b set names only b.
    QCOMPARE(one.insertSql("t").sql(), QString("insert into \"t\" (\"b\") values (?)"));
}

void TestSqliteQt::rowRoundTripWithRowidColumn()
{
    // AUTOINCREMENT keeps the reinserted copies from reusing ids, so they get 3 and 4.
    m_db->executeThrow("create table t (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, txt TEXT, n INTEGER, d BLOB, r REAL)");
    m_db->executeThrow("insert into t (txt, n, d, r) values ('a', 5, x'00ff', 1.5)");
    // The second row tests that an empty text, a NULL and an empty blob survive the copy without
    // turning into one another.
    m_db->executeThrow("insert into t (txt, n, d, r) values ('', NULL, x'', NULL)");
    QList<Sqlite3Row> rows;
    Sqlite3Cursor cursor = m_db->queryThrow("select * from t");
    while (cursor.moveNext())
        rows.append(cursor.getRow());
    QCOMPARE(rows.size(), 2);

    for (const Sqlite3Row &row : rows)
        m_db->executeThrow(row.insertSql("t", {"rowid"}));
    Sqlite3Cursor copies = m_db->queryThrow("select * from t where ROWID > 2 order by ROWID");
    for (int i = 0; i < 2; ++i) {
        QVERIFY(copies.moveNext());
        Sqlite3Row copy = copies.getRow();
        QCOMPARE(copy.value("rowid").toLongLong(), qint64(3 + i));
        // The id is put back so that the comparison covers every other column.
        copy["rowid"] = rows.at(i).value("ROWID");
        QVERIFY2(copy == rows.at(i), "a row copied through getRow/insertRow comes back unchanged");
    }
}

void TestSqliteQt::tbInfoDescribesColumns()
{
    m_db->executeThrow("create table t (ROWID INTEGER PRIMARY KEY, guid TEXT NOT NULL, flags INTEGER DEFAULT 0, b BLOB)");
    // Keyed by column name as declared; each entry carries flags, a default and a zero-based
    // position.
    const QHash<QString, _SqliteCol> cols = m_db->tbInfo("t");
    QCOMPARE(cols.size(), 4);
    QVERIFY(cols.value("ROWID").primaryKey());
    QVERIFY(cols.value("ROWID").isInteger());
    QVERIFY(cols.value("guid").notNull());
    QVERIFY(cols.value("guid").isText());
    QVERIFY(cols.value("flags").hasDefault());
    QCOMPARE(cols.value("flags").defaultValue(), QString("0"));
    // b is the fourth column, so its cid is 3.
    QCOMPARE(cols.value("b").cid(), 3);
    // An unknown table gives an empty hash instead of throwing.
    QVERIFY(m_db->tbInfo("missing").isEmpty());
}

void TestSqliteQt::columnTypes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("affinity");
    QTest::newRow("INTEGER") << "INTEGER" << "integer";
    QTest::newRow("TEXT") << "TEXT" << "text";
    QTest::newRow("BLOB") << "BLOB" << "blob";
    // Under SQLite's affinity rules a type containing CHAR has text affinity.
    QTest::newRow("VARCHAR(10)") << "VARCHAR(10)" << "text";
    QTest::newRow("DOUBLE") << "DOUBLE" << "real";
    // A column without a type gets blob affinity.
    QTest::newRow("no type") << "" << "blob";
    QTest::newRow("NUMERIC") << "NUMERIC" << "numeric";
}

void TestSqliteQt::columnTypes()
{
    QFETCH(QString, type);
    QFETCH(QString, affinity);
    // All three flags are false; only the declared type decides the affinity checks below.
    const _SqliteCol col("c", type, false, false, false);
    QCOMPARE(col.isInteger(), affinity == "integer");
    QCOMPARE(col.isText(), affinity == "text");
    QCOMPARE(col.isBlob(), affinity == "blob");
    QCOMPARE(col.isReal(), affinity == "real");
    QCOMPARE(col.isNumeric(), affinity == "numeric");
}

void TestSqliteQt::failedStatementThrows()
{
    // The misspelled keyword makes the statement fail to prepare.
    QVERIFY_EXCEPTION_THROWN(m_db->executeThrow("create tabel x"), std::runtime_error);
    QVERIFY_EXCEPTION_THROWN(m_db->queryThrow("select * from nosuch"), std::runtime_error);
    Sqlite3Sql wrongCount("select ?");
    // The text has one placeholder but no parameter is bound, which the query must reject.
    QVERIFY_EXCEPTION_THROWN(m_db->queryThrow(wrongCount), std::runtime_error);
    QString error;
    // Instead of throwing, exec reports failure by a nonzero return and puts the message into
    // error.
    QVERIFY(m_db->exec("select * from nosuch", error) != 0);
    QVERIFY(error.contains("nosuch"));
    QCOMPARE(m_db->exec("create table ok (a)", error), 0);
}

void TestSqliteQt::openMissingFileReadOnlyThrows()
{
    Sqlite3DB db;
    QVERIFY_EXCEPTION_THROWN(db.openThrow(m_dir->filePath("missing.db"), 1), std::runtime_error);
    // The failed open must leave no handle behind and create no file.
    QVERIFY(db.m_db == nullptr);
    QVERIFY(!QFile::exists(m_dir->filePath("missing.db")));
    QCOMPARE(sqlite_qt_version(), 6);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSqliteQt)
#include "tst_sqlite_qt.moc"
