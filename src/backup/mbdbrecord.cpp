#include "mbdbrecord.h"

#include "safepath.h"
#include "stablesort.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringList>
#include <QtEndian>

#include <stdexcept>

namespace {

// A read cut short at the end of data can leave the device's error string empty or generic; the
// message then names the reader instead, e.g. "readUInt32: unexpected end of data".
[[noreturn]] void throwDeviceError(const QIODevice &device, const char *what)
{
    QString reason = device.errorString();
    if (reason.isEmpty() || reason == QLatin1String("Unknown error"))
        reason = QString("%1: unexpected end of data").arg(QLatin1String(what));
    throw std::runtime_error(reason.toUtf8().toStdString());
}

// Reads exactly sizeof(T) bytes into a local buffer before converting them from big-endian; a
// shorter read throws, so no value is ever built from bytes that were not read.
template <typename T>
T readBigEndian(QIODevice &device, const char *what)
{
    uchar bytes[sizeof(T)];
    if (device.read(reinterpret_cast<char *>(bytes), qint64(sizeof(T))) != qint64(sizeof(T)))
        throwDeviceError(device, what);
    return qFromBigEndian<T>(bytes);
}

// Converts to big-endian in a local buffer and throws unless the device takes all sizeof(T) bytes.
template <typename T>
void writeBigEndian(QIODevice &device, T value, const char *what)
{
    uchar bytes[sizeof(T)];
    qToBigEndian<T>(value, bytes);
    if (device.write(reinterpret_cast<const char *>(bytes), qint64(sizeof(T))) != qint64(sizeof(T)))
        throwDeviceError(device, what);
}

// An invalid time gives 0; any other is clamped to 0..0xFFFFFFFE, so a time before 1970 also gives
// 0 and the result never reaches 0xFFFFFFFF.
quint32 toUnixSeconds(const QDateTime &time)
{
    if (!time.isValid())
        return 0;
    return quint32(qBound<qint64>(0, time.toSecsSinceEpoch(), 0xFFFFFFFE));
}

MbdbRecord readRecord(QIODevice &device)
{
    // Five strings, mode (2), inode (4 + 4), uid, gid, mtime, atime, ctime
    // (4 each), size (8), protection class (1), property count (1), then the
    // properties as name and value strings.
    MbdbRecord record;
    record.domain = readMbdbString(device);
    record.path = readMbdbString(device);
    record.linkTarget = readMbdbString(device);
    record.dataHash = readMbdbString(device);
    record.encryptionKey = readMbdbString(device);
    record.mode = readUInt16(device);
    record.inodeHigh = readUInt32(device);
    record.inodeLow = readUInt32(device);
    record.uid = readUInt32(device);
    record.gid = readUInt32(device);
    record.mtime = readUInt32(device);
    record.atime = readUInt32(device);
    record.ctime = readUInt32(device);
    record.size = readUInt64(device);
    record.protectionClass = readUInt8(device);
    // The count is a single byte, so a record holds at most 255 properties and this loop is
    // bounded.
    const int propertyCount = readUInt8(device);
    for (int i = 0; i < propertyCount; ++i) {
        MbdbProperty property;
        property.name = readMbdbString(device);
        property.value = readMbdbString(device);
        record.properties.append(property);
    }
    return record;
}

void writeRecord(QIODevice &device, const MbdbRecord &record)
{
    // The count is written as one byte: 256 would wrap to 0, and the property strings after it
    // would then be read back as the start of a next record.
    if (record.properties.size() > 255)
        throw std::runtime_error("writeMbdb, a record has more than 255 properties.");
    writeMbdbString(device, record.domain);
    writeMbdbString(device, record.path);
    writeMbdbString(device, record.linkTarget);
    writeMbdbString(device, record.dataHash);
    writeMbdbString(device, record.encryptionKey);
    writeUInt16(device, record.mode);
    writeUInt32(device, record.inodeHigh);
    writeUInt32(device, record.inodeLow);
    writeUInt32(device, record.uid);
    writeUInt32(device, record.gid);
    writeUInt32(device, record.mtime);
    writeUInt32(device, record.atime);
    writeUInt32(device, record.ctime);
    writeUInt64(device, record.size);
    writeUInt8(device, record.protectionClass);
    writeUInt8(device, quint8(record.properties.size()));
    for (const MbdbProperty &property : record.properties) {
        writeMbdbString(device, property.name);
        writeMbdbString(device, property.value);
    }
}

// Goes through set, so text above kMaxBytes UTF-8 bytes throws instead of wrapping the 16-bit
// length.
MbdbString utf8String(const QString &text)
{
    MbdbString result;
    result.set(text.toUtf8());
    return result;
}

} // namespace

QString MbdbString::toString() const
{
    if (!isValid())
        return QString();
    // Bytes after the first zero byte are dropped: "abc\0def" gives "abc".
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

void MbdbString::set(const QByteArray &value)
{
    if (value.size() > kMaxBytes)
        throw std::runtime_error(
            QString("MbdbString::set, string too long: %1 bytes, at most %2.").arg(value.size()).arg(kMaxBytes)
                .toUtf8().toStdString());
    // An empty value gets length 0, which isValid treats as empty, not as null.
    bytes = value;
    length = quint16(value.size());
}

QString MbdbRecord::fileId() const
{
    return backupFileId(domain.toString(), path.toString());
}

bool MbdbRecord::isFolder() const
{
    // A record with a nonzero size is a file whatever its mode, and a size-0 record with a link
    // target is not a folder.
    return size == 0 && linkTarget.toString().isEmpty();
}

quint8 readUInt8(QIODevice &device)
{
    return readBigEndian<quint8>(device, "readUInt8");
}

quint16 readUInt16(QIODevice &device)
{
    return readBigEndian<quint16>(device, "readUInt16");
}

quint32 readUInt32(QIODevice &device)
{
    return readBigEndian<quint32>(device, "readUInt32");
}

quint64 readUInt64(QIODevice &device)
{
    return readBigEndian<quint64>(device, "readUInt64");
}

MbdbString readMbdbString(QIODevice &device)
{
    MbdbString result;
    result.length = readUInt16(device);
    // A null (0xFFFF) or empty (0) length reads no bytes and leaves bytes empty.
    if (result.isValid()) {
        // A string is at most 65534 bytes, so this allocation is bounded.
        result.bytes = device.read(result.length);
        // device.read returns fewer bytes at the end of data instead of failing; a short result
        // throws here.
        if (result.bytes.size() != result.length)
            throwDeviceError(device, "readMbdbString");
    }
    return result;
}

void writeUInt8(QIODevice &device, quint8 value)
{
    writeBigEndian<quint8>(device, value, "writeUInt8");
}

void writeUInt16(QIODevice &device, quint16 value)
{
    writeBigEndian<quint16>(device, value, "writeUInt16");
}

void writeUInt32(QIODevice &device, quint32 value)
{
    writeBigEndian<quint32>(device, value, "writeUInt32");
}

void writeUInt64(QIODevice &device, quint64 value)
{
    writeBigEndian<quint64>(device, value, "writeUInt64");
}

void writeMbdbString(QIODevice &device, const MbdbString &value)
{
    writeUInt16(device, value.length);
    // Null and empty strings are only their length field.
    if (!value.isValid())
        return;
    // bytes must hold exactly length bytes, or this throws after the length field has already been
    // written.
    if (value.bytes.size() != value.length || device.write(value.bytes) != value.length)
        throwDeviceError(device, "writeMbdbString");
}

QString backupFileId(const QString &domain, const QString &path)
{
    // E.g. domain "HomeDomain" and path "Library/SMS/sms.db" hash the UTF-8 of
    // "HomeDomain-Library/SMS/sms.db"; toHex gives 40 lower-case digits.
    const QByteArray text = (domain + '-' + path).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

bool isSafeBackupPath(const QString &path)
{
    if (path.contains('\\'))
        return false;
    const QStringList parts = path.split('/');
    for (const QString &part : parts) {
        // "a//b" yields an empty part, a leading "/" an empty first part, and an empty path one
        // empty part, so all three are refused.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool mbdbRecordLessThan(const MbdbRecord &a, const MbdbRecord &b)
{
    const int byDomain = QString::compare(a.domain.toString(), b.domain.toString(), Qt::CaseSensitive);
    if (byDomain != 0)
        return byDomain < 0;
    return QString::compare(a.path.toString(), b.path.toString(), Qt::CaseSensitive) <= 0;
}

QByteArray sha1OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // addData reads the open file in blocks; a read error gives an empty result, like a failed
    // open.
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}

MbdbManifest readMbdb(const QString &path)
{
    QFile file;
    QString error;
    if (!openRegularFile(file, path, &error))
        throw std::runtime_error(QString("%1: %2").arg(path, error).toUtf8().toStdString());
    // Checked on the opened file before any byte is read, so an oversized list costs no parsing.
    if (file.size() > kMaxManifestMbdbBytes)
        throw std::runtime_error(
            QString("%1: larger than %2 bytes").arg(path).arg(kMaxManifestMbdbBytes).toUtf8().toStdString());
    return readMbdb(file);
}

MbdbManifest readMbdb(QIODevice &device)
{
    MbdbManifest records;
    // "mbdb" 05 00; not compared, as files with another header are read alike.
    if (device.read(6).size() < 6)
        return records;
    while (!device.atEnd()) {
        const MbdbRecord record = readRecord(device);
        // A later record with the same id replaces the earlier one.
        records.insert(record.fileId(), record);
    }
    return records;
}

void writeMbdb(QList<MbdbRecord> *records, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(file.errorString().toUtf8().toStdString());
    writeMbdb(records, file);
    if (!file.flush())
        throw std::runtime_error(file.errorString().toUtf8().toStdString());
    file.close();
}

void writeMbdb(QList<MbdbRecord> *records, QIODevice &device)
{
    // Exactly six bytes: "mbdb", then 5 and 0; the array has no terminating zero, so sizeof is 6.
    static const char header[] = {'m', 'b', 'd', 'b', 5, 0};
    if (device.write(header, sizeof header) != qint64(sizeof header))
        throwDeviceError(device, "writeMbdb");
    // Sorts the caller's list in place, so the caller sees the written order afterwards.
    stableSort(*records, mbdbRecordLessThan);
    for (const MbdbRecord &record : *records)
        writeRecord(device, record);
}

quint32 fileCreationSeconds(const QString &path)
{
    const QFileInfo info(path);
    // Birth time is not kept on every file system; the metadata change time and then the
    // modification time stand in for it.
    QDateTime created = info.birthTime();
    if (!created.isValid())
        created = info.metadataChangeTime();
    if (!created.isValid())
        created = info.lastModified();
    return toUnixSeconds(created);
}

qint64 lastInodeNumber(const MbdbManifest &records)
{
    qint64 last = 0;
    for (const MbdbRecord &record : records)
        last = qMax<qint64>(last, qint32(record.inodeLow));
    return last;
}

void putBackupFile(MbdbManifest *records, const QString &localFile, const QString &domain,
                   const QString &relativePath, qint64 *lastInode, const QByteArray &knownSha1)
{
    // Each new record takes ++next, so numbering continues from the caller's last number, or else
    // from a scan of the whole list.
    qint64 next = lastInode ? *lastInode : lastInodeNumber(*records);

    const QFileInfo info(localFile);
    const quint32 modified = toUnixSeconds(info.lastModified());
    const quint32 created = fileCreationSeconds(localFile);

    // Parent folders, deepest first, up to the first one the list holds.
    QString parent = relativePath;
    // For "Library/SMS/sms.db" this visits "Library/SMS", then "Library"; cut > 0 stops before an
    // empty name when the path starts with "/".
    for (int cut = parent.lastIndexOf('/'); cut > 0; cut = parent.lastIndexOf('/')) {
        parent.truncate(cut);
        const QString id = backupFileId(domain, parent);
        if (records->contains(id))
            break;
        MbdbRecord folder;
        folder.domain = utf8String(domain);
        folder.path = utf8String(parent);
        // Folder type bits 0x4000 with permissions 0700 (0x1C0).
        folder.mode = 0x41C0;
        folder.inodeLow = quint32(++next);
        folder.uid = 501;
        folder.gid = 501;
        folder.mtime = modified;
        folder.atime = modified;
        folder.ctime = created;
        folder.protectionClass = 4;
        records->insert(id, folder);
    }

    const QString id = backupFileId(domain, relativePath);
    // An existing record keeps its mode, inode and ids; only its hash, size and times are set
    // below.
    if (!records->contains(id)) {
        MbdbRecord file;
        file.domain = utf8String(domain);
        file.path = utf8String(relativePath);
        // Regular-file type bits 0x8000 with permissions 0644 (0x1A4).
        file.mode = 0x81A4;
        file.inodeLow = quint32(++next);
        file.uid = 501;
        file.gid = 501;
        file.protectionClass = 4;
        records->insert(id, file);
    }
    if (lastInode)
        *lastInode = next;
    MbdbRecord &file = (*records)[id];
    // knownSha1 is used only when it is exactly 20 bytes; otherwise the file is read, and an
    // unreadable file leaves an empty hash of length 0.
    const QByteArray digest = knownSha1.size() == 20 ? knownSha1 : sha1OfFile(localFile);
    file.dataHash.bytes = digest;
    file.dataHash.length = quint16(digest.size());
    // QFileInfo gives a negative or zero size for a missing file; it is stored as 0.
    file.size = quint64(qMax<qint64>(0, info.size()));
    file.mtime = modified;
    file.atime = modified;
    file.ctime = created;
}
