/*
 * Builds the column layouts that deleted-row carving tries for the handle and message tables,
 * either from fixed column lists or from a live table's schema, and puts them in carving order.
 * LayoutNames keeps a layout's column names under a process-wide id. FieldLookup maps a fixed list
 * of wanted field names to their positions in such a layout, caching the result by the names and
 * answering a repeat of the last layout by its id alone. NamedRow reads a decoded row's values
 * through those positions and gives null for a field the layout or the row lacks.
 */
#include "recoverylayouts.h"

#include "messagecolumns.h"
#include "sqliterow.h"

#include <QHash>

#include <algorithm>
#include <atomic>

namespace {

// The flags of MessageColumn, which the message table's layouts come from.
const int None = MessageColumn::None;
const int NotNull = MessageColumn::NotNull;
const int PrimaryKey = MessageColumn::PrimaryKey;

// One column of a built-in table description; flags are MessageColumn bits, so the handle and iOS
// 5 lists share the message columns' flag scheme.
struct FixedColumn
{
    const char *name;
    const char *type;
    int flags;
};

// Turns the flag bits into _SqliteCol's not-null, has-default and primary-key settings; cid is the
// column's position in its layout.
_SqliteCol columnOf(const char *name, const char *type, int flags, int cid)
{
    return _SqliteCol(QString::fromLatin1(name), QString::fromLatin1(type), flags & MessageColumn::NotNull,
                      flags & MessageColumn::HasDefault, flags & MessageColumn::PrimaryKey, cid);
}

// The array order is the column order, since each column's cid is its index.
ColumnLayout layoutOf(const FixedColumn *fixed, int count)
{
    ColumnLayout layout;
    layout.reserve(count);
    for (int i = 0; i < count; ++i)
        layout.append(columnOf(fixed[i].name, fixed[i].type, fixed[i].flags, i));
    return layout;
}

const FixedColumn ios6HandleColumns[] = {
    {"ROWID", "INTEGER", PrimaryKey}, {"id", "TEXT", NotNull}, {"country", "TEXT", None},
    {"service", "TEXT", NotNull},     {"uncanonicalized_id", "TEXT", None},
};

// Every column but ROWID may be null in an iOS 5 row.
const FixedColumn ios5MessageColumns[] = {
    {"ROWID", "INTEGER", PrimaryKey},
    {"address", "TEXT", None},
    {"date", "INTEGER", None},
    {"text", "TEXT", None},
    {"flags", "INTEGER", None},
    {"replace", "INTEGER", None},
    {"svc_center", "TEXT", None},
    {"group_id", "INTEGER", None},
    {"association_id", "INTEGER", None},
    {"height", "INTEGER", None},
    {"UIFlags", "INTEGER", None},
    {"version", "INTEGER", None},
    {"subject", "TEXT", None},
    {"country", "TEXT", None},
    {"headers", "BLOB", None},
    {"recipients", "BLOB", None},
    {"read", "INTEGER", None},
    {"madrid_attributedBody", "BLOB", None},
    {"madrid_handle", "TEXT", None},
    {"madrid_version", "INTEGER", None},
    {"madrid_guid", "TEXT", None},
    {"madrid_type", "INTEGER", None},
    {"madrid_roomname", "TEXT", None},
    {"madrid_service", "TEXT", None},
    {"madrid_account", "TEXT", None},
    {"madrid_flags", "INTEGER", None},
    {"madrid_attachmentInfo", "BLOB", None},
    {"madrid_url", "TEXT", None},
    {"madrid_error", "INTEGER", None},
    {"is_madrid", "INTEGER", None},
    {"madrid_date_read", "INTEGER", None},
    {"madrid_date_delivered", "INTEGER", None},
    {"madrid_account_guid", "TEXT", None},
};

// The affinity name of a declared type, by SQLite's rules (via _SqliteCol).
QString affinityName(const _SqliteCol &column)
{
    if (column.isInteger())
        return QStringLiteral("INTEGER");
    if (column.isText())
        return QStringLiteral("TEXT");
    if (column.isBlob())
        return QStringLiteral("BLOB");
    if (column.isReal())
        return QStringLiteral("REAL");
    return QStringLiteral("NUMERIC");
}

// Declared types are compared by affinity rather than spelling and names without case; for a
// default, only whether there is one counts, not its value.
bool sameColumn(const _SqliteCol &a, const _SqliteCol &b)
{
    return a.name().compare(b.name(), Qt::CaseInsensitive) == 0 && affinityName(a) == affinityName(b)
           && a.notNull() == b.notNull() && a.hasDefault() == b.hasDefault() && a.primaryKey() == b.primaryKey();
}

} // namespace

namespace RecoveryLayouts {

ColumnLayout ios6Handle()
{
    return layoutOf(ios6HandleColumns, int(sizeof ios6HandleColumns / sizeof ios6HandleColumns[0]));
}

// Takes the first columns of MessageColumns::all(), clamped: 38 gives the first 38, a number past
// the list's end gives all of it, and a negative one gives an empty layout.
ColumnLayout ios6Message(int columns)
{
    const QVector<MessageColumn> &all = MessageColumns::all();
    const int count = qBound(0, columns, all.size());
    ColumnLayout layout;
    layout.reserve(count);
    for (int i = 0; i < count; ++i)
        layout.append(columnOf(all.at(i).name, all.at(i).type, all.at(i).flags, i));
    return layout;
}

// Same clamp over the iOS 5 list, so a request for 100 columns gives every listed column.
ColumnLayout ios5Message(int columns)
{
    const int all = int(sizeof ios5MessageColumns / sizeof ios5MessageColumns[0]);
    return layoutOf(ios5MessageColumns, qBound(0, columns, all));
}

// Column by column, so the same columns in another order count as a different layout.
bool sameLayout(const ColumnLayout &a, const ColumnLayout &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!sameColumn(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

// tbInfo returns a hash and loses the declared order, which the sort by cid restores. Types become
// affinity names, so sameLayout later compares this layout with the fixed ones like with like.
ColumnLayout fromLiveTable(Sqlite3DB &db, const QString &table)
{
    const QHash<QString, _SqliteCol> info = db.tbInfo(table);
    QList<_SqliteCol> declared = info.values();
    std::stable_sort(declared.begin(), declared.end(),
                     [](const _SqliteCol &a, const _SqliteCol &b) { return a.cid() < b.cid(); });
    // A table of fewer than two columns gives an empty layout, which carvingOrder treats as having
    // no live layout.
    if (declared.size() < 2)
        return ColumnLayout();

    ColumnLayout live;
    live.reserve(declared.size());
    for (const _SqliteCol &column : declared) {
        // "DEFAULT NULL" lets a null through like no default at all.
        const bool hasDefault =
            column.hasDefault() && column.defaultValue().trimmed().compare("NULL", Qt::CaseInsensitive) != 0;
        live.append(_SqliteCol(column.name(), affinityName(column), column.notNull(), hasDefault,
                               column.primaryKey(), column.cid(), column.defaultValue()));
    }
    return live;
}

// Puts the live layout first, then the fixed ones from longest to shortest; the stable sort keeps
// the given order among layouts of equal length. A fixed layout equal to the live one is left out,
// so no layout is carved twice. With live equal to ios6Message(51) and fixed {38, 51}, the result
// is live, then 38.
QList<ColumnLayout> carvingOrder(const ColumnLayout &live, QList<ColumnLayout> fixed)
{
    std::stable_sort(fixed.begin(), fixed.end(),
                     [](const ColumnLayout &a, const ColumnLayout &b) { return a.size() > b.size(); });
    QList<ColumnLayout> layouts;
    if (!live.isEmpty())
        layouts.append(live);
    for (const ColumnLayout &layout : fixed) {
        if (live.isEmpty() || !sameLayout(live, layout))
            layouts.append(layout);
    }
    return layouts;
}

} // namespace RecoveryLayouts

namespace {

// Atomic because layouts can be built on any thread, while each FieldLookup is per thread.
quint64 nextLayoutId()
{
    static std::atomic<quint64> next{1};
    return next++;
}

} // namespace

// Every instance takes a new id, even for names seen before; the by-names cache in FieldLookup
// still lets such instances share positions.
LayoutNames::LayoutNames(const ColumnLayout &layout) : m_id(nextLayoutId())
{
    m_names.reserve(layout.size());
    for (const _SqliteCol &column : layout)
        m_names.append(column.name());
}

LayoutNames::LayoutNames(const QStringList &names) : m_names(names), m_id(nextLayoutId())
{
}

FieldLookup::FieldLookup(const char *const *fields, int count) : m_fields(fields), m_count(count)
{
}

// Fast path first: the same layout id as the last call returns its positions without hashing the
// names.
const QVector<int> &FieldLookup::positions(const LayoutNames &layout)
{
    if (m_last && layout.id() == m_lastId)
        return *m_last;
    auto it = m_cache.find(layout.names());
    if (it == m_cache.end()) {
        // Drops every cached entry at once when the cache is full, rather than evicting one.
        if (m_cache.size() >= maxCachedLayouts)
            m_cache.clear();
        // A wanted field the layout lacks keeps -1, and the first name matching without case wins.
        // Handle fields on the iOS 6 handle layout give {1, 2, 3, 4}, with ROWID at 0.
        QVector<int> positions(m_count, -1);
        const QStringList &names = layout.names();
        for (int field = 0; field < m_count; ++field) {
            const QLatin1String wanted(m_fields[field]);
            for (int i = 0; i < names.size(); ++i) {
                if (names.at(i).compare(wanted, Qt::CaseInsensitive) == 0) {
                    positions[field] = i;
                    break;
                }
            }
        }
        it = m_cache.insert(names, positions);
    }
    m_lastId = layout.id();
    m_last = &it.value();
    return *m_last;
}

// The highest position of any wanted field, or -1 when none matches; {1, 2, 3, 4} gives 4.
int FieldLookup::lastPosition(const LayoutNames &layout)
{
    int last = -1;
    for (const int position : positions(layout))
        last = qMax(last, position);
    return last;
}

NamedRow::NamedRow(const SqliteRow &row, const QVector<int> &positions) : m_row(row), m_positions(positions)
{
}

// A field the layout lacks, or one past the end of a short carved row, reads as the shared null
// value.
const QVariant &NamedRow::value(int field) const
{
    static const QVariant null;
    const int position = m_positions.value(field, -1);
    if (position < 0 || position >= m_row.values.size())
        return null;
    return m_row.values.at(position);
}

// Tells a column that is absent from one present but holding null, which value() alone cannot.
bool NamedRow::has(int field) const
{
    const int position = m_positions.value(field, -1);
    return position >= 0 && position < m_row.values.size();
}

qint64 NamedRow::rowId() const
{
    return m_row.rowId;
}

int NamedRow::size() const
{
    return m_row.values.size();
}
