#include "recoverylayouts.h"

#include <QHash>

#include <algorithm>

namespace {

enum Flag { None = 0, NotNull = 1, HasDefault = 2, PrimaryKey = 4 };

struct ColumnSpec
{
    const char *name;
    const char *type;
    int flags;
};

ColumnLayout layoutOf(const ColumnSpec *specs, int count)
{
    ColumnLayout layout;
    layout.reserve(count);
    for (int i = 0; i < count; ++i) {
        layout.append(_SqliteCol(QString::fromLatin1(specs[i].name), QString::fromLatin1(specs[i].type),
                                 specs[i].flags & NotNull, specs[i].flags & HasDefault,
                                 specs[i].flags & PrimaryKey, i));
    }
    return layout;
}

const ColumnSpec ios6HandleSpecs[] = {
    {"ROWID", "INTEGER", PrimaryKey}, {"id", "TEXT", NotNull}, {"country", "TEXT", None},
    {"service", "TEXT", NotNull},     {"uncanonicalized_id", "TEXT", None},
};

const ColumnSpec ios6MessageSpecs[] = {
    {"ROWID", "INTEGER", PrimaryKey},
    {"guid", "TEXT", NotNull},
    {"text", "TEXT", None},
    {"replace", "INTEGER", HasDefault},
    {"service_center", "TEXT", None},
    {"handle_id", "INTEGER", HasDefault},
    {"subject", "TEXT", None},
    {"country", "TEXT", None},
    {"attributedBody", "BLOB", None},
    {"version", "INTEGER", HasDefault},
    {"type", "INTEGER", HasDefault},
    {"service", "TEXT", None},
    {"account", "TEXT", None},
    {"account_guid", "TEXT", None},
    {"error", "INTEGER", HasDefault},
    {"date", "INTEGER", None},
    {"date_read", "INTEGER", None},
    {"date_delivered", "INTEGER", None},
    {"is_delivered", "INTEGER", HasDefault},
    {"is_finished", "INTEGER", HasDefault},
    {"is_emote", "INTEGER", HasDefault},
    {"is_from_me", "INTEGER", HasDefault},
    {"is_empty", "INTEGER", HasDefault},
    {"is_delayed", "INTEGER", HasDefault},
    {"is_auto_reply", "INTEGER", HasDefault},
    {"is_prepared", "INTEGER", HasDefault},
    {"is_read", "INTEGER", HasDefault},
    {"is_system_message", "INTEGER", HasDefault},
    {"is_sent", "INTEGER", HasDefault},
    {"has_dd_results", "INTEGER", HasDefault},
    {"is_service_message", "INTEGER", HasDefault},
    {"is_forward", "INTEGER", HasDefault},
    {"was_downgraded", "INTEGER", HasDefault},
    {"is_archive", "INTEGER", HasDefault},
    {"cache_has_attachments", "INTEGER", HasDefault},
    {"cache_roomnames", "TEXT", None},
    {"was_data_detected", "INTEGER", HasDefault},
    {"was_deduplicated", "INTEGER", HasDefault},
    {"is_audio_message", "INTEGER", HasDefault},
    {"is_played", "INTEGER", HasDefault},
    {"date_played", "INTEGER", None},
    {"item_type", "INTEGER", HasDefault},
    {"other_handle", "INTEGER", HasDefault},
    {"group_title", "TEXT", None},
    {"group_action_type", "INTEGER", HasDefault},
    {"share_status", "INTEGER", None},
    {"share_direction", "INTEGER", None},
    {"is_expirable", "INTEGER", HasDefault},
    {"expire_state", "INTEGER", HasDefault},
    {"message_action_type", "INTEGER", HasDefault},
    {"message_source", "INTEGER", HasDefault},
};

// Every column but ROWID may be null in an iOS 5 row.
const ColumnSpec ios5MessageSpecs[] = {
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

bool sameColumn(const _SqliteCol &a, const _SqliteCol &b)
{
    return a.name().compare(b.name(), Qt::CaseInsensitive) == 0 && affinityName(a) == affinityName(b)
           && a.notNull() == b.notNull() && a.hasDefault() == b.hasDefault() && a.primaryKey() == b.primaryKey();
}

} // namespace

namespace RecoveryLayouts {

ColumnLayout ios6Handle()
{
    return layoutOf(ios6HandleSpecs, int(sizeof ios6HandleSpecs / sizeof ios6HandleSpecs[0]));
}

ColumnLayout ios6Message(int columns)
{
    const int all = int(sizeof ios6MessageSpecs / sizeof ios6MessageSpecs[0]);
    return layoutOf(ios6MessageSpecs, qBound(0, columns, all));
}

ColumnLayout ios5Message(int columns)
{
    const int all = int(sizeof ios5MessageSpecs / sizeof ios5MessageSpecs[0]);
    return layoutOf(ios5MessageSpecs, qBound(0, columns, all));
}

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

ColumnLayout fromLiveTable(Sqlite3DB &db, const QString &table, const QList<ColumnLayout> &fixed, int positionsRead)
{
    const QHash<QString, _SqliteCol> info = db.tbInfo(table);
    QList<_SqliteCol> declared = info.values();
    std::stable_sort(declared.begin(), declared.end(),
                     [](const _SqliteCol &a, const _SqliteCol &b) { return a.cid() < b.cid(); });

    ColumnLayout live;
    live.reserve(declared.size());
    for (const _SqliteCol &column : declared) {
        // "DEFAULT NULL" lets a null through like no default at all.
        const bool hasDefault =
            column.hasDefault() && column.defaultValue().trimmed().compare("NULL", Qt::CaseInsensitive) != 0;
        live.append(_SqliteCol(column.name(), affinityName(column), column.notNull(), hasDefault,
                               column.primaryKey(), column.cid(), column.defaultValue()));
    }

    ColumnLayout longest;
    int shortest = -1;
    for (const ColumnLayout &layout : fixed) {
        if (layout.size() > longest.size())
            longest = layout;
        if (shortest < 0 || layout.size() < shortest)
            shortest = layout.size();
    }
    if (live.size() < 2 || live.size() < shortest)
        return ColumnLayout();
    int named = qMin(live.size(), longest.size());
    if (positionsRead > 0)
        named = qMin(named, positionsRead);
    for (int i = 0; i < named; ++i) {
        if (live.at(i).name().compare(longest.at(i).name(), Qt::CaseInsensitive) != 0)
            return ColumnLayout();
    }
    for (const ColumnLayout &layout : fixed) {
        if (sameLayout(live, layout))
            return ColumnLayout();
    }
    return live;
}

} // namespace RecoveryLayouts
