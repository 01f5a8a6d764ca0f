#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class QIODevice;

// A backup file list (Manifest.mbdb) in memory: its length-prefixed strings,
// its records, the readers and writers of its big-endian fields, and the
// helpers that name and digest the files of a backup folder.

// A length-prefixed string: 0xFFFF marks null, 0 empty, anything else the
// byte count. A default string is null.
struct MbdbString
{
    static constexpr quint16 kNullLength = 0xFFFF;
    static constexpr int kMaxBytes = 0xFFFE;

    quint16 length = kNullLength;
    QByteArray bytes;

    bool isValid() const { return length != 0 && length != kNullLength; }
    // UTF-8 up to the first zero byte; empty for null and empty strings.
    QString toString() const;
    // Throws std::runtime_error above kMaxBytes: the length would wrap or
    // become the null mark.
    void set(const QByteArray &value);
};

struct MbdbProperty
{
    MbdbString name;
    MbdbString value;
};

struct MbdbRecord
{
    MbdbString domain;
    MbdbString path;
    MbdbString linkTarget;
    MbdbString dataHash;
    MbdbString encryptionKey;
    quint16 mode = 0;
    quint32 inodeHigh = 0;
    quint32 inodeLow = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    quint32 mtime = 0;
    quint32 atime = 0;
    quint32 ctime = 0;
    quint64 size = 0;
    quint8 protectionClass = 0;
    QList<MbdbProperty> properties;

    QString fileId() const;
    // Size 0 and no link target; the mode is not consulted.
    bool isFolder() const;
};

using MbdbManifest = QHash<QString, MbdbRecord>;

// Field readers and writers; each throws std::runtime_error with the device's
// error string when the exact count of bytes is not read or written.
quint8 readUInt8(QIODevice &device);
quint16 readUInt16(QIODevice &device);
quint32 readUInt32(QIODevice &device);
quint64 readUInt64(QIODevice &device);
MbdbString readMbdbString(QIODevice &device);
void writeUInt8(QIODevice &device, quint8 value);
void writeUInt16(QIODevice &device, quint16 value);
void writeUInt32(QIODevice &device, quint32 value);
void writeUInt64(QIODevice &device, quint64 value);
void writeMbdbString(QIODevice &device, const MbdbString &value);

// Lower-case hexadecimal SHA-1 of "domain-path" in UTF-8: the file's name in
// the backup folder.
QString backupFileId(const QString &domain, const QString &path);
// False for a path that could climb out of a folder once it becomes a path
// on disk: an empty, "." or ".." component, or a backslash.
bool isSafeBackupPath(const QString &path);
// By domain, then by path (UTF-16 code units); equal paths answer true both
// ways, so sort only through stableSort.
bool mbdbRecordLessThan(const MbdbRecord &a, const MbdbRecord &b);
// The 20-byte SHA-1 of the file, read in blocks; empty when it cannot be read.
QByteArray sha1OfFile(const QString &path);

// The largest Manifest.mbdb read: a record takes about 200 bytes, so this is
// room for millions of files, and a file that claims more is refused before
// it is read.
constexpr qint64 kMaxManifestMbdbBytes = 1024LL * 1024 * 1024;

// The records of a whole file list, keyed by file id (a later duplicate
// replaces the earlier). The 6 header bytes are skipped unread; a shorter
// input is an empty list. A record cut anywhere throws std::runtime_error.
// The file is opened as openRegularFile does (no link, no pipe or device,
// no wait) and may hold at most kMaxManifestMbdbBytes.
MbdbManifest readMbdb(const QString &path);
MbdbManifest readMbdb(QIODevice &device);
// Sorts the caller's list in place and writes it; throws std::runtime_error.
void writeMbdb(QList<MbdbRecord> *records, const QString &path);
void writeMbdb(QList<MbdbRecord> *records, QIODevice &device);

// Adds or updates the records of a file placed into a backup folder (as
// `localFile`, under its file id) and of its missing parent folders.
// A caller adding many files keeps the last inode number given out in
// `lastInode` (start from lastInodeNumber()), and passes the SHA-1 of a file
// it has just written as `knownSha1`, so that neither the list nor the file
// is read again for each one.
void putBackupFile(MbdbManifest *records, const QString &localFile, const QString &domain,
                   const QString &relativePath, qint64 *lastInode = nullptr,
                   const QByteArray &knownSha1 = QByteArray());
// The highest inode number the list gives out.
qint64 lastInodeNumber(const MbdbManifest &records);

// Creation time of a file as Unix seconds: its birth time, else its metadata
// change time, else its modification time, else 0.
quint32 fileCreationSeconds(const QString &path);
