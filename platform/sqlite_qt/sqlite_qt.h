#pragma once

// Qt-typed access to SQLite: connections, statements with bound values, cursors
// and rows. Every value is bound and every identifier quoted.

#include "sqlite3db.h"
#include "sqlite3sql.h"
#include "sqlite3cursor.h"
#include "sqlite3row.h"
#include "sqlitecol.h"

// The interface generation of this wrapper; the program refuses any other.
int sqlite_qt_version();
