#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "recoverylayouts.h"
#include "sqliterow.h"

class AbsDb;
class MessageRecycleDb;
class ProgressForm;
class Sqlite3File;
struct SqlitePage;

// What one table adds to the deleted-row search: its name, its fixed layouts,
// the carving filter, and the conversion and store steps of its records. Every
// row comes with the names of the layout that decoded it; values are read by
// name.
class RecoveryInstance
{
public:
    virtual ~RecoveryInstance() = default;

    virtual QString table() const = 0;
    // The fixed layouts; the search tries the live table's own layout first,
    // then each of these that differs from it, longest first.
    virtual QList<ColumnLayout> fixedLayouts() const = 0;
    // True when a layout that finds rows on a page ends that page's search:
    // the later layouts are not tried there.
    virtual bool onePageOneLayout() const { return false; }
    // Runs once before the raw file is opened, after the checkpoint.
    virtual void prepare() {}
    // The value position of the last column that the converter reads in this
    // layout: a carved record whose later columns were overwritten is kept.
    virtual int lastColumnRead(const LayoutNames &names) { return names.names().size() - 1; }
    // The carving filter: converts the row and keeps the record for takeCarved
    // (each carved row is converted once); false for a row it rejects, so that
    // the rejected candidate's bytes are searched again.
    virtual bool filter(const SqliteRow &row, const LayoutNames &names) = 0;
    // The cheap test on a candidate's serial types before any value is
    // decoded: false only for candidates that filter() would reject. Empty
    // when the instance has none.
    virtual SqliteTypeFilter typeFilter(const LayoutNames &) { return SqliteTypeFilter(); }
    // A cell decoded whole from a free-list table leaf; its row id is intact.
    virtual void storeDecoded(const SqliteRow &row, const LayoutNames &names) = 0;
    // A row the filter accepted and the search takes: its record becomes a
    // candidate of the page.
    virtual void takeCarved(const SqliteRow &row) = 0;
    // Forgets the records the filter converted and nobody took.
    virtual void dropConverted() = 0;
    virtual int candidateCount() const = 0;
    virtual void storeCandidate(int index) = 0;
    virtual void clearCandidates() = 0;
    // Returns when every record stored so far is in the recovery database
    // (stores may be written on another thread); throws what writing threw.
    virtual void finishStores() {}
    // Drops the stores not written yet; before a rollback. Never throws.
    virtual void abandonStores() noexcept {}
};

// The records that a filter converted, by the file offset of the carved record.
template <typename Record>
class ConvertedRecords
{
public:
    void keep(const SqliteRow &row, const Record &record) { m_records.insert(row.recordStart, record); }
    // The record kept for the row; false when there is none.
    bool take(const SqliteRow &row, Record &record)
    {
        const auto it = m_records.find(row.recordStart);
        if (it == m_records.end())
            return false;
        record = it.value();
        m_records.erase(it);
        return true;
    }
    void clear() { m_records.clear(); }

private:
    QHash<qint64, Record> m_records;
};

// The two-phase search of a phone database's raw file for deleted rows of one
// table, storing what is new in the source's recovery database in one
// transaction: committed when the run ends or is cancelled, rolled back when
// anything escapes. Phase 1 decodes the cells of table leaf pages found on the
// free-list; phase 2 carves every page met (free pages whole, b-tree pages in
// their free space) with each layout. Every page is scanned once; children of
// a freed interior page are never followed, since they may be live pages.
class DeletedRowRecovery
{
public:
    DeletedRowRecovery(AbsDb &phoneDb, const QString &dbPath, MessageRecycleDb &recycle, ProgressForm *progress);

    void run(RecoveryInstance &instance);

    // True when the file is too short to hold the database header or one whole
    // page: there is nothing to recover, and Sqlite3File is not asked to open it.
    static bool holdsNoPage(const QString &path);

private:
    struct Scan;

    bool cancelled() const;
    void checkpoint();
    void markLivePages(Scan &scan);
    void readFreelist(Scan &scan);
    void decodeFreedLeaf(Scan &scan, const SqlitePage &page);
    void listTableLeaves(Scan &scan);
    void scanPages(Scan &scan);
    void scanPage(Scan &scan, int pageNo);

    AbsDb &m_phoneDb;
    QString m_dbPath;
    MessageRecycleDb &m_recycle;
    ProgressForm *m_progress;
};
