#pragma once

#include <QString>

// Creates a new SQLite database at `path` from a schema script, all or nothing:
// the database is built under a temporary name in the same folder and renamed
// into place only when the whole script ran. On failure nothing is left behind
// and std::runtime_error is thrown with `failureText`, its one %1 filled with
// `path` and SQLite's message ("<path>: database or disk is full (No space
// left on device)"), a Sqlite3Error where SQLite failed. An existing file at `path` is never replaced, and
// nothing is made through a link or onto a pipe at `path` or at the names
// SQLite opens beside it ("-journal", "-wal", "-shm"): such an entry is
// refused by name.
void createDatabaseFromScript(const QString &path, const QString &script, const QString &failureText);
