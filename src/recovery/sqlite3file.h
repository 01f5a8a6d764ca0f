#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QVector>

#include "byteview.h"
#include "freelisttrunk.h"
#include "sqlitecell.h"
#include "sqlitecol.h"
#include "sqlitepage.h"
#include "sqliterow.h"

// A byte range [from, to) of the file, as offsets.
struct ByteRange
{
    qint64 from = 0;
    qint64 to = 0;
};

// Reads a SQLite 3 database file as raw bytes, without the database engine:
// pages, cells, free-list trunks and records, and carves the remains of
// deleted records out of free space. The file is mapped read-only once, whole;
// every read stays inside its page and the mapping, and a damaged file gives
// zeros, empty pages or shorter lists, never an exception after open().
// The usable page size is taken as the page size and texts as UTF-8.
// One thread uses an object at a time.
class Sqlite3File
{
public:
    explicit Sqlite3File(const QString &path);
    Sqlite3File(const Sqlite3File &) = delete;
    Sqlite3File &operator=(const Sqlite3File &) = delete;

    // Opens and maps the file and reads the page size. Throws
    // std::runtime_error: "open %1 failed. %2", "map %1 failed. %2" or
    // "invalid page size.".
    void open();

    int pageSize() const { return m_pageSize; }
    // Whole pages only: a partial page at the end is not counted.
    int pageCount() const;
    qint64 fileSize() const { return m_mapping.size(); }
    // The whole mapped file.
    const ByteView &mapping() const { return m_mapping; }

    // The first free-list trunk page from the database header, 0 when unreadable.
    int firstFreelistTrunk() const;
    // The empty page for a number out of range.
    SqlitePage readPage(int pageNo) const;
    // The empty trunk for a number out of range; the next-trunk link is not followed.
    FreelistTrunk readFreelistTrunk(int pageNo) const;
    // The cell at `cell`, an address listed in the page.
    SqliteCell parseCell(const SqlitePage &page, qint64 cell) const;
    // The local part and the overflow chain, which stops at its first repeat.
    // Empty once the object's overflow budget (below) is spent.
    QByteArray cellPayload(const SqliteCell &cell) const;
    // The leaf pages below a b-tree page, depth-first in child order; each page
    // is visited once.
    QList<SqlitePage> collectLeafPages(const SqlitePage &page) const;
    // The record of a cell; a broken header gives a row without values, and
    // so does a record whose serial types of columns 1 onward the type filter
    // refuses (its values are then never decoded).
    SqliteRow rowData(const SqliteCell &cell, const SqliteTypeFilter &typeFilter = SqliteTypeFilter()) const;

    // Decodes values of the given serial types one after another from pos,
    // each read bounded by the view: a number whose bytes are not all there
    // reads 0, a text or blob takes what is there.
    static void decodeValues(const ByteView &content, qint64 pos, const QVector<quint64> &serialTypes,
                             QVector<QVariant> &values);

    // The carving of deleted records. A candidate starts at the serial type of
    // column 1 (column 0 is the row id alias, stored as NULL) and fits when
    // every column's serial type fits the column's declared type and flags.
    // The row id is 0 unless the whole cell prefix before the candidate
    // survives and agrees with the candidate's sizes. A candidate without
    // content (every value NULL, 0 or 1) is no record: the scan goes on at the
    // next byte. A record the filter takes moves the scan 4 bytes past its
    // end, unless a later cell's header lies in its content or shortly after
    // it with a prefix that reaches back into it: a cell written over the
    // record's end. Then the record is cut where that cell can begin (marked
    // truncated) and filtered again, and the scan goes on at that cell.
    // Each region decodes at most maxDecodedBytesPerRegionByte times its size;
    // past that, the rest of the region is skipped with one warning per call.
    QList<SqliteRow> carveRecords(const QList<_SqliteCol> &columns, int usableSize, qint64 from, qint64 to,
                                  const SqliteRowFilter &filter = SqliteRowFilter(),
                                  const SqliteTypeFilter &typeFilter = SqliteTypeFilter()) const;
    // The free space of a b-tree page: on a leaf the unallocated area and the
    // freeblocks, on an interior page everything after the first 8 bytes.
    QList<SqliteRow> scanPageForDeleted(const QList<_SqliteCol> &columns, const SqlitePage &page,
                                        const SqliteRowFilter &filter = SqliteRowFilter(),
                                        const SqliteTypeFilter &typeFilter = SqliteTypeFilter()) const;
    // One page as raw bytes from `offset` to its end.
    QList<SqliteRow> scanRawPage(const QList<_SqliteCol> &columns, int pageNo, int offset,
                                 const SqliteRowFilter &filter = SqliteRowFilter(),
                                 const SqliteTypeFilter &typeFilter = SqliteTypeFilter()) const;
    // The regions scanPageForDeleted carves, in its order, cut to the page.
    QVector<ByteRange> freeSpaceRegions(const SqlitePage &page) const;

    // At most this many overflow pages times the page count are followed by
    // one carving call; past that, candidates with overflow are dropped.
    static const int maxOverflowPagesPerPage = 4;
    // The decode budget of a region, per byte of it.
    static const int maxDecodedBytesPerRegionByte = 8;
    // At most this many times the page count are followed by the object over
    // all its calls, decoding and carving together. A valid file puts each
    // overflow page in one chain, but a hostile one can make every cell and
    // candidate share one chain as long as the file. Past that, a payload
    // with overflow is dropped (cellPayload gives nothing), with one warning.
    static const int maxOverflowPagesPerFilePage = 16;

private:
    struct CarveScan;
    // A candidate's content: a window of the region, or the local part and the
    // overflow chain copied into `spilled`; the record ends at recordEnd
    // (region offset), truncated when fewer bytes were there than it says.
    struct CarvedContent
    {
        ByteView values;
        QByteArray spilled;
        qint64 recordEnd = 0;
        bool truncated = false;
    };

    qint64 pageOffset(int pageNo) const { return qint64(pageNo - 1) * m_pageSize; }
    ByteView pageBytes(int pageNo) const;
    bool prepareScan(CarveScan &scan, const QList<_SqliteCol> &columns, int usableSize,
                     const SqliteRowFilter &filter, const SqliteTypeFilter &typeFilter) const;
    void carveRegion(CarveScan &scan, qint64 from, qint64 to, QList<SqliteRow> &found) const;
    enum class Candidate { None, Rejected, Accepted, BudgetSpent };
    Candidate readCandidate(CarveScan &scan, const ByteView &region, qint64 from, qint64 pos, qint64 k,
                            SqliteRow &row, qint64 &recordEnd) const;
    bool locateContent(CarveScan &scan, const ByteView &region, qint64 k, qint64 headerSize, qint64 content,
                       CarvedContent &located) const;
    bool appendOverflow(CarveScan &scan, quint32 firstPage, qint64 remaining, QByteArray &content) const;
    // Counts one overflow page against the object's budget; false when it is spent.
    bool takeOverflowPage() const;

    QFile m_file;
    ByteView m_mapping;
    int m_pageSize = 0;
    // Overflow pages the object may still follow, set by open().
    mutable qint64 m_overflowPagesLeft = 0;
    mutable bool m_overflowSpentWarned = false;
};
