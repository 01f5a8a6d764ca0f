/*
 * Backs up a simulated phone's files below its mobile folder into a backup folder through
 * BackupWriter, and restores such a backup onto the phone. backupPhone lists the tree, files media
 * paths under MediaDomain and the rest under HomeDomain, folds each database's write-ahead log
 * into a copy before storing it, and leaves out the -wal and -shm files. restorePhone reads
 * Manifest.plist and Manifest.mbdb and checks every record's path and stored file before writing
 * anything. It then builds the new tree in a staging folder beside the mobile folder and swaps it
 * in by renames. Both first wait the phone's set duration and fail with its set failure text when
 * it has one.
 */
#include "phonebackup.h"

#include "backupwriter.h"
#include "datafolder.h"
#include "mbdbrecord.h"
#include "safepath.h"
#include "stablesort.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <stdexcept>

namespace {

// The two domains records are written under; a restore takes records of these two only.
const char kHomeDomain[] = "HomeDomain";
const char kMediaDomain[] = "MediaDomain";

std::runtime_error failure(const QString &text)
{
    return std::runtime_error(text.toStdString());
}

// Regular files only: a pipe would block the open until a writer came.
QByteArray readFile(const QString &path)
{
    QFile file;
    QString error;
    if (!openRegularFile(file, path, &error))
        throw failure(QStringLiteral("cannot read a file of the phone."));
    return file.readAll();
}

bool isMediaPath(const QString &relative)
{
    // For example "Media" and "Media/DCIM" match, but "MediaX" does not, since the prefix must be
    // followed by '/'.
    for (const char *top : {"Media", "Library/SMS/Attachments"}) {
        const QString prefix = QString::fromLatin1(top);
        if (relative == prefix || relative.startsWith(prefix + '/'))
            return true;
    }
    return false;
}

// True for the "-wal" or "-shm" file of a database listed beside it: the
// backup holds the database checkpointed instead.
bool isDatabaseCompanion(const QString &relative, const QStringList &files)
{
    // For example "Library/SMS/sms.db-wal" is a companion when "Library/SMS/sms.db" is listed; an
    // "x-wal" without "x" is stored as an ordinary file.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (relative.endsWith(suffix) && files.contains(relative.left(relative.size() - suffix.size())))
            return true;
    }
    return false;
}

// The database as a backup holds it: a copy with its write-ahead log
// checkpointed into it, made in `scratch`.
QByteArray checkpointedDatabase(const QString &path, const QString &scratch)
{
    // The scratch folder is inside the backup folder, and QTemporaryDir removes it when this
    // returns or throws; only the copy is changed, never the phone's file.
    QTemporaryDir dir(scratch + QStringLiteral("/.checkpoint-XXXXXX"));
    if (!dir.isValid())
        throw failure(QStringLiteral("cannot make a scratch folder."));
    const QString copy = dir.filePath(QStringLiteral("db"));
    // The log must sit beside the copy under the copy's name plus "-wal", or SQLite would not find
    // it.
    if (!QFile::copy(path, copy) || !QFile::copy(path + "-wal", copy + "-wal"))
        throw failure(QStringLiteral("cannot copy a database of the phone."));
    sqlite3 *db = nullptr;
    int result = sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The connection learns of the log only when it first reads.
    if (result == SQLITE_OK)
        result = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_close(db);
    if (result != SQLITE_OK)
        throw failure(QStringLiteral("cannot checkpoint a database of the phone (%1).").arg(result));
    return readFile(copy);
}

// The phone's folders and files below "var/mobile", relative, in name order;
// links are left out.
void listTree(const QString &root, QStringList *folders, QStringList *files)
{
    // Without FollowSymlinks the iterator does not descend into linked folders, and Hidden lists
    // dot files too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Strips the root and its slash: with root "/p/var/mobile", "/p/var/mobile/Library/SMS"
        // becomes "Library/SMS".
        const QString relative = path.mid(root.size() + 1);
        if (info.isSymLink())
            continue;
        if (info.isDir())
            folders->append(relative);
        else if (info.isFile())
            files->append(relative);
    }
    // Sorting puts each folder before its subfolders, since "Library" sorts before "Library/SMS",
    // and keeps the order the same between runs.
    folders->sort();
    files->sort();
}

// The folder a restore builds the new tree in; removed again unless it took
// the tree's place.
class StagingFolder
{
public:
    explicit StagingFolder(const QString &path) : m_path(path)
    {
        removeDirRecursively(m_path);
        if (!QDir().mkpath(m_path))
            throw failure(QStringLiteral("cannot make the restore folder."));
    }
    ~StagingFolder() { removeDirRecursively(m_path); }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

private:
    QString m_path;
};

void sleepFor(int ms)
{
    // Small steps, so that a runner's kill ends the tool at once.
    QDeadlineTimer deadline(ms);
    // For example 120 ms sleeps 50, 50, then 20 ms; qMax keeps each step at least 1 ms, and 0 ms
    // does not sleep at all.
    while (!deadline.hasExpired())
        QThread::msleep(quint64(qMin<qint64>(50, qMax<qint64>(1, deadline.remainingTime()))));
}

} // namespace

void backupPhone(const SimulatedPhone &phone, const QString &deviceDir)
{
    QDir().mkpath(deviceDir);
    // Removed before the wait and the checks, so a backup that fails afterwards leaves no
    // Status.plist.
    QFile::remove(QDir(deviceDir).filePath(QStringLiteral("Status.plist")));
    sleepFor(phone.durationMs);
    if (!phone.backupFailure.isEmpty())
        throw failure(phone.backupFailure);
    if (!QFileInfo(phone.mobileFolder).isDir())
        throw failure(QStringLiteral("the phone has no files."));

    QStringList folders;
    QStringList files;
    listTree(phone.mobileFolder, &folders, &files);

    BackupWriter writer(deviceDir);
    writer.setDevice(phone.uniqueDeviceID, phone.deviceName, phone.productType, phone.productVersion,
                     phone.serialNumber);
    writer.setDate(QDateTime::currentDateTimeUtc());
    if (!phone.backupPassword.isEmpty())
        writer.setEncrypted(phone.backupPassword.toUtf8());

    // The domain roots go in first, with an empty relative path.
    writer.addFolder(kHomeDomain, QString());
    writer.addFolder(kMediaDomain, QString());
    bool hasMedia = false;
    for (const QString &folder : folders) {
        const bool media = isMediaPath(folder);
        hasMedia = hasMedia || media;
        writer.addFolder(media ? kMediaDomain : kHomeDomain, folder);
    }
    // A media file's folders above its top folder are in MediaDomain too.
    if (hasMedia) {
        // For example, with "Library/SMS/Attachments" present, "Library" and "Library/SMS" are
        // listed in HomeDomain by the loop above and again in MediaDomain here.
        for (const QString &folder : {QStringLiteral("Library"), QStringLiteral("Library/SMS")}) {
            if (folders.contains(folder))
                writer.addFolder(kMediaDomain, folder);
        }
    }
    for (const QString &relative : files) {
        if (isDatabaseCompanion(relative, files))
            continue;
        const QString path = QDir(phone.mobileFolder).filePath(relative);
        const QByteArray content =
            files.contains(relative + "-wal") ? checkpointedDatabase(path, deviceDir) : readFile(path);
        BackupWriter::Entry &entry =
            writer.addFile(isMediaPath(relative) ? kMediaDomain : kHomeDomain, relative, content);
        entry.mtime = quint32(QFileInfo(path).lastModified().toSecsSinceEpoch());
    }
    writer.write();
}

void restorePhone(const QString &deviceDir, const SimulatedPhone &phone)
{
    sleepFor(phone.durationMs);
    if (!phone.restoreFailure.isEmpty())
        throw failure(phone.restoreFailure);
    const QDir backup(deviceDir);
    QFile manifestFile;
    QString error;
    if (!openRegularFile(manifestFile, backup.filePath(QStringLiteral("Manifest.plist")), &error))
        throw failure(QStringLiteral("no backup to restore."));
    const PlistNode manifest = PlistNode::fromBytes(manifestFile.readAll());
    if (!manifest.isDict())
        throw failure(QStringLiteral("the backup's Manifest.plist does not parse."));
    if (manifest.dictItem("IsEncrypted").toBool())
        throw failure(QStringLiteral("an encrypted backup cannot be restored here."));
    const MbdbManifest records = readMbdb(backup.filePath(QStringLiteral("Manifest.mbdb")));

    // Everything is checked before anything is written; paths are checked
    // against the staging folder the files go to first.
    const QString var = QFileInfo(phone.mobileFolder).absolutePath();
    // Beside the mobile folder in the same parent, so the final renames only move folders within
    // one directory.
    const QString staging = QDir(var).filePath(QStringLiteral(".mobile-restore"));
    QStringList folders;
    QList<QPair<QString, const MbdbRecord *>> files;
    for (const MbdbRecord &record : records) {
        const QString domain = record.domain.toString();
        const QString path = record.path.toString();
        // Skips records of other domains and the domain roots, whose path is empty.
        if ((domain != kHomeDomain && domain != kMediaDomain) || path.isEmpty())
            continue;
        // Empty when the path leaves the staging folder, e.g. "../x"; one such record fails the
        // whole restore before anything is written.
        const QString target = containedPath(staging, path);
        if (target.isEmpty())
            throw failure(QStringLiteral("a path of the backup leaves its folder."));
        // The file-type bits of the mode: 0x4000 is a directory and 0x8000 a regular file; links
        // and other types are skipped.
        const quint16 type = record.mode & 0xF000;
        if (type == 0x4000) {
            folders.append(target);
        } else if (type == 0x8000) {
            const QString stored = backup.filePath(record.fileId());
            // A pipe of an empty file's name would block the digest's read.
            if (!isRegularFile(stored) || QFileInfo(stored).size() != qint64(record.size)
                || sha1OfFile(stored) != record.dataHash.bytes)
                throw failure(QStringLiteral("file %1 does not match its record.").arg(record.fileId()));
            // Points into records, which outlives files.
            files.append({target, &record});
        }
    }

    // Made only after every check has passed; a throw while copying removes the staging folder and
    // leaves the phone's tree untouched.
    StagingFolder guard(staging);
    for (const QString &folder : folders)
        QDir().mkpath(folder);
    for (const auto &file : files) {
        QDir().mkpath(QFileInfo(file.first).absolutePath());
        // QFile::copy does not overwrite, so a second record for the same path fails here.
        if (!QFile::copy(backup.filePath(file.second->fileId()), file.first))
            throw failure(QStringLiteral("cannot write a file to the phone."));
        QFile written(file.first);
        // When the file cannot be opened, the copy keeps its copy time; the failure is ignored.
        if (written.open(QIODevice::ReadWrite))
            written.setFileTime(QDateTime::fromSecsSinceEpoch(file.second->mtime, Qt::UTC),
                                QFileDevice::FileModificationTime);
    }

    const QString old = QDir(var).filePath(QStringLiteral(".mobile-old"));
    removeDirRecursively(old);
    // A phone without a mobile folder has nothing to set aside.
    if (QFileInfo::exists(phone.mobileFolder) && !QDir().rename(phone.mobileFolder, old))
        throw failure(QStringLiteral("cannot replace the phone's files."));
    if (!QDir().rename(staging, phone.mobileFolder)) {
        // Puts the old tree back; the result of this rename is ignored, since the failure is
        // thrown either way.
        QDir().rename(old, phone.mobileFolder);
        throw failure(QStringLiteral("cannot replace the phone's files."));
    }
    // The staging folder now is the mobile folder, so the guard finds nothing left to remove.
    removeDirRecursively(old);
}
