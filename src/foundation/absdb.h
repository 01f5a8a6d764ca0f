#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "sqlite_qt.h"

// Base of the program's own database objects: opens lazily (every operation
// calls open() first), tracks one transaction, inserts and selects rows.
class AbsDb : public Sqlite3DB
{
public:
    AbsDb() = default;
    ~AbsDb() override = default;

    // Opens or creates the database when the handle is null; throws on failure.
    virtual void open() = 0;

    void beginTransaction();
    // Nothing without an open transaction. A failed commit rolls back, clears the
    // transaction and throws, naming the database file and SQLite's reason; a
    // rollback (commit false) never throws.
    void endTransaction(bool commit);
    // Inserts the row without the columns named in leftOut; returns the new row id.
    qint64 insertRow(const Sqlite3Row &row, const QString &table, const QSet<QString> &leftOut = QSet<QString>());
    QList<Sqlite3Row> selectAll(const QString &table);

    bool inTransaction = false;
};
