#pragma once

#include <QString>

#include <functional>

// Unpacking of the archive a phone's file_relay service sends (a cpio archive,
// usually gzip'd) into a folder. Entry names come from the phone: each is
// cleaned and must stay inside the folder, and nothing is written through a
// link that already lies on its way.

// The size of every read from the phone's stream.
constexpr int kFileRelayChunkBytes = 524288;
// The size of every read while unpacking the stored archive: small enough that
// the allocator reuses the buffers instead of mapping fresh pages each time.
constexpr int kFileRelayUnpackChunkBytes = 65536;

// A phone's user databases (messages, contacts, calendars, notes) come to a
// few hundred MiB at the very most; the bounds below lie far above that and
// far below what fills a disk, so only a misbehaving phone meets them.
// The archive as received.
constexpr qint64 kMaxFileRelayArchiveBytes = qint64(4) << 30;
// All files unpacked from one archive.
constexpr qint64 kMaxFileRelayUnpackedBytes = qint64(8) << 30;
// Unpacked bytes per archive byte. Databases gzip to between a half and a
// tenth of their size, and sparse ones rarely past a fiftieth; gzip itself
// reaches a thousandth on zeros, which only a crafted archive sends.
constexpr qint64 kMaxFileRelayExpansionRatio = 100;
// Unpacked bytes allowed whatever the ratio says, for a small archive of a
// nearly empty database.
constexpr qint64 kMinFileRelayUnpackedAllowance = qint64(256) << 20;

// The bounds one fetch works under; tests set small ones.
struct FileRelayLimits
{
    qint64 maxArchiveBytes = kMaxFileRelayArchiveBytes;
    qint64 maxUnpackedBytes = kMaxFileRelayUnpackedBytes;
    qint64 maxExpansionRatio = kMaxFileRelayExpansionRatio;
    qint64 minUnpackedAllowance = kMinFileRelayUnpackedAllowance;

    // What an archive of `archiveBytes` may unpack to.
    qint64 unpackedAllowance(qint64 archiveBytes) const;
};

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
// one readable entry, unpacks to more than the limits allow, or a file cannot
// be created (for the disk or the rights) or written; throws the integer -1
// when cancelled. Either way the files and folders this run wrote are removed
// again. A damaged entry after complete ones ends the walk without an error.
// A name longer than a file system takes is shortened (fitFileName); the
// missing folders of a file are made; an entry that cannot be made for its
// name or place (a path past kMaxPathBytes, a file where its folder goes) is
// skipped and logged.
int extractFileRelayArchive(const QString &archivePath, const QString &folder, const FileRelayProgress &progress,
                            const FileRelayLimits &limits = FileRelayLimits());

// An entry name as it is written: a leading "./" and every character that a
// Windows file name cannot hold except the separators (: * ? " < > |) removed.
QString cleanFileRelayEntryName(const QString &name);
