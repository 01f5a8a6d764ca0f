#pragma once

#include <QString>

#include <functional>

// Unpacking of the archive a phone's file_relay service sends (a cpio archive,
// usually gzip'd) into a folder. Entry names come from the phone: each is
// cleaned and must stay inside the folder, and nothing is written through a
// link that already lies on its way.

// The size of every read from the archive.
constexpr int kFileRelayChunkBytes = 524288;

// Where the unpacking reports to, with the arguments of
// ProgressForm::postUpdateProgress, and how it learns of a cancel. Either may
// be empty: nothing is reported, nothing cancels.
struct FileRelayProgress
{
    std::function<void(const QString &status, int value, const QString &text)> report;
    std::function<bool()> cancelled;
};

// Unpacks the archive file `archivePath` into `folder`, which must exist,
// reporting each entry and each piece of a file. Returns the number of entries
// read. Throws std::runtime_error when the archive cannot be opened, holds not
// one readable entry, or a file cannot be created or written; throws the
// integer -1 when cancelled. A damaged entry after complete ones ends the walk
// without an error.
int extractFileRelayArchive(const QString &archivePath, const QString &folder, const FileRelayProgress &progress);

// An entry name as it is written: a leading "./" and every character that a
// Windows file name cannot hold except the separators (: * ? " < > |) removed.
QString cleanFileRelayEntryName(const QString &name);
