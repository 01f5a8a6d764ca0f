#include "deletedrowrecovery.h"

#include "absdb.h"
#include "messagerecycledb.h"
#include "progressform.h"
#include "sqlite3file.h"

#include <QFile>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Byte ranges of the records taken from one page; a later candidate that
// starts inside one of them is a part of that record read with another layout.
class TakenRecords
{
public:
    bool covers(qint64 start) const
    {
        for (const auto &range : m_ranges) {
            if (start >= range.first && start < range.second)
                return true;
        }
        return false;
    }
    void add(qint64 start, qint64 end) { m_ranges.append(qMakePair(start, qMax(end, start + 1))); }
    void clear() { m_ranges.clear(); }

private:
    QList<QPair<qint64, qint64>> m_ranges;
};

// The byte ranges of the cells decoded from one page. A valid page's cells
// never overlap; a damaged or hostile one can point every entry of its
// pointer array at one cell of thousands of serial types, or at bytes inside
// it, and each entry would decode them again.
class DecodedCells
{
public:
    // Claims [start, end) unless it overlaps a range claimed before.
    bool claim(qint64 start, qint64 end)
    {
        end = qMax(end, start + 1);
        const auto next = m_ranges.lower_bound(start);
        if (next != m_ranges.end() && next->first < end)
            return false;
        if (next != m_ranges.begin() && std::prev(next)->second > start)
            return false;
        m_ranges.emplace(start, end);
        return true;
    }

private:
    std::map<qint64, qint64> m_ranges;
};

// Whether the columns 1 to lastRead of a carved record survive: read again
// from the file, every text among them is whole and, when the record was cut
// short (a later cell took the end of its freeblock), the cut lies after them.
// The columns after lastRead may be damaged: nothing reads them.
bool readColumnsSurvive(const ByteView &file, int pageSize, int columnCount, int lastRead, const SqliteRow &row)
{
    if (row.recordEnd <= row.recordStart)
        return true;
    const ByteView record = file.window(row.recordStart, row.recordEnd);
    QVarLengthArray<quint64, 64> types;
    qint64 pos = 0;
    for (int i = 1; i < columnCount; ++i) {
        qint64 type = 0;
        pos += record.readVarint(pos, type);
        types.append(quint64(type));
    }
    // Each size may be near 2^62: the sums are capped (the carving's own cap)
    // so that they cannot overflow.
    const qint64 cap = qint64(1) << 40;
    qint64 content = 0;
    qint64 needed = 0;
    for (int i = 0; i < types.size(); ++i) {
        content = qMin(content + ByteView::serialContentSize(types.at(i)), cap);
        if (i + 1 <= lastRead)
            needed = content;
    }
    // The payload as the carving reckons it: header size varint, column 0's
    // NULL and the serial types, then the content; past the largest local
    // payload the rest went to overflow pages, whose first number takes the
    // last 4 bytes here.
    const qint64 typesAndColumn0 = pos + 1;
    int sizeLength = 1;
    while (ByteView::varintLength(quint64(typesAndColumn0 + sizeLength)) != sizeLength)
        ++sizeLength;
    const bool overflows = typesAndColumn0 + sizeLength + content > pageSize - 35;
    if (row.truncated && (overflows || pos + needed > record.size()))
        return false;
    const qint64 localEnd = overflows ? record.size() - 4 : record.size();
    for (int i = 0; i < types.size() && i + 1 <= lastRead; ++i) {
        const quint64 type = types.at(i);
        const qint64 size = ByteView::serialContentSize(type);
        if (pos >= localEnd)
            break;
        // A text that breaks the stored form was written over: by a moved
        // cell (its header holds small serial types and varints) or by a
        // freeblock header.
        if (type >= 13 && type % 2 == 1 && !record.isWholeText(pos, qMin(size, localEnd - pos)))
            return false;
        pos += size;
    }
    return true;
}

} // namespace

DeletedRowRecovery::DeletedRowRecovery(AbsDb &phoneDb, const QString &dbPath, MessageRecycleDb &recycle,
                                       ProgressForm *progress)
    : m_phoneDb(phoneDb), m_dbPath(dbPath), m_recycle(recycle), m_progress(progress)
{
}

bool DeletedRowRecovery::cancelled() const
{
    return m_progress && m_progress->failed();
}

bool DeletedRowRecovery::holdsNoPage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false; // Sqlite3File::open reports what is wrong
    const qint64 size = file.size();
    // offset 0, 100 bytes: the database header; offset 16, 2 bytes: page size (1 = 65536)
    if (size < 100)
        return true;
    const QByteArray header = file.read(100);
    if (header.size() < 100)
        return true;
    qint64 pageSize = (quint8(header.at(16)) << 8) | quint8(header.at(17));
    if (pageSize == 1)
        pageSize = 65536;
    const bool valid = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    return valid && size < pageSize; // an invalid size is Sqlite3File::open's to refuse
}

// Copies the write-ahead log into the main file before it is mapped. The run
// holds no statement of the phone connection here, so the checkpoint can copy
// every frame unless another connection reads.
void DeletedRowRecovery::checkpoint()
{
    try {
        Sqlite3Cursor cursor = m_phoneDb.queryThrow(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        if (cursor.moveNext()) {
            const qint64 frames = cursor.getInt64("log");
            const qint64 copied = cursor.getInt64("checkpointed");
            if (frames > 0 && copied < frames)
                qWarning("DeletedRowRecovery::checkpoint, %lld of %lld log frames of %s stay outside the file.",
                         frames - copied, frames, qUtf8Printable(m_dbPath));
        }
    } catch (const std::exception &e) {
        // The scan then reads the file as it is.
        qWarning("DeletedRowRecovery::checkpoint, checkpoint failed: %s", e.what());
    }
}

// What one run holds besides the instance.
struct DeletedRowRecovery::Scan
{
    Scan(const QString &path, RecoveryInstance &instance) : file(path), instance(instance) {}

    // Appends a page to the list unless it is out of range or listed already.
    bool list(int pageNo)
    {
        if (pageNo < 1 || pageNo > file.pageCount() || listed.contains(pageNo))
            return false;
        listed.insert(pageNo);
        pages.append(pageNo);
        return true;
    }
    bool isLive(int pageNo) const { return pageNo >= 0 && size_t(pageNo) < live.size() && live[size_t(pageNo)]; }

    Sqlite3File file;
    RecoveryInstance &instance;
    QList<int> pages;
    QSet<int> listed;
    // Pages that a live b-tree reaches, by page number.
    std::vector<bool> live;
    // The live table's layout first, then the fixed ones that differ from it;
    // names[i] names layouts[i]. Rows decoded whole are read with names[0].
    QList<ColumnLayout> layouts;
    QList<LayoutNames> names;
    // The instance's test of serial types for rows decoded whole (names[0]).
    SqliteTypeFilter decodedTypes;
    TakenRecords taken;
};

void DeletedRowRecovery::run(RecoveryInstance &instance)
{
    Scan scan(m_dbPath, instance);
    m_phoneDb.open();
    checkpoint();
    instance.prepare();
    if (holdsNoPage(m_dbPath)) {
        qWarning("DeletedRowRecovery::run, %s holds no whole page: nothing to recover.", qUtf8Printable(m_dbPath));
        return;
    }
    scan.file.open();

    const ColumnLayout live = RecoveryLayouts::fromLiveTable(m_phoneDb, instance.table());
    scan.layouts = RecoveryLayouts::carvingOrder(live, instance.fixedLayouts());
    for (const ColumnLayout &layout : scan.layouts)
        scan.names.append(LayoutNames(layout));
    scan.decodedTypes = instance.typeFilter(scan.names.first());

    // Another window on this source waits here until this run has stored
    // and committed, and then finds what it stored: two runs at once would
    // lock each other out or store the same rows twice.
    if (!m_recycle.lockForFill([this] { return cancelled(); }))
        return;
    const std::unique_ptr<MessageRecycleDb, void (*)(MessageRecycleDb *)> fillLock(
        &m_recycle, [](MessageRecycleDb *recycle) { recycle->unlockFill(); });
    m_recycle.beginTransaction();
    try {
        markLivePages(scan);
        readFreelist(scan);
        listTableLeaves(scan);
        instance.finishStores();
        m_recycle.endTransaction(true);
    } catch (...) {
        instance.abandonStores();
        m_recycle.endTransaction(false);
        throw;
    }
}

// Every page that a b-tree of the schema reaches is live, whatever the
// free-list says: a damaged or hostile free-list may name live pages, whose
// cells are live rows.
void DeletedRowRecovery::markLivePages(Scan &scan)
{
    const int pageCount = scan.file.pageCount();
    scan.live.assign(size_t(pageCount) + 1, false);
    QList<int> roots{1};
    {
        Sqlite3Cursor cursor = m_phoneDb.queryThrow(QStringLiteral("select rootpage from sqlite_master"));
        while (cursor.moveNext())
            roots.append(cursor.getInt("rootpage"));
    }
    QList<int> stack;
    for (const int root : roots) {
        if (root >= 1 && root <= pageCount && !scan.live[size_t(root)]) {
            scan.live[size_t(root)] = true;
            stack.append(root);
        }
    }
    while (!stack.isEmpty()) {
        const SqlitePage page = scan.file.readPage(stack.takeLast());
        if (!page.isBtreePage() || page.isLeaf())
            continue;
        QVector<quint32> children;
        children.reserve(page.cells.size() + 1);
        for (const qint64 cell : page.cells)
            children.append(scan.file.parseCell(page, cell).leftChild);
        children.append(page.rightChild);
        for (const quint32 child : children) {
            if (child >= 1 && child <= quint32(pageCount) && !scan.live[child]) {
                scan.live[child] = true;
                stack.append(int(child));
            }
        }
    }
}

// Phase 1: the free-list. A freed table leaf still holds its cells whole.
// A freed interior page is carved like any free page, but its children are
// not followed: they may be live pages now.
void DeletedRowRecovery::readFreelist(Scan &scan)
{
    const int pageCount = scan.file.pageCount();
    QSet<int> seenTrunks;
    int trunkNo = scan.file.firstFreelistTrunk();
    while (trunkNo >= 1 && !cancelled()) {
        if (seenTrunks.contains(trunkNo))
            break; // the trunk chain came back to a page already read
        seenTrunks.insert(trunkNo);
        if (!scan.isLive(trunkNo))
            scan.list(trunkNo);
        const FreelistTrunk trunk = scan.file.readFreelistTrunk(trunkNo);
        trunkNo = int(qMin<quint32>(trunk.nextTrunk, INT_MAX));
        for (const quint32 leaf : trunk.leaves) {
            if (cancelled())
                break;
            const int pageNo = leaf > quint32(pageCount) ? 0 : int(leaf);
            if (scan.isLive(pageNo) || !scan.list(pageNo))
                continue;
            const SqlitePage page = scan.file.readPage(pageNo);
            if (page.type == 13)
                decodeFreedLeaf(scan, page);
        }
    }
}

void DeletedRowRecovery::decodeFreedLeaf(Scan &scan, const SqlitePage &page)
{
    DecodedCells decoded;
    for (const qint64 cell : page.cells) {
        const SqliteCell parsed = scan.file.parseCell(page, cell);
        // The cell ends after its local payload and, when the payload
        // overflows, the first overflow page number.
        const qint64 end = parsed.payload + parsed.localSize + (parsed.payloadSize > parsed.localSize ? 4 : 0);
        if (decoded.claim(cell, end))
            scan.instance.storeDecoded(scan.file.rowData(parsed, scan.decodedTypes), scan.names.first());
    }
}

// The live table's leaves join the list, then phase 2 carves every page met.
// Without the table there is no phase 2.
void DeletedRowRecovery::listTableLeaves(Scan &scan)
{
    Sqlite3Sql rootSql(QStringLiteral("select rootpage from sqlite_master where type='table' and name=?"));
    rootSql.addTextParam(scan.instance.table());
    int rootPage = 0;
    {
        Sqlite3Cursor cursor = m_phoneDb.queryThrow(rootSql);
        if (cursor.moveNext())
            rootPage = cursor.getInt("rootpage");
    }
    if (rootPage <= 0)
        return;
    const SqlitePage root = scan.file.readPage(rootPage);
    if (root.isBtreePage()) {
        for (const SqlitePage &leaf : scan.file.collectLeafPages(root))
            scan.list(leaf.pageNumber);
    }
    scanPages(scan);
}

// Phase 2: carve every page met, each once.
void DeletedRowRecovery::scanPages(Scan &scan)
{
    const int total = scan.pages.size();
    int begun = 0;
    for (const int pageNo : scan.pages) {
        if (m_progress) {
            if (cancelled())
                break;
            ++begun;
            m_progress->postUpdateProgress(QString(), int(qint64(begun) * 100 / total), QString());
        }
        scanPage(scan, pageNo);
    }
}

void DeletedRowRecovery::scanPage(Scan &scan, int pageNo)
{
    RecoveryInstance &instance = scan.instance;
    const SqlitePage page = scan.file.readPage(pageNo);
    scan.taken.clear();
    instance.clearCandidates();
    for (int i = 0; i < scan.layouts.size(); ++i) {
        if (cancelled())
            break;
        const ColumnLayout &layout = scan.layouts.at(i);
        const LayoutNames &names = scan.names.at(i);
        const int columnCount = layout.size();
        const int lastRead = instance.lastColumnRead(names);
        const int pageSize = scan.file.pageSize();
        const SqliteRowFilter filter = [&](const SqliteRow &row) {
            return readColumnsSurvive(scan.file.mapping(), pageSize, columnCount, lastRead, row)
                   && instance.filter(row, names);
        };
        const SqliteTypeFilter typeFilter = instance.typeFilter(names);
        instance.dropConverted();
        const QList<SqliteRow> rows = page.isBtreePage()
                                          ? scan.file.scanPageForDeleted(layout, page, filter, typeFilter)
                                          : scan.file.scanRawPage(layout, pageNo, 0, filter, typeFilter);
        for (const SqliteRow &row : rows) {
            if (scan.taken.covers(row.recordStart))
                continue;
            scan.taken.add(row.recordStart, row.recordEnd);
            instance.takeCarved(row);
        }
        // Every row the filter passed has converted already.
        if (!rows.isEmpty() && instance.onePageOneLayout())
            break;
    }
    instance.dropConverted();
    for (int i = 0; i < instance.candidateCount(); ++i) {
        if (cancelled())
            break;
        instance.storeCandidate(i);
    }
    instance.clearCandidates();
}
