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
};

// Decides whether the carving keeps a candidate row. An empty filter keeps all.
using SqliteRowFilter = std::function<bool(const SqliteRow &)>;
