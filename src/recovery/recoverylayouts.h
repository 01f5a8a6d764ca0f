#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "sqlite_qt.h"

// Column layouts that the recovery carves for: the fixed ones of the phone's
// tables, and one read from the live table so that a later schema (or the
// program's own local database, which has a column more) still recovers.
typedef QList<_SqliteCol> ColumnLayout;

class SqliteRow;

// The column names of the layout that decoded a row, in value order: the
// filters and converters read values by name, since phones list the same
// columns in more than one order. Each object has an id of its own, by which
// FieldLookup knows the layout it was asked for last.
class LayoutNames
{
public:
    LayoutNames() = default;
    explicit LayoutNames(const ColumnLayout &layout);
    explicit LayoutNames(const QStringList &names);

    const QStringList &names() const { return m_names; }
    quint64 id() const { return m_id; }

private:
    QStringList m_names;
    quint64 m_id = 0;
};

// Where each field of a fixed list stands in a layout, worked out once per
// layout (names compared without regard to case); -1 for a missing name.
// Kept by the layout's names, since every run makes new layout objects of the
// same few layouts; at most maxCachedLayouts of them.
class FieldLookup
{
public:
    static const int maxCachedLayouts = 32;

    // `fields` lives as long as the lookup (a static table of names).
    FieldLookup(const char *const *fields, int count);

    // Valid until positions() is asked for another layout.
    const QVector<int> &positions(const LayoutNames &layout);
    // The largest position of the fields in the layout, -1 when it has none.
    int lastPosition(const LayoutNames &layout);
    int cachedLayouts() const { return m_cache.size(); }

private:
    const char *const *m_fields;
    int m_count;
    QHash<QStringList, QVector<int>> m_cache;
    quint64 m_lastId = ~quint64(0);
    const QVector<int> *m_last = nullptr;
};

// A decoded row read by field: a name missing from the layout, or a value the
// row does not have, reads NULL.
class NamedRow
{
public:
    NamedRow(const SqliteRow &row, const QVector<int> &positions);

    const QVariant &value(int field) const;
    bool has(int field) const;
    // NULL only: an empty text or blob is a value.
    bool isNull(int field) const { return !value(field).isValid(); }
    QString text(int field) const { return value(field).toString(); }
    qint64 int64(int field) const { return value(field).toLongLong(); }
    int integer(int field) const { return value(field).toInt(); }
    QByteArray bytes(int field) const { return value(field).toByteArray(); }
    qint64 rowId() const;
    int size() const;

private:
    const SqliteRow &m_row;
    const QVector<int> &m_positions;
};

namespace RecoveryLayouts {

// iOS 6-and-later "handle": ROWID, id, country, service, uncanonicalized_id.
ColumnLayout ios6Handle();
// iOS 6-and-later "message": 38 columns (iOS 6) or 51 (iOS 7 and later).
ColumnLayout ios6Message(int columns);
// iOS 5 "message": 17, 32 or 33 columns.
ColumnLayout ios5Message(int columns);

// The live table's own layout, in column order: declared types reduced to
// their affinity, NOT NULL, PRIMARY KEY and any default other than NULL.
// Empty when the table is missing or has fewer than two columns.
ColumnLayout fromLiveTable(Sqlite3DB &db, const QString &table);

// The layouts to carve with: the live one first (when there is one), then each
// fixed layout that differs from it, longest first.
QList<ColumnLayout> carvingOrder(const ColumnLayout &live, QList<ColumnLayout> fixed);

// True when both have the same columns with the same affinity and flags.
bool sameLayout(const ColumnLayout &a, const ColumnLayout &b);

} // namespace RecoveryLayouts
