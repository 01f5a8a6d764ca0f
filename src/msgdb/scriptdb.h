#pragma once

#include <QString>

// Creates a new SQLite database at `path` from a schema script, all or nothing:
// the database is built under a temporary name in the same folder and renamed
// into place only when the whole script ran. On failure nothing is left behind
// and std::runtime_error is thrown with `failureText` (one %1 for SQLite's
// message). An existing file at `path` is never replaced.
void createDatabaseFromScript(const QString &path, const QString &script, const QString &failureText);
