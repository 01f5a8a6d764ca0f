#pragma once

#include <QList>
#include <QString>

#include "sqlite_qt.h"

// Column layouts that the recovery carves for: the fixed ones of the phone's
// tables, and one read from the live table so that a later schema (or the
// program's own local database, which has a column more) still recovers.
typedef QList<_SqliteCol> ColumnLayout;

namespace RecoveryLayouts {

// iOS 6-and-later "handle": ROWID, id, country, service, uncanonicalized_id.
ColumnLayout ios6Handle();
// iOS 6-and-later "message": 38 columns (iOS 6) or 51 (iOS 7 and later).
ColumnLayout ios6Message(int columns);
// iOS 5 "message": 17, 32 or 33 columns.
ColumnLayout ios5Message(int columns);

// The live table's own layout: declared types reduced to their affinity,
// NOT NULL, PRIMARY KEY and any default other than NULL. Empty when the table
// is missing, when its first columns (up to positionsRead, 0 meaning all of the
// longest fixed layout) do not carry the names of the longest fixed layout in
// the same order, since the converters read values by position, or when it
// equals one of the fixed layouts.
ColumnLayout fromLiveTable(Sqlite3DB &db, const QString &table, const QList<ColumnLayout> &fixed,
                           int positionsRead = 0);

// True when both have the same columns with the same affinity and flags.
bool sameLayout(const ColumnLayout &a, const ColumnLayout &b);

} // namespace RecoveryLayouts
