// The carving of deleted records out of free space, part of Sqlite3File.
//
// A table b-tree leaf cell: payload size (varint), row id (varint), then the
// record: header size (varint, counting itself), one serial type per column,
// then the values. When SQLite frees a cell it writes a 4-byte freeblock
// header over the cell's start, which takes the payload size, the row id and
// mostly the header size too; so a candidate is matched from the serial type
// of column 1 on, column 0 being the row id alias that is stored as NULL.
// Only pages freed whole keep their cells as they were.

#include "sqlite3file.h"

#include "recoverycounters.h"

#include <QSet>
#include <QtDebug>

namespace {

// What one column accepts, as bits, worked out once per column list instead
// of once per byte.
enum ColumnFit : quint8 {
    FitsNull = 1,
    FitsInteger = 2,
    FitsReal = 4,
    FitsBlob = 8,
    FitsText = 16,
};

const quint64 highBit = quint64(1) << 63;
// Far beyond any record SQLite writes (its limit is 2^31 bytes), and small
// enough that summing the sizes of many columns cannot overflow.
const qint64 maxContentSize = qint64(1) << 40;

bool fits(quint64 type, quint8 column)
{
    if (type == 0)
        return column & FitsNull;
    if (type <= 6 || type == 8 || type == 9)
        return column & FitsInteger;
    if (type == 7)
        return column & FitsReal;
    // 10 and 11 are reserved and 2^63 or more is no serial type: no column takes them.
    if (type == 10 || type == 11 || type >= highBit)
        return false;
    return column & (type % 2 == 0 ? FitsBlob : FitsText);
}

// The varint at [start, end) of the view: exactly `length` bytes giving `value`.
bool varintIs(const ByteView &bytes, qint64 start, qint64 end, int length, qint64 value)
{
    if (start < 0 || end - start != length)
        return false;
    qint64 read = 0;
    return bytes.window(0, end).readVarint(start, read) == length && read == value;
}

// The row id of a candidate whose column 1 serial type is at `pos`, when the
// whole cell prefix before it survives inside the view: column 0's serial type
// (a zero byte), the header-size varint equal to `headerSize`, the row id
// varint and the payload-size varint equal to `payloadSize`. Otherwise 0.
qint64 verifiedRowId(const ByteView &region, qint64 pos, qint64 headerSize, qint64 payloadSize)
{
    const qint64 column0 = pos - 1;
    if (column0 < 0 || region.readByte(column0) != 0)
        return 0;
    const int headerLength = ByteView::varintLength(quint64(headerSize));
    const qint64 headerStart = column0 - headerLength;
    if (!varintIs(region, headerStart, column0, headerLength, headerSize))
        return 0;
    const int payloadLength = ByteView::varintLength(quint64(payloadSize));
    for (int rowIdLength = 1; rowIdLength <= 9; ++rowIdLength) {
        const qint64 rowIdStart = headerStart - rowIdLength;
        if (rowIdStart - payloadLength < 0)
            break;
        qint64 rowId = 0;
        if (region.window(0, headerStart).readVarint(rowIdStart, rowId) != rowIdLength)
            continue;
        if (varintIs(region, rowIdStart - payloadLength, rowIdStart, payloadLength, payloadSize))
            return rowId;
    }
    return 0;
}

} // namespace

struct Sqlite3File::CarveScan
{
    QVector<quint8> columns; // what each column accepts, worked out once per call
    // Per column two words: bit t is set when the one-byte serial type t
    // (0 to 127) fits the column. Most types are one byte long.
    QVector<quint64> smallFits;
    const SqliteRowFilter *filter = nullptr;
    const SqliteTypeFilter *typeFilter = nullptr;
    qint64 usable = 0;
    qint64 maxLocal = 0; // X: the largest payload kept wholly in a table leaf
    qint64 minLocal = 0; // M: the local part every overflowing payload keeps
    qint64 overflowPagesLeft = 0;
    bool overflowWarned = false;
    bool decodeWarned = false;
};

bool Sqlite3File::prepareScan(CarveScan &scan, const QList<_SqliteCol> &columns, int usableSize,
                              const SqliteRowFilter &filter, const SqliteTypeFilter &typeFilter) const
{
    if (columns.size() < 2) {
        // Said once per call; the result is empty whatever the region holds.
        qWarning("tbCols size < 2.");
        return false;
    }
    // Anything else would divide by zero or walk off the page arithmetic.
    if (usableSize < 480 || usableSize > 65536 || m_pageSize == 0)
        return false;
    scan.columns.reserve(columns.size());
    for (const _SqliteCol &column : columns) {
        quint8 fit = 0;
        if (!column.notNull() && !column.hasDefault() && !column.primaryKey())
            fit |= FitsNull;
        // One affinity per column; SQLite stores a whole-number real as an integer.
        if (column.isInteger())
            fit |= FitsInteger;
        else if (column.isText())
            fit |= FitsText;
        else if (column.isBlob())
            fit |= FitsBlob;
        else
            fit |= FitsInteger | FitsReal; // REAL and NUMERIC
        scan.columns.append(fit);
    }
    // The one-byte types each of the 32 fit values takes, worked out once.
    static const QVector<quint64> smallFitsOf = [] {
        QVector<quint64> words(2 * 32, 0);
        for (int fit = 0; fit < 32; ++fit) {
            for (quint64 type = 0; type < 128; ++type) {
                if (fits(type, quint8(fit)))
                    words[2 * fit + int(type >> 6)] |= quint64(1) << (type & 63);
            }
        }
        return words;
    }();
    scan.smallFits.resize(2 * scan.columns.size());
    for (int column = 0; column < scan.columns.size(); ++column) {
        const int fit = scan.columns.at(column);
        scan.smallFits[2 * column] = smallFitsOf.at(2 * fit);
        scan.smallFits[2 * column + 1] = smallFitsOf.at(2 * fit + 1);
    }
    scan.filter = &filter;
    scan.typeFilter = &typeFilter;
    scan.usable = usableSize;
    scan.maxLocal = scan.usable - 35;
    scan.minLocal = (scan.usable - 12) * 32 / 255 - 23;
    scan.overflowPagesLeft = qint64(maxOverflowPagesPerPage) * pageCount();
    return true;
}

QList<SqliteRow> Sqlite3File::carveRecords(const QList<_SqliteCol> &columns, int usableSize, qint64 from, qint64 to,
                                           const SqliteRowFilter &filter, const SqliteTypeFilter &typeFilter) const
{
    QList<SqliteRow> found;
    CarveScan scan;
    if (prepareScan(scan, columns, usableSize, filter, typeFilter))
        carveRegion(scan, from, to, found);
    return found;
}

QVector<ByteRange> Sqlite3File::freeSpaceRegions(const SqlitePage &page) const
{
    QVector<ByteRange> regions;
    if (page.pageNumber < 1 || page.pageNumber > pageCount())
        return regions;
    const qint64 pageEnd = qMin(page.pageStart + m_pageSize, m_mapping.size());
    if (!page.isLeaf()) {
        regions.append({page.pageStart + 8, pageEnd});
        return regions;
    }
    if (page.cellContentStart > 8)
        regions.append({page.pageStart + 8, qMin(page.pageStart + page.cellContentStart, pageEnd)});
    const ByteView bytes = m_mapping.window(page.pageStart, pageEnd);
    for (const qint64 freeblock : page.freeblocks) {
        // The size counts the freeblock's own 4-byte header.
        const quint16 size = bytes.readU16(freeblock - page.pageStart + 2);
        const qint64 end = qMin(freeblock + size, pageEnd);
        if (end > freeblock + 4)
            regions.append({freeblock + 4, end});
    }
    return regions;
}

QList<SqliteRow> Sqlite3File::scanPageForDeleted(const QList<_SqliteCol> &columns, const SqlitePage &page,
                                                 const SqliteRowFilter &filter,
                                                 const SqliteTypeFilter &typeFilter) const
{
    QList<SqliteRow> found;
    CarveScan scan;
    if (!prepareScan(scan, columns, m_pageSize, filter, typeFilter))
        return found;
    for (const ByteRange &region : freeSpaceRegions(page))
        carveRegion(scan, region.from, region.to, found);
    return found;
}

QList<SqliteRow> Sqlite3File::scanRawPage(const QList<_SqliteCol> &columns, int pageNo, int offset,
                                          const SqliteRowFilter &filter, const SqliteTypeFilter &typeFilter) const
{
    QList<SqliteRow> found;
    if (pageNo < 1 || pageNo > pageCount())
        return found;
    CarveScan scan;
    if (!prepareScan(scan, columns, m_pageSize, filter, typeFilter))
        return found;
    const qint64 start = pageOffset(pageNo);
    const qint64 end = qMin(start + m_pageSize, m_mapping.size());
    carveRegion(scan, start + qBound(0, offset, m_pageSize), end, found);
    return found;
}

bool Sqlite3File::appendOverflow(CarveScan &scan, quint32 firstPage, qint64 remaining, QByteArray &content) const
{
    // Follows the chain as cellPayload does, but counts every page against the
    // call's budget and the object's: a hostile region can make each of its
    // bytes a candidate with an overflow chain as long as the file, and the
    // recovery carves every page of the file.
    QSet<quint32> taken;
    quint32 page = firstPage;
    while (remaining > 0 && page > 1) {
        if (taken.contains(page))
            break;
        const ByteView bytes = pageBytes(int(qMin<quint32>(page, INT_MAX)));
        const quint32 next = bytes.readU32(0);
        if (next > quint32(pageCount()))
            break;
        if (scan.overflowPagesLeft <= 0) {
            if (!scan.overflowWarned) {
                qWarning("Sqlite3File::carveRecords, too many overflow pages: records with overflow dropped.");
                scan.overflowWarned = true;
            }
            return false;
        }
        if (!takeOverflowPage())
            return false;
        --scan.overflowPagesLeft;
        taken.insert(page);
        const qint64 part = qMin<qint64>(remaining, scan.usable - 4);
        content += bytes.bytesAt(part, 4);
        remaining -= part;
        if (next <= 1)
            break;
        page = next;
    }
    return true;
}

namespace {

// The serial types of columns 1 onward from pos, each tested against its
// column; one that does not end inside the region counts as NULL and takes no
// bytes. Returns the position after them, or -1 at the first that does not fit.
qint64 fitSerialTypes(const ByteView &region, qint64 pos, const QVector<quint8> &columns,
                      const QVector<quint64> &smallFits, quint64 *serialTypes)
{
    const qint64 size = region.size();
    const int count = columns.size();
    const quint64 *small = smallFits.constData();
    qint64 k = pos;
    for (int column = 1; column < count; ++column) {
        const quint8 first = region.readByte(k);
        if (k < size && first < 0x80) {
            if (!((small[2 * column + (first >> 6)] >> (first & 63)) & 1))
                return -1;
            serialTypes[column - 1] = first;
            ++k;
            continue;
        }
        qint64 value = 0;
        const int length = region.readVarint(k, value);
        const quint64 type = quint64(value);
        if (!fits(type, columns.at(column)))
            return -1;
        serialTypes[column - 1] = type;
        k += length;
    }
    return k;
}

// The header size of a record whose serial types of columns 1 onward take
// `typeBytes`: its own size varint, column 0's one-byte NULL and those types.
qint64 headerSizeOf(qint64 typeBytes)
{
    const qint64 typesAndColumn0 = typeBytes + 1;
    int sizeLength = 1;
    while (ByteView::varintLength(quint64(typesAndColumn0 + sizeLength)) != sizeLength)
        ++sizeLength;
    return typesAndColumn0 + sizeLength;
}

} // namespace

// Where a candidate's content lies: wholly in the region, or its local part
// followed by an overflow chain. False when the overflow page number is bad
// or the overflow budget is spent.
bool Sqlite3File::locateContent(CarveScan &scan, const ByteView &region, qint64 k, qint64 headerSize,
                                qint64 content, CarvedContent &located) const
{
    const qint64 payloadSize = headerSize + content;
    if (payloadSize <= scan.maxLocal) {
        const qint64 taken = qMin(content, region.size() - k);
        located.values = region.window(k, k + taken);
        located.recordEnd = k + taken;
        located.truncated = taken < content;
        return true;
    }
    const qint64 rest = scan.minLocal + (payloadSize - scan.minLocal) % (scan.usable - 4);
    const qint64 localSize = rest <= scan.maxLocal ? rest : scan.minLocal;
    const qint64 localContent = localSize - headerSize;
    const quint32 firstOverflow = region.readU32(k + localContent);
    if (localContent < 0 || !region.contains(k + localContent, 4) || firstOverflow < 1 ||
        firstOverflow > quint32(pageCount()))
        return false;
    located.spilled = region.bytesAt(localContent, k);
    if (!appendOverflow(scan, firstOverflow, content - located.spilled.size(), located.spilled))
        return false;
    located.values = ByteView(located.spilled);
    located.recordEnd = k + localContent + 4;
    located.truncated = located.spilled.size() < content;
    return true;
}

void Sqlite3File::carveRegion(CarveScan &scan, qint64 from, qint64 to, QList<SqliteRow> &found) const
{
    const ByteView region = m_mapping.window(from, to);
    const qint64 size = region.size();
    const int columnCount = scan.columns.size();
    QVector<quint64> serialTypes(columnCount - 1);
    quint64 *const types = serialTypes.data();

    RecoveryCounters &counters = RecoveryCounters::current();
    // Rejected candidates overlap, so one byte may be decoded many times over;
    // a hostile region of a repeated short pattern makes every byte a fitting
    // candidate with texts up to the region's end.
    qint64 decodeLeft = size * maxDecodedBytesPerRegionByte;
    qint64 pos = 0;
    while (pos < size) {
        // A run of zeros holds only NULL serial types: a candidate whose types
        // all lie inside it (or past the region's end) has no content. Zeroed
        // pages would otherwise read every column's type at every byte.
        if (region.readByte(pos) == 0) {
            qint64 end = pos + 1;
            while (end < size && region.readByte(end) == 0)
                ++end;
            if (end == size)
                break;
            const qint64 lastEmpty = end - (columnCount - 1);
            if (lastEmpty >= pos) {
                pos = lastEmpty + 1;
                continue;
            }
        }
        const qint64 k = fitSerialTypes(region, pos, scan.columns, scan.smallFits, types);
        if (k < 0) {
            ++pos;
            continue;
        }
        qint64 content = 0;
        for (const quint64 type : serialTypes)
            content = qMin(content + ByteView::serialContentSize(type), maxContentSize);
        // Every value NULL or a constant: zeroed space fits everywhere, and
        // such a candidate would hide a real record that starts inside it.
        if (content == 0 || (*scan.typeFilter && !(*scan.typeFilter)(serialTypes.constData(), columnCount - 1))) {
            ++pos;
            continue;
        }
        const qint64 headerSize = headerSizeOf(k - pos);
        CarvedContent located;
        if (!locateContent(scan, region, k, headerSize, content, located)) {
            ++pos;
            continue;
        }

        const qint64 localBytes = qMin(located.values.size(), located.recordEnd - k);
        if (localBytes > decodeLeft) {
            if (!scan.decodeWarned) {
                qWarning("Sqlite3File::carveRecords, decode budget of a region spent: the rest of it is skipped.");
                scan.decodeWarned = true;
            }
            ++counters.budgetsSpent;
            break;
        }
        decodeLeft -= localBytes;
        counters.decodedBytes += localBytes;
        ++counters.candidates;

        SqliteRow row;
        row.rowId = verifiedRowId(region, pos, headerSize, headerSize + content);
        row.recordStart = from + pos;
        row.recordEnd = from + located.recordEnd;
        row.truncated = located.truncated;
        row.values.append(QVariant());
        decodeValues(located.values, 0, serialTypes, row.values);
        if (*scan.filter && !(*scan.filter)(row)) {
            // Rejected: its bytes may still hold another record that overlaps it.
            ++pos;
            continue;
        }
        found.append(row);
        pos = located.recordEnd + 4;
    }
}
