#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "sqlite3sql.h"

// A row as column name -> value, in the order the columns were added. Names are
// matched without regard to case, as the cursor matches them.
class Sqlite3Row
{
public:
    // The value of the column, added (invalid, that is NULL) when missing.
    QVariant &operator[](const QString &column);
    QVariant value(const QString &column) const;
    bool contains(const QString &column) const;
    void remove(const QString &column);
    QStringList columns() const { return m_names; }
    int size() const { return m_names.size(); }
    bool isEmpty() const { return m_names.isEmpty(); }

    // An INSERT of every entry present except those named in leftOut (any case),
    // each value bound by its type.
    Sqlite3Sql insertSql(const QString &table, const QSet<QString> &leftOut = QSet<QString>()) const;

    bool operator==(const Sqlite3Row &other) const;
    bool operator!=(const Sqlite3Row &other) const { return !(*this == other); }

private:
    int indexOf(const QString &column) const;

    QStringList m_names;
    QList<QVariant> m_values;
};
