#pragma once

#include <QVector>
#include <QtGlobal>

// One page of a raw database file as parsed by Sqlite3File::readPage. Addresses
// are byte offsets into the file, valid while the Sqlite3File lives; the empty
// page (page number 0) has none.
struct SqlitePage
{
    // Offset of the first freeblock from the page start, 0 when there is none.
    quint16 firstFreeblock = 0;
    // Offset of the cell content area from the page start. The file stores 0
    // for 65536, which is held as it is meant.
    quint32 cellContentStart = 0;
    // 2 index interior, 5 table interior, 10 index leaf, 13 table leaf; any
    // other value is not a b-tree page.
    quint8 type = 0;
    quint8 fragmented = 0;
    // The right-most child on interior pages, 0 on leaves.
    quint32 rightChild = 0;
    int pageNumber = 0;
    qint64 pageStart = 0;
    // The page header: page start + 100 on page 1, the page start elsewhere.
    qint64 header = 0;
    // Cell addresses in the order of the cell pointer array.
    QVector<qint64> cells;
    // Freeblock addresses in chain order.
    QVector<qint64> freeblocks;

    bool isBtreePage() const { return type == 2 || type == 5 || type == 10 || type == 13; }
    bool isLeaf() const { return isBtreePage() && (type & 8); }
};
