#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// A phone folder (a folder of the data folder's "virtual_ios") is evidence:
// the program only reads it. Everything that opens, checkpoints or carves a
// database works on a copy of its SQLite files in the phone's cache folder,
// made here, as the device roads do with what they fetch.

// The message database of a phone folder or its copy, relative to the folder.
extern const char kPhoneFolderSmsDb[];

// True when `folder` holds an entry of the message database's name, whatever
// it is: a link, a pipe or a device is refused by name when the copy opens it.
bool phoneFolderHasSmsDb(const QDir &folder);

// Copies each SQLite file the program reads (the message database and the
// address book) from `phoneFolder` to the same place below `cacheFolder`,
// together with its "-wal" and "-shm" files where they exist, so that the
// rows that live only in the write-ahead log come along. A "-wal" or "-shm"
// left in the cache from an earlier copy goes when the phone folder has none:
// an old log applied to a new file would damage it. When the cache folder has
// no "recycle.db" and the phone folder has one (earlier versions kept the
// recovery database there), it is copied in too. The copies are the user's
// own to write (0600) even when the phone folder is read-only.
//
// Every file is opened without following a link and without waiting on it;
// a link is read only when it leads to a file inside the phone folder, and
// anything but a regular file is refused. A refused message database, or a
// file that cannot be copied, throws std::runtime_error naming the file and
// why. A refused address book or recovery database is left out (its stale
// copies go) and named in the list returned, each as "path (why)".
QStringList copyPhoneFolderDatabases(const QDir &phoneFolder, const QDir &cacheFolder);

// True when the message database copied into `cacheFolder` is in
// write-ahead-log mode but came without its log: the phone folder was copied
// without "sms.db-wal", whose rows (on a recent phone, nearly all) are lost.
bool copiedSmsDbMissesItsLog(const QDir &cacheFolder);
