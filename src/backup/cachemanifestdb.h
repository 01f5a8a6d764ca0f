#pragma once

#include "sqlite_qt.h"

#include <QString>

// The cache folder's bookkeeping database "manifest.db": for each copied
// backup file (by file id) the record's mtime at its last copy. Opened on
// first use; a transaction begins with the first use after opening or after
// commit() and stays open until commit() or the end of the object, so that
// a run's rows are committed together. Database
// errors are swallowed: a missing row only means a file is copied again.
class CacheManifestDb
{
public:
    explicit CacheManifestDb(const QString &path);
    ~CacheManifestDb();
    CacheManifestDb(const CacheManifestDb &) = delete;
    CacheManifestDb &operator=(const CacheManifestDb &) = delete;

    // Opens the file, or creates it from ":res/cache_db.sql" (all or nothing),
    // and begins a transaction when none is open; throws std::runtime_error.
    void open();
    void create();

    // 0 when there is no row and on errors.
    int lastDate(const QString &fileId);
    // Tells "no row" from a stored 0; false on errors too.
    bool findLastDate(const QString &fileId, int *date);
    void setLastDate(const QString &fileId, int date);
    void remove(const QString &fileId);

    // Commits the open transaction and begins none; errors swallowed.
    void commit();
    // Rolls back the open transaction and closes the connection, so the file
    // may be removed.
    void rollbackAndClose();
    // True when this object made the file (create() ran).
    bool createdFile() const { return m_created; }

    QString path;
    Sqlite3DB db;

private:
    bool m_created = false;
    bool m_inTransaction = false;
};
