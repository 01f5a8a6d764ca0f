/*
 * Transaction control and row helpers for AbsDb; each of them first opens the database through the
 * subclass's open().
 */
#include "absdb.h"

#include <QDebug>
#include <QDir>

#include <stdexcept>

void AbsDb::beginTransaction()
{
    open();
    if (!beginTran())
        throw std::runtime_error("AbsDb::beginTransaction, BEGIN failed.");
    // Set only once BEGIN has succeeded, so after a failed begin a later endTransaction does
    // nothing.
    inTransaction = true;
}

void AbsDb::endTransaction(bool commit)
{
    if (!inTransaction)
        return;
    if (!commit) {
        try {
            open();
            rollbackTran();
        } catch (const std::exception &e) {
            // A failed rollback is only logged, and the flag is still cleared below, so the next
            // beginTransaction starts afresh.
            qWarning("AbsDb::endTransaction, rollback failed: %s", e.what());
        }
        inTransaction = false;
        return;
    }
    open();
    if (!commitTran()) {
        // Read before the rollback, which could replace SQLite's last error.
        const QString why = commitError();
        rollbackTran();
        inTransaction = false;
        // The file is named: a caller several databases deep (the write-back
        // into a backup) cannot tell which one it was.
        throw std::runtime_error(QStringLiteral("AbsDb::endTransaction, the changes to %1 could not be saved (commit "
                                                "failed: %2).")
                                     .arg(QDir::toNativeSeparators(path()), why)
                                     .toStdString());
    }
    inTransaction = false;
}

qint64 AbsDb::insertRow(const Sqlite3Row &row, const QString &table, const QSet<QString> &leftOut)
{
    open();
    executeThrow(row.insertSql(table, leftOut));
    // The id of the row just inserted on this connection.
    return lastInsertId();
}

QList<Sqlite3Row> AbsDb::selectAll(const QString &table)
{
    open();
    QList<Sqlite3Row> rows;
    // The table name is quoted as an identifier; an empty table gives an empty list.
    Sqlite3Cursor cursor = queryThrow(QString("select * from %1").arg(Sqlite3Sql::quoteIdentifier(table)));
    while (cursor.moveNext())
        rows.append(cursor.getRow());
    return rows;
}
