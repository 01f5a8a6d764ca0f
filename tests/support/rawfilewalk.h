#pragma once

#include "sqlite3file.h"
#include "sqliteoutline.h"

#include <QSet>

// Runs every read of an opened Sqlite3File over the whole file, as the
// recovery does and more: the free-list, every page with its cells, records,
// leaf pages and free space with each layout, and every page carved raw
// twice, without and with a filter, the layouts taking turns; then the walk of
// the schema and the message table that judges a copied sms.db.
// Returns how many rows and pages it saw, so that callers use the result.
// Header-only: the recovery tests and the fuzz target share it.
inline qint64 walkRawFile(const Sqlite3File &file, const QList<QList<_SqliteCol>> &layouts)
{
    qint64 seen = 0;
    QSet<int> trunks;
    for (int t = file.firstFreelistTrunk(); t >= 1 && t <= file.pageCount() && !trunks.contains(t);) {
        trunks.insert(t);
        const FreelistTrunk trunk = file.readFreelistTrunk(t);
        for (const quint32 leaf : trunk.leaves)
            seen += file.readPage(int(qMin<quint32>(leaf, INT_MAX))).cells.size();
        t = int(qMin<quint32>(trunk.nextTrunk, INT_MAX));
    }
    for (int p = 0; p <= file.pageCount() + 1; ++p) {
        const SqlitePage page = file.readPage(p);
        for (const SqlitePage &leaf : file.collectLeafPages(page))
            seen += leaf.cells.size();
        for (const qint64 cell : page.cells)
            seen += file.rowData(file.parseCell(page, cell)).values.size();
        for (const QList<_SqliteCol> &layout : layouts) {
            if (page.isBtreePage())
                seen += file.scanPageForDeleted(layout, page).size();
        }
        if (layouts.isEmpty())
            continue;
        // The whole page carved twice, each layout in turn: once without a
        // filter and once with one, with which a taken record is also
        // searched for later cells over its end.
        const QList<_SqliteCol> &first = layouts.at(p % layouts.size());
        const QList<_SqliteCol> &second = layouts.at((p + 1) % layouts.size());
        seen += file.scanRawPage(first, p, 0).size();
        seen += file.scanRawPage(second, p, 0, [](const SqliteRow &row) { return row.values.size() > 1; }).size();
    }
    const SqliteOutline outline = outlineSqliteFile(file, QStringLiteral("message"));
    seen += outline.tables.size() + outline.tablePagesEntered + int(outline.rows) + (outline.damaged ? 1 : 0);
    return seen;
}
