#pragma once

#include <QString>
#include <QVariant>
#include <QVector>

// An SQL text with "?" placeholders and the values bound to them, in order.
// An invalid QVariant binds NULL; a QString always binds text and a QByteArray
// always a blob, even when empty.
class Sqlite3Sql
{
public:
    Sqlite3Sql() = default;
    Sqlite3Sql(const QString &text); // implicit on purpose: plain SQL text is a statement without values
    Sqlite3Sql(const char *text);

    Sqlite3Sql &appendSql(const QString &text);
    Sqlite3Sql &addTextParam(const QString &value);
    Sqlite3Sql &addIntParam(int value);
    Sqlite3Sql &addInt64Param(qint64 value);
    Sqlite3Sql &addDoubleParam(double value);
    Sqlite3Sql &addBlobParam(const QByteArray &value);
    Sqlite3Sql &addNullParam();
    // Room for that many values, for a caller that adds many.
    Sqlite3Sql &reserveParams(int count);
    // Binds by the variant's type: integers, reals, text, bytes; invalid is NULL.
    Sqlite3Sql &addParam(const QVariant &value);

    const QString &sql() const { return m_sql; }
    const QVector<QVariant> &params() const { return m_params; }

    // "name" with inner double quotes doubled: safe for any table or column name.
    static QString quoteIdentifier(const QString &name);

private:
    QString m_sql;
    // A vector, not a list: a list would allocate every value on its own.
    QVector<QVariant> m_params;
};
