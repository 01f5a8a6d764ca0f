#pragma once

#include <QStringList>

class Sqlite3File;

// What the schema of a raw database file names, and whether one of its tables
// holds a row, as read from the main file alone before SQLite opens it.
struct SqliteOutline
{
    enum class Rows
    {
        // The schema names no such table.
        NoTable,
        // Its b-tree has no cell.
        None,
        // A leaf of its b-tree holds a cell.
        Some,
    };

    // The schema's or the table's b-tree is damaged where the walk went: a
    // page outside the file, a page of another kind, a page entered twice, or
    // more cells than a page can hold. SQLite refuses such a file.
    bool damaged = false;
    // The tables the schema names, in lower case, in schema order (at most
    // the first thousand).
    QStringList tables;
    Rows rows = Rows::NoTable;
    // Pages of the table's b-tree entered: the walk stops at the first leaf
    // that holds a cell.
    int tablePagesEntered = 0;
};

// Walks the schema of an opened file and then the b-tree of `table` (named in
// any case) depth-first until its first cell. Only page headers and cell
// pointers are read, one page at a time; each page is entered once, so the
// walk ends on any file. A file of SQLite's making is never called damaged.
SqliteOutline outlineSqliteFile(const Sqlite3File &file, const QString &table);
