#pragma once

#include <QVector>
#include <QVariant>

#include <functional>

// A record decoded from the raw database file: its row id and one value per
// column in record order. NULL is an invalid QVariant; integers are int or
// qlonglong, reals double, texts QString and blobs QByteArray.
class SqliteRow
{
public:
    qint64 rowId = 0;
    QVector<QVariant> values;
    // A carved record's bytes in the file, [recordStart, recordEnd): from the
    // serial type of column 1 to the end of its local part. 0 and 0 for a row
    // decoded from a cell.
    qint64 recordStart = 0;
    qint64 recordEnd = 0;
    // A carved record whose content runs past the end of its region or of its
    // overflow chain: the bytes there were overwritten, its later values read 0.
    bool truncated = false;
};

// Decides whether the carving keeps a candidate row. An empty filter keeps all.
using SqliteRowFilter = std::function<bool(const SqliteRow &)>;

// Decides from the serial types of columns 1 onward alone (types[i] is the
// type of column i + 1) whether a candidate is worth decoding; the cheap test
// that the carving asks before it decodes any value. An empty one asks nothing.
using SqliteTypeFilter = std::function<bool(const quint64 *types, int count)>;
