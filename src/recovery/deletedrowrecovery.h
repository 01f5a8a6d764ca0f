#pragma once

#include <QList>
#include <QString>

#include "recoverylayouts.h"

class AbsDb;
class MessageRecycleDb;
class ProgressForm;
class SqliteRow;

// What one table adds to the deleted-row search: its name, its fixed layouts,
// the carving filter, and the conversion and store steps of its records.
class RecoveryInstance
{
public:
    virtual ~RecoveryInstance() = default;

    virtual QString table() const = 0;
    // The fixed layouts; the search tries them longest first, then the live
    // table's own layout when it differs from all of them.
    virtual QList<ColumnLayout> fixedLayouts() const = 0;
    // How many leading values the converter reads by position; the live
    // table's layout must carry the fixed names there. 0: all of the longest.
    virtual int positionsRead() const { return 0; }
    // Runs once before the raw file is opened, after the checkpoint.
    virtual void prepare() {}
    // The carving filter: true only for rows that takeCarved would accept, so
    // that a rejected candidate's bytes are searched again.
    virtual bool filter(const SqliteRow &row) = 0;
    // A cell decoded whole from a free-list table leaf; its row id is intact.
    virtual void storeDecoded(const SqliteRow &row) = 0;
    // A carved row: converts it and keeps the record as a candidate of the
    // page; false when the row is rejected.
    virtual bool takeCarved(const SqliteRow &row) = 0;
    virtual int candidateCount() const = 0;
    virtual void storeCandidate(int index) = 0;
    virtual void clearCandidates() = 0;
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
    bool cancelled() const;
    void checkpoint();

    AbsDb &m_phoneDb;
    QString m_dbPath;
    MessageRecycleDb &m_recycle;
    ProgressForm *m_progress;
};
