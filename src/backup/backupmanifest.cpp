/*
 * Reads one backup folder. loadInfo takes the device fields and keybag bytes from Manifest.plist.
 * load settles any interrupted merge through MergeJournal, then builds a tree of BackupFileNode
 * from the records of Manifest.mbdb, and unlock fills the keybag's class keys from a password.
 * extractFile copies one node's stored file out, decrypting it block by block through a
 * FileDecryptor when a file key unwraps. CachedBackupFiles keeps, beside a cache copy, the digests
 * of the sms.db and Manifest.mbdb it was made from, as a two-line text file.
 */
#include "backupmanifest.h"

#include "datafolder.h"
#include "filesync.h"
#include "mergejournal.h"
#include "plistnode.h"
#include "safepath.h"
#include "savefile.h"
#include "specialfolders.h"
#include "stablesort.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QtEndian>

#include <mbedtls/platform_util.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// extractFile's read size: a multiple of the AES block, so every read but the last hands CBC whole
// blocks.
constexpr int kReadBlockBytes = 8192;
constexpr int kAesBlockBytes = 16;
const QString kAppDomainPrefix = QStringLiteral("AppDomain-");
const QString kApplicationsName = QStringLiteral("Applications");

[[noreturn]] void throwFileError(const QFile &file)
{
    throw std::runtime_error(writeFailureText(file).toUtf8().toStdString());
}

// Owns an AES context and a file key; both are wiped when it goes.
class FileDecryptor
{
public:
    explicit FileDecryptor(QByteArray key) : m_key(std::move(key))
    {
        mbedtls_aes_init(&m_aes);
        aesSetDecryptKey(&m_aes, m_key);
        // Each file's CBC chain starts from an all-zero IV.
        memset(m_iv, 0, sizeof m_iv);
    }
    ~FileDecryptor()
    {
        mbedtls_aes_free(&m_aes);
        wipeBytes(m_key);
        mbedtls_platform_zeroize(m_iv, sizeof m_iv);
    }
    // Not copyable: the object owns the context and the key, which the destructor frees and wipes
    // once.
    FileDecryptor(const FileDecryptor &) = delete;
    FileDecryptor &operator=(const FileDecryptor &) = delete;

    // aesCbcDecrypt moves m_iv on, so successive calls continue one CBC chain across the separate
    // reads of a file.
    QByteArray decrypt(const QByteArray &cipher) { return aesCbcDecrypt(&m_aes, cipher.constData(), cipher.size(), m_iv); }

private:
    mbedtls_aes_context m_aes;
    QByteArray m_key;
    unsigned char m_iv[16];
};

void writeAll(QFile &destination, const char *data, qint64 length)
{
    // A length of zero or less writes nothing; a short write throws with the file's failure text.
    if (length > 0 && destination.write(data, length) != length)
        throwFileError(destination);
}

// The plain bytes of the last block(s): valid PKCS#7 padding (1 to 16 bytes,
// each equal to the count) is dropped. Without it, the recorded size cuts
// the tail only when it lies inside it; recorded sizes of real backups may be
// too small or too large, and neither may cut the file.
int plainTailLength(const QByteArray &tail, qint64 writtenBefore, quint64 recordedSize)
{
    // Padding is tried first. A tail ending in four bytes of 0x04 gives 12. A last byte of 0 or
    // above 16, or any differing byte in the run, means no padding.
    if (!tail.isEmpty()) {
        const int pad = uchar(tail.at(tail.size() - 1));
        bool padded = pad >= 1 && pad <= kAesBlockBytes && pad <= tail.size();
        for (int i = tail.size() - pad; padded && i < tail.size(); ++i)
            padded = uchar(tail.at(i)) == pad;
        if (padded)
            return tail.size() - pad;
    }
    // For example, with 8176 bytes written before and a 16-byte tail, a recorded size of 8180
    // keeps 4 bytes, while 9000 or 100 keeps all 16.
    const qint64 tailStart = writtenBefore;
    if (recordedSize >= quint64(tailStart) && recordedSize < quint64(tailStart + tail.size()))
        return int(qint64(recordedSize) - tailStart);
    return tail.size();
}

void setFileTimes(const QString &path, quint32 unixSeconds)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return; // the times are a courtesy; the copy itself is complete
    // The record's mtime, read as seconds since 1970 UTC, becomes both the modification and the
    // access time.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC);
    file.setFileTime(time, QFileDevice::FileModificationTime);
    file.setFileTime(time, QFileDevice::FileAccessTime);
}

} // namespace

// Only links to the parent. The caller appends the node to the parent's children, and that list is
// what makes the parent delete it.
BackupFileNode::BackupFileNode(BackupFileNode *parent, const MbdbRecord &record, const QString &name)
    : name(name), record(record), parent(parent)
{
}

BackupFileNode::~BackupFileNode()
{
    // Each child's destructor deletes its own children in turn, so the whole subtree goes.
    qDeleteAll(children);
}

// The root has no parent, an empty record and an empty name; records without a parent node hang
// under it.
BackupManifest::BackupManifest(const QString &backupDir, QObject *parent)
    : QObject(parent), backupDir(backupDir), root(nullptr, MbdbRecord(), QString())
{
}

BackupManifest::~BackupManifest() = default;

QDir BackupManifest::defaultBackupRoot()
{
    return QDir(QDir(os::roamingAppDataFolder()).absoluteFilePath("Apple Computer/MobileSync/Backup"));
}

bool BackupManifest::isManifestDbBackup(const QDir &folder)
{
    return folder.exists(QStringLiteral("Manifest.db")) && !folder.exists(QStringLiteral("Manifest.mbdb"));
}

QString BackupManifest::cacheKey() const
{
    return md5Hex(backupDir.absolutePath());
}

void BackupManifest::loadInfo()
{
    const QString path = backupDir.absoluteFilePath("Manifest.plist");
    if (!QFileInfo::exists(path))
        throw std::runtime_error(QString("Cannot find %1").arg(path).toUtf8().toStdString());
    // Opened without waiting or following a link: a pipe of that name would
    // hold the window, a link to a device would be read without end.
    QByteArray bytes;
    QString error;
    if (!readRegularFile(path, kMaxManifestPlistBytes, &bytes, &error))
        throw std::runtime_error(QString("%1: %2").arg(path, error).toUtf8().toStdString());
    const PlistNode plist = PlistNode::fromBytes(bytes);

    const PlistNode lockdown = plist.dictItem("Lockdown");
    info.udid = lockdown.dictItem("UniqueDeviceID").toString();
    info.deviceName = lockdown.dictItem("DeviceName").toString();
    info.productType = lockdown.dictItem("ProductType").toString();
    info.productVersion = lockdown.dictItem("ProductVersion").toString();
    info.serialNumber = lockdown.dictItem("SerialNumber").toString();
    info.date = plist.dictItem("Date").toDateTime();
    info.isEncrypted = plist.dictItem("IsEncrypted").toBool();
    info.backupKeyBag = plist.dictItem("BackupKeyBag").toByteArray();

    // An empty id would be "contained" in every name.
    const QString folderName = backupDir.dirName();
    // With folder "A1B2-x", id "A1B2" and device "Phone", the name is "Phone-x". A folder without
    // the id, say "old", gives "Phone-old".
    if (!info.udid.isEmpty() && folderName.contains(info.udid, Qt::CaseSensitive))
        displayName = QString(folderName).replace(info.udid, info.deviceName, Qt::CaseSensitive);
    else
        displayName = QString("%1-%2").arg(info.deviceName, folderName);
}

void BackupManifest::load(Purpose purpose)
{
    // Loads once: a tree that already has children is kept, so a second call neither re-runs the
    // recovery nor re-reads Manifest.mbdb.
    if (!root.children.isEmpty())
        return;
    if (isManifestDbBackup(backupDir)) {
        throw std::runtime_error(QStringLiteral("%1 is a backup of iOS 10 or later (Manifest.db). This version reads "
                                                "only backups with Manifest.mbdb, made by iOS 9 and before.")
                                     .arg(QDir::toNativeSeparators(backupDir.absolutePath()).toHtmlEscaped())
                                     .toStdString());
    }
    // A restore merge into this folder that was interrupted is finished or
    // undone first, so that Manifest.mbdb and the files agree. A record that
    // cannot be acted on is named rather than passed over: the files may
    // disagree.
    m_journalNote.clear();
    const MergeJournal::Recovery recovery = MergeJournal::recover(backupDir);
    switch (recovery.outcome) {
    case MergeJournal::Recovery::None:
    case MergeJournal::Recovery::Completed:
        break;
    case MergeJournal::Recovery::Busy:
        throw std::runtime_error(recovery.text.toUtf8().toStdString());
    case MergeJournal::Recovery::LeftAlone:
    case MergeJournal::Recovery::Failed:
        // Reading changes nothing, and the messages are what the user came
        // for; a write would bury the record under a new one.
        if (purpose == Purpose::Write) {
            throw std::runtime_error(QString("%1 Move the record out of the folder before writing into this backup.")
                                         .arg(recovery.text)
                                         .toUtf8()
                                         .toStdString());
        }
        m_journalNote = QString("%1 The backup is read as it stands.").arg(recovery.text);
        break;
    }
    // The map's records are sorted stably with mbdbRecordLessThan, so records that compare equal
    // keep the map's order; manifestDigest is taken from the same file.
    QList<MbdbRecord> records = readMbdb(backupDir.absoluteFilePath("Manifest.mbdb")).values();
    m_manifestDigest = MergeJournal::digestOf(backupDir.absoluteFilePath("Manifest.mbdb")).text();
    stableSort(records, mbdbRecordLessThan);

    m_skippedUnsafeRecords = 0;
    // Maps each tree path to its node; a record whose parent path has no node yet is hung under
    // root.
    QMap<QString, BackupFileNode *> nodes;
    for (const MbdbRecord &record : qAsConst(records)) {
        const QString domain = record.domain.toString();
        const QString path = record.path.toString();
        QString treePath = path;
        // For example, domain "AppDomain-abc" with path "Documents/a" becomes
        // "Applications/abc/Documents/a". Other domains keep their bare path, so they share one
        // tree.
        if (domain.startsWith(kAppDomainPrefix, Qt::CaseSensitive)) {
            if (!nodes.contains(kApplicationsName)) {
                auto *applications = new BackupFileNode(&root, MbdbRecord(), kApplicationsName);
                root.children.append(applications);
                nodes.insert(kApplicationsName, applications);
            }
            treePath = kApplicationsName + '/' + domain.mid(kAppDomainPrefix.size());
            if (!path.isEmpty())
                treePath += '/' + path;
        }
        // "Library/SMS/sms.db" splits into name "sms.db" and parent "Library/SMS"; a path without
        // a slash has the root as parent.
        const int cut = treePath.lastIndexOf('/');
        const QString name = cut < 0 ? treePath : treePath.mid(cut + 1);
        const QString parentPath = cut < 0 ? QString() : treePath.left(cut);
        if (name.isEmpty())
            continue; // a domain's own top folder
        // A tree path may become a path on disk (the cache copies the tree).
        if (!isSafeBackupPath(treePath)) {
            ++m_skippedUnsafeRecords;
            continue;
        }
        // The first record of a tree path wins. A later one with the same path is left out,
        // whether from another domain or a path named "Applications".
        if (nodes.contains(treePath))
            continue;
        BackupFileNode *parent = nodes.value(parentPath, &root);
        auto *node = new BackupFileNode(parent, record, name);
        parent->children.append(node);
        nodes.insert(treePath, node);
    }
    if (m_skippedUnsafeRecords > 0)
        qWarning("BackupManifest::load, %d records with unsafe paths left out of the tree.", m_skippedUnsafeRecords);
}

bool BackupManifest::unlock(const QString &password)
{
    // Each call starts from a fresh parse of the stored keybag bytes, so keys from an earlier
    // attempt do not carry over. The UTF-8 copy of the password is overwritten once used.
    keyBag = parseKeyBag(info.backupKeyBag);
    QByteArray bytes = password.toUtf8();
    const bool unlocked = unlockKeyBag(bytes, &keyBag);
    wipeBytes(bytes);
    return unlocked;
}

void BackupManifest::extractFile(const BackupFileNode *node, const QString &destinationPath, void *userData,
                                 ExtractProgressCallback callback) const
{
    const MbdbRecord &record = node->record;
    const QString fileId = record.fileId();
    QFile source;
    QString openError;
    if (!openRegularFile(source, backupDir.absoluteFilePath(fileId), &openError))
        throw std::runtime_error(QString("%1: %2").arg(source.fileName(), openError).toUtf8().toStdString());
    QFile destination(destinationPath);
    if (!destination.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throwFileError(destination);

    const qint64 total = source.size();
    QByteArray fileKey;
    // The stored key's first 4 bytes are dropped before the unwrap, which wants 40. An unencrypted
    // backup, a missing class key or a key of another length leaves fileKey empty, and the file is
    // then copied as it is.
    if (info.isEncrypted)
        fileKey = unwrapFileKey(keyBag, qint8(record.protectionClass), record.encryptionKey.bytes.mid(4));
    std::unique_ptr<FileDecryptor> decryptor;
    if (!fileKey.isEmpty())
        decryptor.reset(new FileDecryptor(std::move(fileKey)));

    qint64 done = 0;
    qint64 written = 0;
    QByteArray tail; // the last decrypted block waits until the source ends
    while (!source.atEnd()) {
        const QByteArray block = source.read(kReadBlockBytes);
        if (block.isEmpty())
            throw std::runtime_error(QString("read %1 failed.").arg(fileId).toUtf8().toStdString());
        done += block.size();
        if (!decryptor) {
            writeAll(destination, block.constData(), block.size());
        } else {
            const QByteArray plain = decryptor->decrypt(block);
            if (plain.isEmpty())
                throw std::runtime_error(
                    QString("%1, POLARSSL_ERR_AES_INVALID_INPUT_LENGTH.").arg(fileId).toUtf8().toStdString());
            tail += plain;
            // tail held 16 bytes (0 at first) and plain is a non-empty multiple of 16, so exactly
            // one block is held back. After a first 8192-byte read, 8176 bytes are written and 16
            // wait.
            const int ready = tail.size() - kAesBlockBytes;
            writeAll(destination, tail.constData(), ready);
            written += ready;
            tail.remove(0, ready);
        }
        if (callback)
            callback(total, done, userData);
    }
    // Only the held-back last block is written here, cut by its padding or the recorded size.
    if (decryptor)
        writeAll(destination, tail.constData(), plainTailLength(tail, written, record.size));
    if (!destination.flush())
        throwFileError(destination);
    destination.close();
    setFileTimes(destinationPath, record.mtime);
}

QString CachedBackupFiles::path(const QDir &cacheDir)
{
    return cacheDir.absoluteFilePath(QStringLiteral("backup-files"));
}

bool CachedBackupFiles::read(const QDir &cacheDir)
{
    QByteArray text;
    QString error;
    // Read is capped at 4096 bytes. Digest::fromText only checks that each value parses; the
    // fields keep the raw text after the 7-byte "sms.db " and the 14-byte "Manifest.mbdb "
    // prefixes.
    if (!readRegularFile(path(cacheDir), 4096, &text, &error))
        return false;
    const QList<QByteArray> lines = text.split('\n');
    MergeJournal::Digest digest;
    if (lines.size() < 2 || !lines.at(0).startsWith("sms.db ") || !lines.at(1).startsWith("Manifest.mbdb ") ||
        !MergeJournal::Digest::fromText(lines.at(0).mid(7), &digest) ||
        !MergeJournal::Digest::fromText(lines.at(1).mid(14), &digest))
        return false;
    database = lines.at(0).mid(7);
    manifest = lines.at(1).mid(14);
    return true;
}

void CachedBackupFiles::write(const QDir &cacheDir) const
{
    // The two lines read() expects, each ending in a newline.
    const QByteArray text = "sms.db " + database + "\nManifest.mbdb " + manifest + '\n';
    SaveFileOptions durable;
    durable.durable = true;
    saveFileOrThrow(path(cacheDir), text, durable);
}
