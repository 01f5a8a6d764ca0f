#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <stdexcept>

#include "sqliteoutline.h"

// A phone folder (a folder of the data folder's "virtual_ios") is evidence:
// the program only reads it. Everything that opens, checkpoints or carves a
// database works on a copy of its SQLite files in the phone's cache folder,
// made here, as the device roads do with what they fetch.

// The message database of a phone folder or its copy, relative to the folder.
extern const char kPhoneFolderSmsDb[];

// True when `folder` holds an entry of the message database's name, whatever
// it is: a link, a pipe or a device is refused by name when the copy opens it.
bool phoneFolderHasSmsDb(const QDir &folder);

// A file of the phone folder's message database that is not read: a link
// that leads out of the folder or nowhere, or no regular file.
struct PhoneFolderRefusal : std::runtime_error
{
    PhoneFolderRefusal(const QString &path, const QString &why);
    // The refused entry and why, in words ("not a regular file").
    QString path;
    QString why;
};

// Copies each SQLite file the program reads (the message database and the
// address book) from `phoneFolder` to the same place below `cacheFolder`,
// together with its "-journal", "-wal" and "-shm" files where they exist, so
// that the rows that live only in the write-ahead log come along, and a file
// caught in the middle of a write is rolled back: SQLite rolls a hot journal
// back into the copy before anything reads it, so the copy holds what was
// last committed. A companion left in the cache from an earlier copy goes
// when the phone folder has none: an old log applied to a new file would
// damage it. When the cache folder has
// no "recycle.db" and the phone folder has one (earlier versions kept the
// recovery database there), it is copied in too, unless SQLite cannot read
// it as one (MessageRecycleDb::damage): that one is left out and named. The
// copies are the user's own to write (0600) even when the phone folder is
// read-only.
//
// Each file is written under a name of its own run and renamed into place,
// and the cache folder is locked while its copy is made, so that two
// instances opening one phone folder never take each other's half copy. A
// copy that finds the folder locked waits for the other one to end, up to
// maxCacheLockWaitMsec, and then throws.
//
// Every file is opened without following a link and without waiting on it;
// a link is read only when it leads to a file inside the phone folder, and
// anything but a regular file is refused. A refused file of the message
// database throws PhoneFolderRefusal; a file that cannot be copied throws
// std::runtime_error naming the file and why. A refused address book or
// recovery database is left out (its stale copies go) and named in the list
// returned, each as "path (why)".
QStringList copyPhoneFolderDatabases(const QDir &phoneFolder, const QDir &cacheFolder);

// Copies the SQLite database at `source` (a link in the path given is
// followed) to `target` as copyPhoneFolderDatabases copies the message
// database: with the same companions, read from the source's own folder
// only, rolled back to what was last committed. Throws std::runtime_error
// naming the file and why.
void copySqliteDatabase(const QString &source, const QString &target);

// How long a copy waits for another instance's copy into the same cache folder.
constexpr int maxCacheLockWaitMsec = 60000;

// What the message database copied into `cacheFolder` tells of its log, read
// from the raw file before SQLite opens the copy (and makes a log of its own).
enum class CopiedSmsDbLog
{
    // In rollback-journal mode, or in write-ahead-log mode with its log.
    Present,
    // In write-ahead-log mode without its log, and nothing shows that rows
    // were lost: the main file holds rows of the message table and no "-shm"
    // stands beside it. Every sms.db taken out of a backup looks so (a backup
    // keeps no log); one copied alone from a phone may still lack its newest
    // rows.
    AbsentWithoutSign,
    // Without its log, with a sign of loss: a "-shm" stands beside it without
    // its "-wal", or the main file holds no message table or no row of it
    // (every row, or every table too, lived in the log). A phone that never
    // had a message looks the same.
    Lost,
};

// The main file of the message database copied into `cacheFolder` as one
// raw walk reads it: its header, the tables of its schema and whether its
// message table holds a row (SqliteOutline). The walk holds one page at a
// time and stops at the first row.
struct CopiedSmsDb
{
    // It begins with an SQLite header; an empty file or any other content
    // is no database, and the rest stays empty.
    bool isDatabase = false;
    // The walk found damage. Judged only where the main file stands alone:
    // the pages of a log copied beside it take the place of the file's.
    bool damaged = false;
    // The tables the main file's schema names, in lower case.
    QStringList tables;
    SqliteOutline::Rows messageRows = SqliteOutline::Rows::NoTable;
    // Pages of the message table's b-tree the walk entered.
    int messagePagesEntered = 0;
    CopiedSmsDbLog log = CopiedSmsDbLog::Present;
};
CopiedSmsDb inspectCopiedSmsDb(const QDir &cacheFolder);
