#pragma once

#include "sqlite3file.h"

#include <QSet>

// Runs every read of an opened Sqlite3File over the whole file, as the
// recovery does and more: the free-list, every page with its cells, records,
// leaf pages and free space, and every page carved raw, with each layout
// (raw also with a filter).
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
            // With a filter, a taken record is also searched for later cells
            // over its end. This one takes every record, so the scan without
            // a filter adds only its own few branches: the first layout runs it.
            if (&layout == &layouts.first())
                seen += file.scanRawPage(layout, p, 0).size();
            seen += file.scanRawPage(layout, p, 0, [](const SqliteRow &row) { return row.values.size() > 1; }).size();
        }
    }
    return seen;
}
