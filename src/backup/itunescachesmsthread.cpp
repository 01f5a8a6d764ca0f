#include "itunescachesmsthread.h"

#include "backupmanifest.h"
#include "datafolder.h"
#include "filelock.h"
#include "mergejournal.h"
#include "progressform.h"
#include "safepath.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include <sys/stat.h>

namespace {

constexpr int kCancelled = -1;

const BackupFileNode *childNamed(const BackupFileNode *node, const QString &name)
{
    for (const BackupFileNode *child : node->children) {
        if (child->name.compare(name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return nullptr;
}

// A stored file holds its record's size, or for an encrypted backup that
// size padded to the next whole block (1 to 16 bytes more). Records of size
// 0 are known to lie for regular files, so they are not judged.
void warnOnSizeMismatch(const BackupFileNode *node, qint64 storedBytes, bool encrypted)
{
    const quint64 recorded = node->record.size;
    if (recorded == 0)
        return;
    const quint64 actual = quint64(storedBytes);
    const bool fits = encrypted ? actual > recorded && actual <= recorded + 16 : actual == recorded;
    if (!fits)
        qWarning("ITunesCacheSMSThread::cacheFile, %s holds %lld bytes, its record says %llu.",
                 qUtf8Printable(node->name), static_cast<long long>(storedBytes),
                 static_cast<unsigned long long>(recorded));
}

[[noreturn]] void throwText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// The temporary name cacheFile copies to ("XXXXXX" made of letters and
// digits); a run that was killed leaves it behind.
const char kPartialPattern[] = ".cache-XXXXXX";

// Removes the temporaries of killed runs below the cache folder: regular
// files named exactly as cacheFile names them, found without following a
// link. Nothing else there is touched.
void removeLeftoverPartials(const QDir &cacheDir)
{
    static const QRegularExpression partial(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(QString::fromLatin1(kPartialPattern).remove(QStringLiteral("XXXXXX")))
        + QStringLiteral("[A-Za-z0-9]{6}")));
    QDirIterator it(cacheDir.absolutePath(), QStringList{QStringLiteral(".cache-*")},
                    QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (partial.match(it.fileName()).hasMatch() && isRegularFile(path) && !QFile::remove(path))
            qWarning("ITunesCacheSMSThread::run, cannot remove %s.", qUtf8Printable(path));
    }
}

bool isMessageDatabase(const BackupFileNode *node)
{
    const BackupFileNode *sms = node->parent;
    const BackupFileNode *library = sms ? sms->parent : nullptr;
    return node->name.compare(QLatin1String("sms.db"), Qt::CaseInsensitive) == 0 && sms
        && sms->name.compare(QLatin1String("SMS"), Qt::CaseInsensitive) == 0 && library
        && library->name.compare(QLatin1String("Library"), Qt::CaseInsensitive) == 0 && library->parent
        && !library->parent->parent;
}

} // namespace

ITunesCacheSMSThread::ITunesCacheSMSThread(BackupManifest *backup, QObject *progress, QObject *parent)
    : ITunesCacheSMSThread(backup, QDir(appDataDir().absoluteFilePath("itunes_cache/" + backup->cacheKey())),
                           progress, parent)
{
}

ITunesCacheSMSThread::ITunesCacheSMSThread(BackupManifest *backup, const QDir &cacheDir, QObject *progress,
                                           QObject *parent)
    : QThread(parent),
      m_backup(backup),
      m_progress(qobject_cast<ProgressForm *>(progress)),
      m_cacheDir(cacheDir),
      m_cacheDb(cacheDir.absoluteFilePath("manifest.db"))
{
    Q_ASSERT(m_progress);
}

ITunesCacheSMSThread::~ITunesCacheSMSThread() = default;

QString ITunesCacheSMSThread::storedMessageDatabase(const BackupManifest &backup)
{
    const BackupFileNode *library = childNamed(&backup.root, "Library");
    const BackupFileNode *sms = library ? childNamed(library, "SMS") : nullptr;
    const BackupFileNode *database = sms ? childNamed(sms, "sms.db") : nullptr;
    return database && isMessageDatabase(database) ? backup.backupDir.absoluteFilePath(database->record.fileId())
                                                   : QString();
}

void ITunesCacheSMSThread::run()
{
    m_createdFiles.clear();
    m_createdFolders.clear();
    m_partialFile.clear();
    m_copying.clear();
    m_copiedFiles = 0;
    m_databaseDigest.clear();
    m_copiedDatabase = false;
    m_progress->postUpdateProgress(tr("IDS_LOADING_ITUNES_BACKUP"), 99, QString());

    const BackupFileNode *library = childNamed(&m_backup->root, "Library");
    const BackupFileNode *sms = library ? childNamed(library, "SMS") : nullptr;
    const BackupFileNode *addressBook = library ? childNamed(library, "AddressBook") : nullptr;
    if (!sms) {
        m_progress->postError(tr("IDS_NOT_CONTAIN_SMS_DB_IN_ITUNES_BACKUP"));
        return;
    }
    try {
        // Through containedPath, so that a link among the existing levels
        // cannot lead the whole copy out of the cache folder.
        const QString layout = QStringLiteral("file-relay/var/mobile/Library");
        const QString libraryPath = containedPath(m_cacheDir.absolutePath(), layout);
        int error = 0;
        if (libraryPath.isEmpty())
            throwText(QString("ITunesCacheSMSThread::run, cannot create %1: a link on the way leads out of the "
                              "cache folder.")
                          .arg(m_cacheDir.absoluteFilePath(layout)));
        if (!makeFolder(libraryPath, &error))
            throwText(QString("ITunesCacheSMSThread::run, cannot create %1: %2.")
                          .arg(libraryPath, qt_error_string(error)));
        // Every run holds a shared lock on its cache folder; the leftovers of
        // killed runs are removed only under an exclusive one, so never the
        // temporary of a run in progress in another instance.
        FileLock lock(m_cacheDir.absolutePath());
        FileLock::State state = lock.tryLock();
        if (state == FileLock::State::Held)
            removeLeftoverPartials(m_cacheDir);
        if (state != FileLock::State::Refused)
            state = lock.lock(true);
        if (state == FileLock::State::Refused)
            throwText(QString("ITunesCacheSMSThread::run, the cache folder %1; nothing was copied.")
                          .arg(lock.refusal()));
        CachedBackupFiles cached;
        if (cached.read(m_cacheDir))
            m_databaseDigest = cached.database;
        cacheNode(sms, QDir(libraryPath));
        if (addressBook)
            cacheNode(addressBook, QDir(libraryPath));
        m_cacheDb.commit();
        noteCachedFiles();
        m_progress->postSucceed(QString());
    } catch (int) {
        undoRun();
    } catch (const std::exception &e) {
        QString text = QString::fromUtf8(e.what());
        if (!m_copying.isEmpty())
            text = QString("ITunesCacheSMSThread::cacheFile, cannot copy %1: %2").arg(m_copying, text);
        undoRun();
        qWarning("ITunesCacheSMSThread::run, %s", qUtf8Printable(text));
        // The error box shows rich text: names from the backup are not markup.
        m_progress->postError(text.toHtmlEscaped());
    } catch (...) {
        undoRun();
        m_progress->postError(QStringLiteral("ITunesCacheSMSThread::run, unknown failure."));
    }
}

void ITunesCacheSMSThread::cacheNode(const BackupFileNode *node, const QDir &folder)
{
    m_progress->postUpdateProgress(QString(), -1, tr("IDS_CACHING_BACKUP_FILE_%1").arg(node->name));
    if (m_progress->failed())
        throw kCancelled;
    // The mode's type decides over the size: real backups record sizes that
    // lie, a regular file of size 0 and a folder with the size a stat of it
    // gives. Either read by its size would hide a file or a whole branch.
    const quint16 type = node->record.mode & 0xF000;
    const bool isFolder = type == 0x4000 || (type != 0x8000 && node->record.isFolder());
    if (!isFolder) {
        cacheFile(node, folder);
        return;
    }
    const QString path = containedPath(folder.absolutePath(), fitFileName(node->name));
    if (path.isEmpty() || QFileInfo(path).isSymLink()) {
        qWarning("ITunesCacheSMSThread::cacheNode, folder name refused: %s", qUtf8Printable(node->name));
        return;
    }
    int error = 0;
    if (!makeFolder(path, &error)) {
        if (!isNameOrPlaceError(error))
            throwText(
                QString("ITunesCacheSMSThread::cacheNode, cannot create %1: %2.").arg(path, qt_error_string(error)));
        // One branch the system cannot hold; the rest of the backup still opens.
        qWarning("ITunesCacheSMSThread::cacheNode, %s not cached: %s.", qUtf8Printable(path),
                 qUtf8Printable(qt_error_string(error)));
        return;
    }
    for (const BackupFileNode *child : node->children)
        cacheNode(child, QDir(path));
}

void ITunesCacheSMSThread::cacheFile(const BackupFileNode *node, const QDir &folder)
{
    const MbdbRecord &record = node->record;
    const QString fileId = record.fileId();
    int stored = 0;
    // The message database is copied again when what it was copied from is
    // not known.
    const bool isDatabase = isMessageDatabase(node);
    if (m_cacheDb.findLastDate(fileId, &stored) && quint32(stored) == record.mtime &&
        !(isDatabase && m_databaseDigest.isEmpty()))
        return;
    const QString storedPath = m_backup->backupDir.absoluteFilePath(fileId);
    const QFileInfo storedInfo(storedPath);
    if (!storedInfo.exists() && !storedInfo.isSymLink())
        return; // listed but not stored (links, files the phone left out)
    // A link would bring in a file from elsewhere and a pipe would block the
    // copy: a backup stores only regular files.
    if (!isRegularFile(storedPath)) {
        // Without its message database the backup shows nothing: the refusal
        // is the error, not what SQLite later says of a missing file.
        if (isDatabase)
            throwText(QString("ITunesCacheSMSThread::cacheFile, the message database Library/SMS/%1 (stored as %2) is "
                              "%3; a backup stores only regular files, so it was not read.")
                          .arg(node->name, fileId,
                               storedInfo.isSymLink() ? QStringLiteral("a link") : QStringLiteral("not a regular file")));
        qWarning("ITunesCacheSMSThread::cacheFile, %s (%s) is no regular file; not read.", qUtf8Printable(fileId),
                 qUtf8Printable(node->name));
        return;
    }
    warnOnSizeMismatch(node, storedInfo.size(), m_backup->info.isEncrypted);

    // A phone allows names longer in UTF-8 than a file name may be.
    const QString destination = containedPath(folder.absolutePath(), fitFileName(sanitizeFileName(node->name)));
    if (destination.isEmpty() || QFileInfo(destination).isSymLink() || QFileInfo(destination).isDir()) {
        qWarning("ITunesCacheSMSThread::cacheFile, file name refused: %s", qUtf8Printable(node->name));
        return;
    }
    // A fresh name made exclusively in the folder: nothing is written through
    // a link, and a failed copy never leaves a half file under the real name.
    // A folder whose path leaves no room for that name beside a short one
    // gets its temporary at the top of the cache, on the same file system.
    const QString partialTemplate = QLatin1String(kPartialPattern);
    const QString partialFolder =
        QFile::encodeName(folder.absoluteFilePath(partialTemplate)).size() <= kMaxPathBytes
            ? folder.absolutePath()
            : m_cacheDir.absolutePath();
    QTemporaryFile partial(QDir(partialFolder).absoluteFilePath(partialTemplate));
    if (!partial.open())
        throwText(QString("ITunesCacheSMSThread::cacheFile, cannot create a file in %1: %2")
                      .arg(partialFolder, partial.errorString()));
    partial.setAutoRemove(false);
    m_partialFile = partial.fileName();
    partial.close();

    m_copying = QString("%1 (stored as %2) into %3")
                    .arg(QDir::toNativeSeparators(record.path.toString()), fileId,
                         QDir::toNativeSeparators(destination));
    m_backup->extractFile(node, m_partialFile, nullptr, nullptr);
    m_copying.clear();
    if (isDatabase) {
        // The bytes read, as the backup stores them; an encrypted one is
        // never merged into, its stored file stands for them.
        m_databaseDigest =
            MergeJournal::digestOf(m_backup->info.isEncrypted ? storedPath : m_partialFile).text();
    }
    const bool existed = QFileInfo::exists(destination);
    if (std::rename(QFile::encodeName(m_partialFile).constData(), QFile::encodeName(destination).constData()) != 0) {
        const int error = errno;
        if (!isNameOrPlaceError(error))
            throwText(QString("ITunesCacheSMSThread::cacheFile, cannot rename %1 to %2: %3.")
                          .arg(m_partialFile, destination, qt_error_string(error)));
        // This one name the system does not take; the others are still cached.
        QFile::remove(m_partialFile);
        m_partialFile.clear();
        qWarning("ITunesCacheSMSThread::cacheFile, %s not cached: %s.", qUtf8Printable(destination),
                 qUtf8Printable(qt_error_string(error)));
        return;
    }
    m_partialFile.clear();
    m_copiedDatabase = m_copiedDatabase || isDatabase;
    if (!existed)
        m_createdFiles.append(destination);
    ++m_copiedFiles;
    m_cacheDb.setLastDate(fileId, int(record.mtime));
}

bool ITunesCacheSMSThread::makeFolder(const QString &path, int *error)
{
    // Each missing level is noted, so that a failed run removes exactly those.
    QStringList missing;
    for (QString level = QDir::cleanPath(path); !QFileInfo::exists(level) && !QFileInfo(level).isSymLink();
         level = QFileInfo(level).absolutePath()) {
        missing.prepend(level);
        if (QFileInfo(level).absolutePath() == level)
            break;
    }
    for (const QString &level : qAsConst(missing)) {
        if (::mkdir(QFile::encodeName(level).constData(), 0777) != 0) {
            if (error)
                *error = errno;
            return false;
        }
        m_createdFolders.append(level);
    }
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return true;
    if (error)
        *error = ENOTDIR;
    return false;
}

// What a merge checks the backup against: the sms.db the cached copy was
// made from and the Manifest.mbdb the tree was read from.
void ITunesCacheSMSThread::noteCachedFiles()
{
    CachedBackupFiles cached;
    cached.database = m_databaseDigest.isEmpty() ? QByteArray("none") : m_databaseDigest;
    cached.manifest = m_backup->manifestDigest();
    if (!cached.manifest.isEmpty())
        cached.write(m_cacheDir);
}

void ITunesCacheSMSThread::undoRun()
{
    // A copy of sms.db put in place stays: the note follows it.
    if (m_copiedDatabase) {
        try {
            noteCachedFiles();
        } catch (const std::exception &e) {
            QFile::remove(CachedBackupFiles::path(m_cacheDir));
            qWarning("ITunesCacheSMSThread::run, %s", e.what());
        }
    }
    // The bookkeeping goes first: its rows of this run are rolled back, and
    // the file must be closed before a folder holding it may go.
    const bool createdDb = m_cacheDb.createdFile();
    m_cacheDb.rollbackAndClose();
    if (createdDb) {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(m_cacheDb.path + suffix);
    }
    if (!m_partialFile.isEmpty())
        QFile::remove(m_partialFile);
    for (const QString &file : qAsConst(m_createdFiles))
        QFile::remove(file);
    for (int i = m_createdFolders.size() - 1; i >= 0; --i)
        removeDirRecursively(m_createdFolders.at(i));
    m_createdFiles.clear();
    m_createdFolders.clear();
    m_partialFile.clear();
}
