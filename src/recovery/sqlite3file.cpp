#include "sqlite3file.h"

#include <QSet>
#include <QtDebug>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

// The database header, the first 100 bytes of the file:
//   offset 16, 2 bytes: page size (1 means 65536)
//   offset 32, 4 bytes: first free-list trunk page (0 = none)
// A b-tree page header, at offset 100 on page 1 and 0 elsewhere:
//   offset 0, 1 byte:  page type (2, 5, 10, 13)
//   offset 1, 2 bytes: first freeblock (0 = none)
//   offset 3, 2 bytes: cell count
//   offset 5, 2 bytes: start of the cell content area (0 = 65536)
//   offset 7, 1 byte:  fragmented free bytes
//   offset 8, 4 bytes: right-most child, interior pages only
// then the cell pointer array, one 2-byte offset from the page start per cell.

Sqlite3File::Sqlite3File(const QString &path) : m_file(path)
{
}

void Sqlite3File::open()
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(
            QString("open %1 failed. %2").arg(m_file.fileName(), m_file.errorString()).toStdString());
    }
    const qint64 size = m_file.size();
    if (size > 0) {
        const uchar *start = m_file.map(0, size);
        if (!start) {
            throw std::runtime_error(
                QString("map %1 failed. %2").arg(m_file.fileName(), m_file.errorString()).toStdString());
        }
        m_mapping = ByteView(start, size);
    }
    // An empty file has nothing to map and reads as page size 0.
    const int pageSize = m_mapping.readU16(16) == 1 ? 65536 : m_mapping.readU16(16);
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        throw std::runtime_error("invalid page size.");
    m_pageSize = pageSize;
    m_overflowPagesLeft = qint64(maxOverflowPagesPerFilePage) * pageCount();
}

int Sqlite3File::pageCount() const
{
    if (m_pageSize == 0)
        return 0;
    return int(qMin<qint64>(m_mapping.size() / m_pageSize, INT_MAX));
}

int Sqlite3File::firstFreelistTrunk() const
{
    return int(qMin<quint32>(m_mapping.readU32(32), INT_MAX));
}

ByteView Sqlite3File::pageBytes(int pageNo) const
{
    if (pageNo < 1 || pageNo > pageCount())
        return ByteView();
    return m_mapping.window(pageOffset(pageNo), pageOffset(pageNo) + m_pageSize);
}

SqlitePage Sqlite3File::readPage(int pageNo) const
{
    SqlitePage page;
    if (pageNo < 1 || pageNo > pageCount())
        return page;
    page.pageNumber = pageNo;
    page.pageStart = pageOffset(pageNo);
    page.header = pageNo == 1 ? page.pageStart + 100 : page.pageStart;

    const ByteView bytes = pageBytes(pageNo);
    const qint64 header = page.header - page.pageStart;
    page.type = bytes.readByte(header);
    if (!page.isBtreePage())
        return page;

    page.firstFreeblock = bytes.readU16(header + 1);
    const int cellCount = bytes.readU16(header + 3);
    const quint16 contentStart = bytes.readU16(header + 5);
    page.cellContentStart = contentStart == 0 ? 65536 : contentStart;
    page.fragmented = bytes.readByte(header + 7);
    qint64 pointerArray = header + 8;
    if (!page.isLeaf()) {
        page.rightChild = bytes.readU32(header + 8);
        pointerArray = header + 12;
    }

    // The pointer array ends with the page; a count beyond it would only add
    // cells at the page start.
    const qint64 fitting = qMax<qint64>(0, (bytes.size() - pointerArray) / 2);
    const int listed = int(qMin<qint64>(cellCount, fitting));
    page.cells.reserve(listed);
    for (int i = 0; i < listed; ++i)
        page.cells.append(page.pageStart + bytes.readU16(pointerArray + 2 * i));

    // Each freeblock: offset 0, 2 bytes: next freeblock; offset 2, 2 bytes: size.
    quint32 offset = page.firstFreeblock;
    while (offset > 0) {
        page.freeblocks.append(page.pageStart + offset);
        if (!bytes.contains(offset, 2))
            break;
        const quint16 next = bytes.readU16(offset);
        // Each freeblock lies after the one before, so a loop in a damaged page ends here.
        if (next <= offset)
            break;
        offset = next;
    }
    return page;
}

FreelistTrunk Sqlite3File::readFreelistTrunk(int pageNo) const
{
    // A trunk page: offset 0, 4 bytes: next trunk (0 = last); offset 4,
    // 4 bytes: leaf count; from offset 8, 4 bytes per leaf page number.
    FreelistTrunk trunk;
    if (pageNo < 1 || pageNo > pageCount())
        return trunk;
    const ByteView bytes = pageBytes(pageNo);
    trunk.pageNumber = pageNo;
    trunk.pageStart = pageOffset(pageNo);
    trunk.nextTrunk = bytes.readU32(0);
    const quint32 count = qMin<quint32>(bytes.readU32(4), quint32(m_pageSize / 4 - 2));
    trunk.leaves.reserve(int(count));
    for (quint32 i = 0; i < count; ++i)
        trunk.leaves.append(bytes.readU32(8 + 4 * qint64(i)));
    return trunk;
}

SqliteCell Sqlite3File::parseCell(const SqlitePage &page, qint64 cell) const
{
    // A cell: left child (4 bytes, interior pages), payload size (varint, not on
    // table interior pages), row id (varint, table pages), then the local
    // payload and, when the payload overflows, the first overflow page (4 bytes).
    SqliteCell result;
    if (page.pageNumber < 1 || page.pageNumber > pageCount() || !page.isBtreePage())
        return result;
    const qint64 pageEnd = qMin(page.pageStart + m_pageSize, m_mapping.size());
    const ByteView bytes = m_mapping.window(page.pageStart, pageEnd);
    result.pageEnd = pageEnd;

    qint64 pos = cell - page.pageStart;
    if (page.type == 2 || page.type == 5) {
        result.leftChild = bytes.readU32(pos);
        pos += 4;
    }
    qint64 value = 0;
    if (page.type != 5) {
        pos += bytes.readVarint(pos, value);
        result.payloadSize = value;
    }
    if (page.type == 5 || page.type == 13) {
        pos += bytes.readVarint(pos, value);
        result.rowId = value;
    }
    result.payload = page.pageStart + pos;

    const qint64 usable = m_pageSize;
    const qint64 maxLocal = page.type == 13 ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    const qint64 minLocal = (usable - 12) * 32 / 255 - 23;
    const qint64 payloadSize = result.payloadSize;
    if (payloadSize <= maxLocal) {
        result.localSize = quint32(qMax<qint64>(0, payloadSize));
    } else {
        const qint64 k = minLocal + (payloadSize - minLocal) % (usable - 4);
        result.localSize = quint32(k <= maxLocal ? k : minLocal);
        result.firstOverflowPage = bytes.readU32(pos + result.localSize);
    }
    return result;
}

QByteArray Sqlite3File::cellPayload(const SqliteCell &cell) const
{
    // An overflow page: offset 0, 4 bytes: next overflow page (0 = last), then
    // page size - 4 bytes of payload.
    if (cell.payloadSize <= 0)
        return QByteArray();
    const ByteView local = m_mapping.window(cell.payload, cell.pageEnd);
    QByteArray payload = local.bytesAt(cell.localSize, 0);
    qint64 remaining = cell.payloadSize - cell.localSize;
    quint32 page = cell.firstOverflowPage;
    QSet<quint32> taken;
    while (remaining > 0 && page > 1) {
        if (page > quint32(pageCount()) || taken.contains(page))
            break;
        if (!takeOverflowPage())
            return QByteArray();
        taken.insert(page);
        const ByteView bytes = pageBytes(int(page));
        const quint32 next = bytes.readU32(0);
        const qint64 part = qMin<qint64>(remaining, m_pageSize - 4);
        payload += bytes.bytesAt(part, 4);
        remaining -= part;
        if (next <= 1)
            break;
        page = next;
    }
    return payload;
}

bool Sqlite3File::takeOverflowPage() const
{
    if (m_overflowPagesLeft <= 0) {
        if (!m_overflowSpentWarned) {
            qWarning("Sqlite3File, more than %d overflow pages per page of the file: records with overflow dropped.",
                     maxOverflowPagesPerFilePage);
            m_overflowSpentWarned = true;
        }
        return false;
    }
    --m_overflowPagesLeft;
    return true;
}

QList<SqlitePage> Sqlite3File::collectLeafPages(const SqlitePage &page) const
{
    QList<SqlitePage> leaves;
    if (!page.isBtreePage())
        return leaves;
    if (page.isLeaf()) {
        leaves.append(page);
        return leaves;
    }

    // Depth-first with an explicit stack: a hostile file may nest pages as
    // deep as it has pages. Each page is entered at most once.
    std::vector<bool> visited(size_t(pageCount()) + 1, false);
    if (page.pageNumber >= 1 && page.pageNumber <= pageCount())
        visited[size_t(page.pageNumber)] = true;
    struct Frame
    {
        SqlitePage page;
        int nextChild; // cells first, then the right child
    };
    std::vector<Frame> stack;
    stack.push_back({page, 0});
    while (!stack.empty()) {
        const int index = stack.back().nextChild++;
        const SqlitePage &parent = stack.back().page;
        if (index > parent.cells.size()) {
            stack.pop_back();
            continue;
        }
        const quint32 child =
            index < parent.cells.size() ? parseCell(parent, parent.cells.at(index)).leftChild : parent.rightChild;
        if (child < 1 || child > quint32(pageCount()) || visited[child])
            continue;
        visited[child] = true;
        SqlitePage childPage = readPage(int(child));
        if (childPage.isLeaf())
            leaves.append(childPage);
        else if (childPage.isBtreePage())
            stack.push_back({childPage, 0});
    }
    return leaves;
}

SqliteRow Sqlite3File::rowData(const SqliteCell &cell, const SqliteTypeFilter &typeFilter) const
{
    // A record: header size (varint, counting itself), one serial type per
    // column (varints), then the values in column order.
    SqliteRow row;
    row.rowId = cell.rowId;
    const QByteArray payload = cellPayload(cell);
    if (payload.isEmpty())
        return row;
    const ByteView bytes(payload);
    qint64 headerSize = 0;
    const int used = bytes.readVarint(0, headerSize);
    if (used == 0) {
        qWarning("Sqlite3File::rowData, read header length failed.");
        return row;
    }
    QVector<quint64> serialTypes;
    qint64 pos = used;
    while (pos < headerSize) {
        qint64 type = 0;
        const int length = bytes.readVarint(pos, type);
        if (length == 0) {
            qWarning("Sqlite3File::rowData, read column type failed.");
            return row;
        }
        serialTypes.append(quint64(type));
        pos += length;
    }
    if (typeFilter && !serialTypes.isEmpty() && !typeFilter(serialTypes.constData() + 1, serialTypes.size() - 1))
        return row;
    decodeValues(bytes, pos, serialTypes, row.values);
    return row;
}

void Sqlite3File::decodeValues(const ByteView &content, qint64 pos, const QVector<quint64> &serialTypes,
                               QVector<QVariant> &values)
{
    // Serial types: 0 NULL; 1-4 big-endian two's complement of 1, 2, 3, 4
    // bytes; 5 of 6 bytes; 6 of 8 bytes; 7 an 8-byte IEEE 754 double; 8 and 9
    // the constants 0 and 1; 10, 11 reserved; even N >= 12 a blob of
    // (N - 12) / 2 bytes; odd N >= 13 a text of (N - 13) / 2 bytes.
    static const int integerBytes[] = {0, 1, 2, 3, 4, 6, 8};
    values.reserve(values.size() + serialTypes.size());
    for (const quint64 type : serialTypes) {
        if (type >= 1 && type <= 6) {
            const int length = integerBytes[type];
            qint64 value = 0;
            if (content.contains(pos, length)) {
                quint64 raw = 0;
                for (int i = 0; i < length; ++i)
                    raw = (raw << 8) | content.readByte(pos + i);
                const int unusedBits = 64 - 8 * length;
                // Sign-extend through the top bit of the stored width.
                value = unusedBits > 0 ? qint64(raw << unusedBits) >> unusedBits : qint64(raw);
            }
            pos += length;
            if (type <= 4)
                values.append(int(value));
            else
                values.append(qlonglong(value));
        } else if (type == 7) {
            double value = 0;
            if (content.contains(pos, 8)) {
                const quint64 raw = content.readU64(pos);
                std::memcpy(&value, &raw, sizeof value);
            }
            pos += 8;
            values.append(value);
        } else if (type == 8 || type == 9) {
            values.append(int(type - 8));
        } else if (type >= 12 && type < (quint64(1) << 63)) {
            const qint64 length = qint64((type - 12) / 2);
            QByteArray bytes = content.bytesAt(length, pos);
            pos += bytes.size();
            // A zero-length text or blob is one, not NULL.
            if (length == 0)
                bytes = QByteArray("");
            if (type % 2 == 0) {
                values.append(bytes);
            } else {
                const int zero = bytes.indexOf('\0');
                if (zero >= 0)
                    bytes.truncate(zero);
                values.append(QString::fromUtf8(bytes));
            }
        } else {
            values.append(QVariant());
        }
    }
}
