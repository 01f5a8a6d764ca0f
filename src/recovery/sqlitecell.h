#pragma once

#include <QtGlobal>

// One cell of a b-tree page as parsed by Sqlite3File::parseCell. The payload
// address is a byte offset into the file; the local part of the payload never
// reaches past `pageEnd`, the end of the cell's own page.
struct SqliteCell
{
    // Read on table pages (types 5 and 13), 0 on index pages.
    qint64 rowId = 0;
    // Read on types 2, 10 and 13, 0 on table interior pages.
    qint64 payloadSize = 0;
    // Payload bytes stored in the cell itself.
    quint32 localSize = 0;
    // Interior pages (types 2 and 5) only.
    quint32 leftChild = 0;
    // 0 when the whole payload is local.
    quint32 firstOverflowPage = 0;
    qint64 payload = 0;
    qint64 pageEnd = 0;
};
