#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

#include "sqlite3row.h"

class Sqlite3Stmt;

// The last text read from one column of a statement. A value that repeats row
// after row (a service, an account) then shares one string instead of a copy
// per row; only ASCII values are shared, as they compare byte for byte.
struct Sqlite3TextReuse
{
    QString text;
    bool ascii = false;
};

// Walks the rows of a query. Starts before the first row; moveNext() gives
// false after the last. Columns are found by name without regard to case;
// NULL or a missing column reads as empty text, 0 or empty bytes.
// Copies share one statement.
class Sqlite3Cursor
{
public:
    Sqlite3Cursor() = default;
    explicit Sqlite3Cursor(QSharedPointer<Sqlite3Stmt> stmt);

    bool moveNext();

    // The position of a result column (any case), -1 when there is none; the
    // same before the first row, on every row and after the last.
    int columnIndex(const QString &column) const;

    QString getText(const QString &column) const;
    QString getText(int index) const;
    // The same text as getText(index), sharing reuse's when the bytes match.
    QString getText(int index, Sqlite3TextReuse &reuse) const;
    int getInt(const QString &column) const;
    qint64 getInt64(const QString &column) const;
    qint64 getInt64(int index) const;
    // The same, telling NULL (read 0) from a stored 0 in one look at the
    // value; a column out of range is not NULL.
    qint64 getInt64(int index, bool *isNull) const;
    double getDouble(const QString &column) const;
    // NULL reads as a null QByteArray, a zero-length value as an empty one.
    QByteArray getBlob(const QString &column) const;
    QByteArray getBlob(int index) const;
    bool isNull(const QString &column) const;
    bool isNull(int index) const;
    // The whole row: invalid for NULL, qlonglong, double, QString or QByteArray.
    Sqlite3Row getRow() const;

private:
    int index(const QString &column) const;

    QSharedPointer<Sqlite3Stmt> m_stmt;
    bool m_onRow = false;
};
