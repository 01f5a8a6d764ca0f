#pragma once

#include <QHash>
#include <QString>

#include <stdexcept>

#include "sqlite3cursor.h"
#include "sqlite3sql.h"
#include "sqlitecol.h"

struct sqlite3;
class Sqlite3Stmt;

// One SQLite connection. The handle is public so that subclasses can run schema
// scripts and register SQL functions on it; it is null while closed.
// Operations named ...Throw throw std::runtime_error with a UTF-8 text.
class Sqlite3DB
{
public:
    Sqlite3DB() = default;
    virtual ~Sqlite3DB();
    Sqlite3DB(const Sqlite3DB &) = delete;
    Sqlite3DB &operator=(const Sqlite3DB &) = delete;

    // SQLite open flags: 1 read-only, 2 read-write (both need an existing
    // file), 6 read-write and create.
    void openThrow(const QString &path, int flags);
    // While set, openThrow follows no link at the file's name nor at the
    // names SQLite opens beside it ("-journal", "-wal", "-shm"), and waits
    // on no pipe there: anything but a regular file at one of them is
    // refused, naming it. For a file in a folder that others may write into.
    void setNoFollow(bool on) { m_noFollow = on; }
    // While set, openThrow opens the connection without SQLite's locking of
    // each call: for a connection that one thread alone uses.
    void setOneThread(bool on) { m_oneThread = on; }
    void close();
    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }

    bool beginTran();
    bool commitTran();
    // Why the last commitTran() failed; empty after one that succeeded.
    QString commitError() const { return m_commitError; }
    // The same in words alone, as Sqlite3Error::reason() gives it.
    QString commitReason() const { return m_commitReason; }
    // Never throws: callers run it while handling another failure.
    bool rollbackTran();

    Sqlite3Cursor queryThrow(const Sqlite3Sql &sql);
    void executeThrow(const Sqlite3Sql &sql);
    // The same, with the statement prepared once per text and connection and
    // bound anew on each call: for statements run once per record. Using a
    // text again ends the run of the cursor it gave before, so read such a
    // cursor to the row needed before the next call with the same text.
    Sqlite3Cursor queryCachedThrow(const Sqlite3Sql &sql);
    void executeCachedThrow(const Sqlite3Sql &sql);
    // The statement of that text, prepared once per text and connection like
    // those above, for a caller that binds its values one by one
    // (Sqlite3Stmt::rebindStart() and the bind functions) and then steps it.
    // The text's characters are kept alive and unchanged by the caller, so
    // that the statement is found without hashing the text.
    Sqlite3Stmt &cachedUnboundThrow(const QString &text);
    // Runs statements without values; 0, or non-zero with SQLite's message in error.
    int exec(const QString &text, QString &error);

    // Releases what the cached statements hold, so that a commit, a
    // rollback or a change of the schema finds no statement running.
    void resetCachedStatements();

    qint64 lastInsertId() const;
    // The table's columns keyed by their declared names; empty for no such table.
    QHash<QString, _SqliteCol> tbInfo(const QString &table);

    sqlite3 *m_db = nullptr;

protected:
    // Called first by each member that uses the connection (the handle
    // aside): a subclass that lets a thread of its own write through the
    // connection waits here until those writes have run. With rethrow, a
    // failure of theirs is thrown here; without, kept for a later call.
    virtual void settleWrites(bool rethrow) const { Q_UNUSED(rethrow); }

private:
    QSharedPointer<Sqlite3Stmt> cachedStatement(const Sqlite3Sql &sql);

    QString m_path;
    bool m_noFollow = false;
    bool m_oneThread = false;
    QString m_commitError;
    QString m_commitReason;
    QHash<QString, QSharedPointer<Sqlite3Stmt>> m_statements;
    // The same statements by where their key's characters are.
    QHash<const QChar *, QSharedPointer<Sqlite3Stmt>> m_statementsByChars;
    // Those bound one by one, kept apart: rebind() would bind no value.
    QHash<QString, QSharedPointer<Sqlite3Stmt>> m_unbound;
    QHash<const QChar *, QSharedPointer<Sqlite3Stmt>> m_unboundByChars;
};

// SQLite's message for the connection's last failure, with the system's own
// text when a file operation failed ("database or disk is full (No space
// left on device)").
QString sqliteErrorText(sqlite3 *db, int rc);
// Why the connection's last operation failed, in words alone: the system's
// text when a file operation failed ("No space left on device", "Permission
// denied"), else SQLite's message ("file is not a database").
QString sqliteReason(sqlite3 *db, int rc);

// A failure SQLite reported. what() is the text for the log, with the
// statement; code() is SQLite's primary result code and reason() what
// sqliteReason() gives, for a text that names the file instead.
class Sqlite3Error : public std::runtime_error
{
public:
    Sqlite3Error(const QString &text, sqlite3 *db, int rc);
    int code() const { return m_code; }
    QString reason() const { return m_reason; }

private:
    int m_code;
    QString m_reason;
};

// The first of the names SQLite opens for a database at `path` (the file,
// "-journal", "-wal", "-shm") where something other than a regular file
// stands, a link not followed: "<name> is a link, not a regular file".
// Empty when each holds a regular file or nothing.
QString sqliteNonRegularFile(const QString &path);
