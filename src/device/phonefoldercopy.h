#pragma once

#include <QDir>
#include <QString>

// A phone folder (a folder of the data folder's "virtual_ios") is evidence:
// the program only reads it. Everything that opens, checkpoints or carves a
// database works on a copy of its SQLite files in the phone's cache folder,
// made here, as the device roads do with what they fetch.

// The message database of a phone folder or its copy, relative to the folder.
extern const char kPhoneFolderSmsDb[];

// True when `folder` holds the message database as a regular file.
bool phoneFolderHasSmsDb(const QDir &folder);

// Copies each SQLite file the program reads (the message database and the
// address book) from `phoneFolder` to the same place below `cacheFolder`,
// together with its "-wal" and "-shm" files where they exist, so that the
// rows that live only in the write-ahead log come along. A "-wal" or "-shm"
// left in the cache from an earlier copy goes when the phone folder has none:
// an old log applied to a new file would damage it. The copies are the
// user's own to write (0600) even when the phone folder is read-only. Throws
// std::runtime_error when a file cannot be copied.
void copyPhoneFolderDatabases(const QDir &phoneFolder, const QDir &cacheFolder);
