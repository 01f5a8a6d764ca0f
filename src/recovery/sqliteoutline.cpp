#include "sqliteoutline.h"

#include "sqlite3file.h"

#include <vector>

namespace {

// A b-tree page header, at offset 100 on page 1 and 0 elsewhere:
//   offset 0, 1 byte:  page type (5 table interior, 13 table leaf)
//   offset 3, 2 bytes: cell count
//   offset 8, 4 bytes: right-most child, interior pages only
// then one 2-byte cell offset per cell; an interior cell begins with its
// 4-byte left child.
constexpr quint8 kTableInterior = 5;
constexpr quint8 kTableLeaf = 13;

struct PageHead
{
    ByteView bytes;
    qint64 header = 0;
    quint8 type = 0;
    int cellCount = 0;

    bool isLeaf() const { return type == kTableLeaf; }
    qint64 pointerArray() const { return header + (isLeaf() ? 8 : 12); }
    // The cell offsets lie in the page: past its end a cell is no cell.
    qint64 cellOffset(int index) const { return bytes.readU16(pointerArray() + 2 * qint64(index)); }
    // Children in order: each cell's left child, then the right-most one.
    quint32 child(int index) const
    {
        return index < cellCount ? bytes.readU32(cellOffset(index)) : bytes.readU32(header + 8);
    }
};

PageHead readHead(const Sqlite3File &file, int pageNo)
{
    PageHead head;
    const qint64 start = qint64(pageNo - 1) * file.pageSize();
    head.bytes = file.mapping().window(start, start + file.pageSize());
    head.header = pageNo == 1 ? 100 : 0;
    head.type = head.bytes.readByte(head.header);
    head.cellCount = head.bytes.readU16(head.header + 3);
    return head;
}

// SQLite's own bound: a cell takes at least 6 bytes of a page's 8-byte-less
// room (its pointer and its smallest content).
int maxCells(const Sqlite3File &file)
{
    return (file.pageSize() - 8) / 6;
}

// A phone's schema names a few dozen tables; a planted one may name millions.
constexpr int kMaxTablesNamed = 1000;

enum class Walk { Finished, Stopped, Damaged };

// Walks a table b-tree depth-first in child order and hands each leaf to
// `onLeaf`, which returns true to stop. Only page numbers are kept between
// steps; each page is entered once, so a tree that loops is damaged.
template <typename OnLeaf>
Walk walkTableTree(const Sqlite3File &file, int root, int &entered, OnLeaf onLeaf)
{
    const int pages = file.pageCount();
    std::vector<bool> seen(size_t(pages) + 1, false);
    struct Frame
    {
        int pageNo;
        int nextChild;
    };
    std::vector<Frame> stack;
    // Enters one page: a leaf is handed over, an interior page stacked.
    const auto enter = [&](quint32 pageNo) {
        if (pageNo < 1 || pageNo > quint32(pages) || seen[pageNo])
            return Walk::Damaged;
        seen[pageNo] = true;
        ++entered;
        const PageHead head = readHead(file, int(pageNo));
        if ((head.type != kTableLeaf && head.type != kTableInterior) || head.cellCount > maxCells(file))
            return Walk::Damaged;
        if (head.isLeaf())
            return onLeaf(int(pageNo), head) ? Walk::Stopped : Walk::Finished;
        stack.push_back({int(pageNo), 0});
        return Walk::Finished;
    };
    Walk step = enter(quint32(qMax(root, 0)));
    while (step == Walk::Finished && !stack.empty()) {
        Frame &frame = stack.back();
        const PageHead head = readHead(file, frame.pageNo);
        if (frame.nextChild > head.cellCount) {
            stack.pop_back();
            continue;
        }
        step = enter(head.child(frame.nextChild++));
    }
    return step;
}

// One schema row: (type, name, tbl_name, rootpage, sql). Only the local part
// of the record is read; the first four columns are short and lie in it.
struct SchemaRow
{
    QString type;
    QString name;
    int rootPage = 0;
};

SchemaRow readSchemaRow(const Sqlite3File &file, const SqlitePage &leaf, qint64 cell)
{
    SchemaRow row;
    const SqliteCell parsed = file.parseCell(leaf, cell);
    const ByteView record = file.mapping().window(parsed.payload, parsed.payload + parsed.localSize);
    // A record: its header size (varint, counting itself), one serial type
    // per column (varints), then the values in column order.
    qint64 headerSize = 0;
    qint64 pos = record.readVarint(0, headerSize);
    QVector<quint64> types;
    while (types.size() < 4 && pos < headerSize && pos < record.size()) {
        qint64 type = 0;
        pos += record.readVarint(pos, type);
        types.append(quint64(type));
    }
    if (types.size() < 4)
        return row;
    QVector<QVariant> values;
    Sqlite3File::decodeValues(record, headerSize, types, values);
    row.type = values.value(0).toString();
    row.name = values.value(1).toString();
    row.rootPage = values.value(3).toInt();
    return row;
}

} // namespace

SqliteOutline outlineSqliteFile(const Sqlite3File &file, const QString &table)
{
    SqliteOutline outline;
    // Shorter than a page: SQLite reads it as a database without tables.
    if (file.pageCount() < 1)
        return outline;
    bool named = false;
    int root = 0;
    int schemaPages = 0;
    const Walk schema = walkTableTree(file, 1, schemaPages, [&](int pageNo, const PageHead &) {
        const SqlitePage leaf = file.readPage(pageNo);
        for (const qint64 cell : leaf.cells) {
            const SchemaRow row = readSchemaRow(file, leaf, cell);
            if (row.type != QLatin1String("table"))
                continue;
            if (outline.tables.size() < kMaxTablesNamed)
                outline.tables << row.name.toLower();
            if (!named && row.name.compare(table, Qt::CaseInsensitive) == 0) {
                named = true;
                root = row.rootPage;
            }
        }
        return false;
    });
    if (schema == Walk::Damaged) {
        outline.damaged = true;
        return outline;
    }
    if (!named)
        return outline;
    outline.rows = SqliteOutline::Rows::None;
    const Walk rows = walkTableTree(file, root, outline.tablePagesEntered,
                                    [](int, const PageHead &head) { return head.cellCount > 0; });
    if (rows == Walk::Damaged)
        outline.damaged = true;
    else if (rows == Walk::Stopped)
        outline.rows = SqliteOutline::Rows::Some;
    return outline;
}
