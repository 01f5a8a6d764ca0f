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

Q_ALWAYS_INLINE bool fits(quint64 type, quint8 column)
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
// cellStart, when given, gets the position of the verified cell's first byte.
qint64 verifiedRowId(const ByteView &region, qint64 pos, qint64 headerSize, qint64 payloadSize,
                     qint64 *cellStart = nullptr)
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
        if (varintIs(region, rowIdStart - payloadLength, rowIdStart, payloadLength, payloadSize)) {
            if (cellStart)
                *cellStart = rowIdStart - payloadLength;
            return rowId;
        }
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
    QVector<quint64> serialTypes; // of columns 1 onward, of the candidate being read
    qint64 decodeLeft = 0;        // the decode budget left in the region being carved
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
    scan.serialTypes.resize(columns.size() - 1);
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

// Whether `byte` can be byte `index` of a canonical varint of `length` bytes
// that holds `value` (below 0: any value).
bool varintByteFits(quint8 byte, int index, int length, qint64 value)
{
    if (value >= 0) {
        if (ByteView::varintLength(quint64(value)) != length)
            return false;
        if (length == 9 && index == 8)
            return byte == quint8(value);
        const quint64 high = length == 9 ? quint64(value) >> 8 : quint64(value);
        const int groups = length == 9 ? 8 : length;
        const quint8 bits = quint8((high >> (7 * (groups - 1 - index))) & 0x7f);
        return byte == (index == length - 1 ? bits : quint8(bits | 0x80));
    }
    if (length == 9 && index == 8)
        return true;
    return index == length - 1 ? !(byte & 0x80) : (byte & 0x80) != 0;
}

// The earliest and the latest byte at which the cell of a record whose column
// 1 serial type is at q can begin, judged by what survives of its prefix:
// payload size, row id, header size and column 0 (a zero byte), whole or with
// its first 4 bytes taken by a freeblock header (next freeblock 0 or past the
// block, the block inside its page and holding at least the prefix and the
// header). A payload size below 0 is not known: then any of at least
// -payloadSize and at most the page size when the prefix is whole (a longer
// payload, which spills to overflow pages, would let any byte with its high
// bit set before the prefix pass as its first), and any when a freeblock
// header took its bytes. With coveredOnly only prefixes under a freeblock
// header count. Both -1 when no prefix fits.
struct CellStarts
{
    qint64 earliest = -1;
    qint64 latest = -1;
};

CellStarts cellStarts(const ByteView &region, qint64 from, qint64 pageSize, qint64 q, qint64 headerEnd,
                      qint64 headerSize, qint64 payloadSize, bool coveredOnly = false)
{
    const int headerLength = ByteView::varintLength(quint64(headerSize));
    const bool payloadKnown = payloadSize >= 0;
    CellStarts starts;
    for (int payloadLength = 1; payloadLength <= 9; ++payloadLength) {
        if (payloadKnown && payloadLength != ByteView::varintLength(quint64(payloadSize)))
            continue;
        for (int rowIdLength = 1; rowIdLength <= 9; ++rowIdLength) {
            const qint64 start = q - 1 - headerLength - rowIdLength - payloadLength;
            if (start < 0)
                continue;
            bool covered = payloadKnown || coveredOnly;
            if (covered) {
                // The 4 bytes at start as a freeblock header.
                const qint64 offset = (from + start) % pageSize;
                const qint64 size = region.readU16(start + 2);
                const qint64 next = region.readU16(start);
                // A cell taken later from the block's end shrank it: a
                // stale header's size may be any of at least 4.
                const qint64 minSize = coveredOnly ? 4 : headerEnd - start;
                covered = size >= minSize && offset + size <= pageSize &&
                          (next == 0 || (next >= offset + size && next <= pageSize - 4));
            }
            for (const bool coveredStart : {false, true}) {
                if ((coveredStart && !covered) || (!coveredStart && coveredOnly))
                    continue;
                // A freeblock header alone tells nothing of the cell: with
                // coveredOnly, the header size and column 0 must survive it,
                // and an unknown payload size lies wholly under it (4 bytes
                // hold sizes up to 2^28), so that what survives of the row id
                // fixes where the cell begins.
                if (coveredOnly && (start + 4 > q - 1 - headerLength || (!payloadKnown && payloadLength > 4)))
                    continue;
                bool fits = true;
                for (qint64 at = start + (coveredStart ? 4 : 0); at < q && fits; ++at) {
                    const quint8 byte = region.readByte(at);
                    const int index = int(at - start);
                    if (index < payloadLength) {
                        fits = varintByteFits(byte, index, payloadLength, payloadKnown ? payloadSize : -1);
                    } else if (index < payloadLength + rowIdLength) {
                        fits = varintByteFits(byte, index - payloadLength, rowIdLength, -1);
                    } else if (index < payloadLength + rowIdLength + headerLength) {
                        fits = varintByteFits(byte, index - payloadLength - rowIdLength, headerLength, headerSize);
                    } else {
                        fits = byte == 0;
                    }
                }
                if (fits && !payloadKnown && !coveredStart) {
                    qint64 value = 0;
                    fits = region.window(0, start + payloadLength).readVarint(start, value) == payloadLength &&
                           value >= -payloadSize && value <= pageSize;
                }
                if (fits) {
                    starts.earliest = starts.earliest < 0 ? start : qMin(starts.earliest, start);
                    starts.latest = qMax(starts.latest, start);
                }
            }
        }
    }
    return starts;
}

// A cell written after a record over the record's end leaves its header in
// the record's content or after it: a cell holds at least 4 bytes before its
// column 1 serial type and at most maxCellPrefix. Looks from `probe` on for
// the first candidate whose header fits and either has its whole prefix or
// passes the type filter with a whole first text (the bytes of a freeblock
// header read as serial types give a text that runs over binary bytes), or
// whose header is cut by the region's end (a still later cell took the rest)
// after a few types, behind a whole prefix. A cell that was freed in turn and
// partly written over by a third one (its first text broken, or its header
// ending in types that do not fit) counts too, behind a freeblock header
// over its prefix or, after a few types, a whole prefix. Returns its position when its
// cell reaches back into the record, else -1; cellStart gets the earliest
// byte the cell can begin at, as its surviving prefix tells or, less than 4
// bytes after the record's end, as the longest prefix its sizes allow.
qint64 laterCell(const ByteView &region, qint64 from, qint64 pageSize, qint64 probe, qint64 recordEnd,
                 const QVector<quint8> &columns, const SqliteTypeFilter &typeFilter, QVector<quint64> &serialTypes,
                 qint64 &cellStart)
{
    const int maxCellPrefix = 9 + 9 + 3 + 1;
    const qint64 last = qMin(recordEnd + maxCellPrefix, region.size());
    for (qint64 q = probe; q < last; ++q) {
        qint64 k = q;
        int typed = 0;
        bool cutByRegion = false;
        for (int column = 1; column < columns.size(); ++column) {
            qint64 value = 0;
            const int length = region.readVarint(k, value);
            cutByRegion = length == 0;
            if (cutByRegion || !fits(quint64(value), columns.at(column)))
                break;
            serialTypes[typed++] = quint64(value);
            k += length;
        }
        const bool wholeHeader = typed == columns.size() - 1;
        // A header that stops fitting before its end was either never one or
        // was written over by a still later cell; only a freeblock header
        // over its prefix (the cell was freed in turn) tells the second.
        const bool cutByCell = !wholeHeader && !cutByRegion;
        qint64 content = 0;
        qint64 firstText = -1;
        qint64 firstTextSize = 0;
        for (int i = 0; i < typed; ++i) {
            const qint64 size = ByteView::serialContentSize(serialTypes.at(i));
            if (firstText < 0 && serialTypes.at(i) > 13 && serialTypes.at(i) % 2 == 1) {
                firstText = k + content;
                firstTextSize = size;
            }
            content = qMin(content + size, maxContentSize);
        }
        if (content == 0 && wholeHeader)
            continue;
        const bool textWhole = firstText >= 0 && region.isWholeText(firstText, firstTextSize);
        // Less than 4 bytes after the record's end the cell reaches back into
        // it whatever its prefix; further on only when every prefix that fits
        // starts inside the record.
        const bool overlaps = q < recordEnd + 4;
        qint64 start = -1;
        CellStarts starts;
        if (wholeHeader) {
            const qint64 headerSize = headerSizeOf(k - q);
            const qint64 payloadSize = headerSize + content;
            if (verifiedRowId(region, q, headerSize, payloadSize, &start) == 0) {
                if (typeFilter && !typeFilter(serialTypes.constData(), typed))
                    continue;
                // A text broken by a still later cell, behind a freeblock
                // header: this cell was freed and partly written over.
                starts = cellStarts(region, from, pageSize, q, k, headerSize, payloadSize, !textWhole);
                if (starts.earliest < 0 && overlaps && textWhole) {
                    // The row id varint takes at most 9 bytes.
                    starts.earliest = starts.latest = q - 1 - ByteView::varintLength(quint64(headerSize)) - 9 -
                                                      ByteView::varintLength(quint64(payloadSize));
                }
                if (starts.earliest < 0)
                    continue;
                start = starts.latest >= recordEnd ? recordEnd : starts.earliest;
            }
        } else if (typed >= qMin(3, int(columns.size()) - 1)) {
            // Some types fit before the region's end or the third cell, and
            // the prefix is there, whole or under a freeblock header. The header size varint ends before column
            // 0; each type past the region's end takes 1 to 9 bytes. The last
            // types that fit before a third cell may be that cell's bytes, so
            // then only one byte per column is sure. Behind a whole prefix
            // it takes 4 types, behind a freeblock header 3.
            const bool wholePrefixTypes = typed >= qMin(4, int(columns.size()) - 1);
            const int missing = columns.size() - 1 - typed;
            const qint64 leastTypeBytes = cutByCell ? columns.size() - 1 : (k - q) + missing;
            qint64 headerSize = 0;
            for (int length = 1; length <= 3 && starts.earliest < 0; ++length) {
                if (region.window(0, q - 1).readVarint(q - 1 - length, headerSize) != length ||
                    headerSize < leastTypeBytes + 1 + length || headerSize > (k - q) + 9 * missing + 1 + length)
                    continue;
                if (wholePrefixTypes || cutByCell)
                    starts = cellStarts(region, from, pageSize, q, k, headerSize, -(headerSize + content), cutByCell);
                // A cell freed next to a freeblock joins it and keeps its
                // prefix whole; a third cell may then break its header. A
                // whole prefix is weaker evidence than a freeblock header
                // (the dates of a record pass for one), so more types must
                // fit: all but the last of a short layout.
                if (starts.earliest < 0 && cutByCell && typed >= qMin(8, int(columns.size()) - 2))
                    starts = cellStarts(region, from, pageSize, q, k, headerSize, -(headerSize + content));
                // The region's end may cut a cell that was freed in turn.
                if (starts.earliest < 0 && !cutByCell)
                    starts = cellStarts(region, from, pageSize, q, k, headerSize, -(headerSize + content), true);
            }
            if (starts.earliest < 0)
                continue;
            start = starts.latest >= recordEnd ? recordEnd : starts.earliest;
        }
        if (start < 0)
            continue;
        if (start >= recordEnd)
            return -1; // the next cell, after the record
        cellStart = start;
        return q;
    }
    return -1;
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

// The candidate at pos, whose serial types fit: None when it has no
// content, the type filter rejects it or its content cannot be located;
// BudgetSpent when decoding it would overrun the region's budget. Otherwise
// the row is decoded and the filter decides. k is the region offset of the
// record's content, after its serial types; recordEnd gets that of its end.
Sqlite3File::Candidate Sqlite3File::readCandidate(CarveScan &scan, const ByteView &region, qint64 from, qint64 pos,
                                                  qint64 k, SqliteRow &row, qint64 &recordEnd) const
{
    const QVector<quint64> &serialTypes = scan.serialTypes;
    qint64 content = 0;
    for (const quint64 type : serialTypes)
        content = qMin(content + ByteView::serialContentSize(type), maxContentSize);
    // Every value NULL or a constant: zeroed space fits everywhere, and
    // such a candidate would hide a real record that starts inside it.
    if (content == 0 || (*scan.typeFilter && !(*scan.typeFilter)(serialTypes.constData(), serialTypes.size())))
        return Candidate::None;
    const qint64 headerSize = headerSizeOf(k - pos);
    CarvedContent located;
    if (!locateContent(scan, region, k, headerSize, content, located))
        return Candidate::None;

    RecoveryCounters &counters = RecoveryCounters::current();
    const qint64 localBytes = qMin(located.values.size(), located.recordEnd - k);
    if (localBytes > scan.decodeLeft) {
        if (!scan.decodeWarned) {
            qWarning("Sqlite3File::carveRecords, decode budget of a region spent: the rest of it is skipped.");
            scan.decodeWarned = true;
        }
        ++counters.budgetsSpent;
        return Candidate::BudgetSpent;
    }
    scan.decodeLeft -= localBytes;
    counters.decodedBytes += localBytes;
    ++counters.candidates;

    row.rowId = verifiedRowId(region, pos, headerSize, headerSize + content);
    row.recordStart = from + pos;
    row.recordEnd = from + located.recordEnd;
    row.truncated = located.truncated;
    row.values.clear();
    row.values.append(QVariant());
    decodeValues(located.values, 0, serialTypes, row.values);
    recordEnd = located.recordEnd;
    // A rejected candidate's bytes may still hold another record that overlaps it.
    return !*scan.filter || (*scan.filter)(row) ? Candidate::Accepted : Candidate::Rejected;
}

void Sqlite3File::carveRegion(CarveScan &scan, qint64 from, qint64 to, QList<SqliteRow> &found) const
{
    const ByteView region = m_mapping.window(from, to);
    const qint64 size = region.size();
    const int columnCount = scan.columns.size();
    quint64 *const types = scan.serialTypes.data();

    // Rejected candidates overlap, so one byte may be decoded many times over;
    // a hostile region of a repeated short pattern makes every byte a fitting
    // candidate with texts up to the region's end.
    scan.decodeLeft = size * maxDecodedBytesPerRegionByte;
    // One row for every candidate: a rejected one leaves its values' storage
    // for the next. readCandidate sets every field of a candidate it reads.
    SqliteRow row;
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
        const qint64 contentStart = fitSerialTypes(region, pos, scan.columns, scan.smallFits, types);
        if (contentStart < 0) {
            ++pos;
            continue;
        }
        qint64 recordEnd = 0;
        const Candidate candidate = readCandidate(scan, region, from, pos, contentStart, row, recordEnd);
        if (candidate == Candidate::BudgetSpent)
            break;
        if (candidate != Candidate::Accepted) {
            ++pos;
            continue;
        }
        qint64 next = recordEnd + 4;
        if (*scan.filter) {
            // The record's bytes from a later cell's start on are that cell's:
            // the record is cut there and filtered again, and the scan goes on
            // at the later cell. That cell's header breaks a text it lies in
            // or follows by less than 3 bytes (its types include small
            // numbers): the search starts 3 bytes before the end of the
            // record's last whole text.
            qint64 probe = contentStart;
            qint64 valueStart = contentStart;
            for (const quint64 type : scan.serialTypes) {
                const qint64 size = qMin(ByteView::serialContentSize(type), maxContentSize);
                if (type > 13 && type % 2 == 1 && region.isWholeText(valueStart, size))
                    probe = qMax(probe, valueStart + size - 3);
                valueStart = qMin(valueStart + size, maxContentSize);
            }
            qint64 cellStart = 0;
            const qint64 later = laterCell(region, from, m_pageSize, probe, recordEnd, scan.columns,
                                           *scan.typeFilter, scan.serialTypes, cellStart);
            if (later >= 0) {
                row.recordEnd = qMin(row.recordEnd, from + qMax(cellStart, pos + 1));
                row.truncated = true;
                if (cellStart <= contentStart || !(*scan.filter)(row)) {
                    ++pos;
                    continue;
                }
                next = later;
            }
        }
        found.append(row);
        pos = next;
    }
}
