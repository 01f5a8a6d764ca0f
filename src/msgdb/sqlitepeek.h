#pragma once

#include <QString>

#include <sqlite3.h>

#include <memory>

using SqlitePeek = std::unique_ptr<sqlite3, int (*)(sqlite3 *)>;

// Opens the database at `path` to be read as it is, writing nothing: without
// a log beside it the file is opened immutable, so a journal (hot or junk) is
// neither rolled back nor kept from being read; a file in log mode is read
// with its log. Holds null when SQLite cannot open it.
SqlitePeek peekDatabase(const QString &path);
