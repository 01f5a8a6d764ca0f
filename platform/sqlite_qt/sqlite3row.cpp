/*
 * Keeps a row as parallel lists of column names and QVariant values in insertion order, found by a
 * linear search on the name that ignores case. A row can turn itself into an INSERT statement with
 * bound parameters, and rows are compared by name, not by position.
 */
#include "sqlite3row.h"

int Sqlite3Row::indexOf(const QString &column) const
{
    for (int i = 0; i < m_names.size(); ++i) {
        if (m_names.at(i).compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant &Sqlite3Row::operator[](const QString &column)
{
    int i = indexOf(column);
    // An unknown name is appended with an invalid value, so even reading through operator[] adds
    // the column.
    if (i < 0) {
        m_names.append(column);
        m_values.append(QVariant());
        i = m_names.size() - 1;
    }
    return m_values[i];
}

QVariant Sqlite3Row::value(const QString &column) const
{
    const int i = indexOf(column);
    return i < 0 ? QVariant() : m_values.at(i);
}

bool Sqlite3Row::contains(const QString &column) const
{
    return indexOf(column) >= 0;
}

void Sqlite3Row::remove(const QString &column)
{
    const int i = indexOf(column);
    if (i >= 0) {
        m_names.removeAt(i);
        m_values.removeAt(i);
    }
}

Sqlite3Sql Sqlite3Row::insertSql(const QString &table, const QSet<QString> &leftOut) const
{
    QSet<QString> skip;
    // Names are lowercased so that the skip set matches columns in any case, e.g. "ID" skips "id".
    for (const QString &name : leftOut)
        skip.insert(name.toLower());

    QStringList names;
    QStringList marks;
    Sqlite3Sql sql;
    for (int i = 0; i < m_names.size(); ++i) {
        if (skip.contains(m_names.at(i).toLower()))
            continue;
        names.append(Sqlite3Sql::quoteIdentifier(m_names.at(i)));
        marks.append("?");
        sql.addParam(m_values.at(i));
    }
    // With every column left out, the insert still adds a row of the table's defaults.
    if (names.isEmpty())
        sql.appendSql(QString("insert into %1 default values").arg(Sqlite3Sql::quoteIdentifier(table)));
    else
        sql.appendSql(QString("insert into %1 (%2) values (%3)")
                          .arg(Sqlite3Sql::quoteIdentifier(table), names.join(','), marks.join(',')));
    return sql;
}

bool Sqlite3Row::operator==(const Sqlite3Row &other) const
{
    if (m_names.size() != other.m_names.size())
        return false;
    for (int i = 0; i < m_names.size(); ++i) {
        const int j = other.indexOf(m_names.at(i));
        if (j < 0)
            return false;
        const QVariant &a = m_values.at(i);
        const QVariant &b = other.m_values.at(j);
        // Two invalid values are equal; valid ones must share both type and value, so int 1 and
        // qlonglong 1 differ.
        if (a.isValid() != b.isValid() || (a.isValid() && (a.type() != b.type() || a != b)))
            return false;
    }
    return true;
}
