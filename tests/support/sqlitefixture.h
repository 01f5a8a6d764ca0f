#pragma once

#include "sqlite_qt.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

// Small helpers for tests that build SQLite fixtures from SQL. Header-only.

// Runs each statement; throws std::runtime_error with SQLite's message.
inline void execStatements(Sqlite3DB &db, const QStringList &statements)
{
    for (const QString &statement : statements) {
        QString error;
        if (db.exec(statement, error) != 0)
            throw std::runtime_error(QString("%1: %2").arg(statement, error).toStdString());
    }
}

// The table's columns in declaration order, column 0 first.
inline QList<_SqliteCol> tableLayout(Sqlite3DB &db, const QString &table)
{
    QList<_SqliteCol> columns = db.tbInfo(table).values();
    std::stable_sort(columns.begin(), columns.end(),
                     [](const _SqliteCol &a, const _SqliteCol &b) { return a.cid() < b.cid(); });
    return columns;
}
