#include "phonefoldercopy.h"

#include "filelock.h"
#include "messagerecycledb.h"
#include "safepath.h"
#include "sqlite3file.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char kPhoneFolderSmsDb[] = "file-relay/var/mobile/Library/SMS/sms.db";

namespace {

const char kRecycleDb[] = "recycle.db";

// A database travels with its log and its log index, or not at all.
const std::vector<const char *> kWalSuffixes = {"", "-wal", "-shm"};
// The recovery database keeps a rollback journal; a hot one must come along
// so that SQLite can roll the copy back.
const std::vector<const char *> kRollbackSuffixes = {"", "-journal"};

struct CopiedDatabase
{
    const char *name;
    const std::vector<const char *> &suffixes;
    // Without it nothing can be shown: a refusal ends the copy.
    bool required;
    // Copied only into a cache folder that has none: the cache's own copy has
    // been written to since (the numbers set with Set Number).
    bool onlyWhenMissing;
    // Why the copy of the main file cannot serve; empty when it can. Null:
    // any file is taken.
    QString (*damage)(const QString &path);
};

const CopiedDatabase kCopiedDatabases[] = {
    {kPhoneFolderSmsDb, kWalSuffixes, true, false, nullptr},
    {"file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb", kWalSuffixes, false, false, nullptr},
    {"file-relay/var/mobile/Library/AddressBook/AddressBookImages.sqlitedb", kWalSuffixes, false, false, nullptr},
    // Earlier versions kept the recovery database at the top of the phone
    // folder: what it holds (deleted messages found in earlier runs, the
    // numbers set) is found nowhere else. A damaged one would take the
    // cache's place for good and keep the recovery from storing anything.
    {kRecycleDb, kRollbackSuffixes, false, true, &MessageRecycleDb::damage},
};

// The start of an SQLite file: its 16-byte magic text; at offset 18 the
// write version and at 19 the read version, 2 for write-ahead-log mode.
constexpr int kSqliteHeaderBytes = 20;
const char kSqliteMagic[] = "SQLite format 3";

constexpr int kLockRetryMsec = 50;

// The temporaries of this process are told apart by a counter: two threads
// may copy into one folder too.
std::atomic<unsigned> g_temporaryCount{0};

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void throwCopyError(const QString &what, const QString &path, const QString &reason)
{
    throw std::runtime_error(QStringLiteral("copyPhoneFolderDatabases, %1: %2 (%3).")
                                 .arg(what, QDir::toNativeSeparators(path), reason)
                                 .toUtf8()
                                 .constData());
}

void removeStale(const QString &target)
{
    QFile stale(target);
    if (entryExists(target) && !stale.remove())
        throwCopyError(QStringLiteral("cannot remove the old copy"), target, stale.errorString());
}

// QDir::mkpath gives no reason: each missing level is made here, so that a
// failure carries the system's own ("Permission denied").
void makeFolderOf(const QString &target)
{
    const QString folder = QFileInfo(target).absolutePath();
    QStringList missing;
    for (QString level = QDir::cleanPath(folder); !entryExists(level);) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).absolutePath();
        if (parent == level)
            break;
        level = parent;
    }
    for (const QString &level : qAsConst(missing)) {
        if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0 && errno != EEXIST)
            throwCopyError(QStringLiteral("cannot create the folder of"), target, systemReason(errno));
    }
    if (!QFileInfo(folder).isDir())
        throwCopyError(QStringLiteral("cannot create the folder of"), target, systemReason(ENOTDIR));
}

QString lockFileOf(const QString &folder)
{
    const QString path = QDir(folder).absoluteFilePath(QLatin1String(lockfiles::kPhoneFolderCopy));
    makeFolderOf(path);
    return path;
}

// Holds the cache folder's lock while it lives. Another instance's copy ends
// within seconds (a database of hundreds of megabytes), so a locked folder
// is waited for rather than refused; a copy that hangs (a phone folder on
// storage that stopped answering) must not hold this one forever, hence the
// bound. A lock that cannot be taken at all stops the copy: another
// window's copy could replace the files under this one.
class CacheFolderLock
{
public:
    explicit CacheFolderLock(const QString &folder)
        : m_lock(lockFileOf(folder), true)
    {
        FileLock::State state;
        for (int waited = 0; (state = m_lock.tryLock()) == FileLock::State::Busy; waited += kLockRetryMsec) {
            if (waited >= maxCacheLockWaitMsec)
                throwCopyError(QStringLiteral("another copy into the cache folder does not end"), folder,
                               systemReason(EWOULDBLOCK));
            QThread::msleep(kLockRetryMsec);
        }
        if (state == FileLock::State::Refused)
            throwCopyError(QStringLiteral("cannot lock the cache folder"), m_lock.path(), m_lock.reason());
    }

private:
    FileLock m_lock;
};

// "<target>.copying-<process>-<count>": no other run writes to this name.
QString temporaryName(const QString &target)
{
    return QStringLiteral("%1.copying-%2-%3")
        .arg(target, QString::number(::getpid()), QString::number(g_temporaryCount.fetch_add(1)));
}

// Temporaries of runs that were killed while copying; only called with the
// folder's lock held, when no live run has one.
void removeDeadTemporaries(const QString &target)
{
    const QFileInfo info(target);
    const QString prefix = info.fileName() + QStringLiteral(".copying");
    const QStringList names = info.dir().entryList({prefix + QLatin1Char('*')},
                                                   QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : names)
        removeStale(info.dir().absoluteFilePath(name));
}

// Copied under a temporary name and renamed, so that an interrupted copy never
// looks like a whole database. `sourcePath` names the source, which was
// opened by descriptor and has no name of its own. The copy is checked with
// `damage` where given, as the bytes read are the ones that count: a copy it
// finds damaged is removed, and its reason returned.
QString copyOne(QFile &source, const QString &sourcePath, const QString &target,
                QString (*damage)(const QString &path) = nullptr)
{
    makeFolderOf(target);
    removeDeadTemporaries(target);
    const QString partial = temporaryName(target);
    QString why;
    if (!copyToNewFile(source, partial, &why)) {
        throwCopyError(QStringLiteral("cannot copy"),
                       QStringLiteral("%1 to %2").arg(QDir::toNativeSeparators(sourcePath),
                                                      QDir::toNativeSeparators(target)),
                       why);
    }
    QFile out(partial);
    const QString damaged = damage ? damage(partial) : QString();
    if (!damaged.isEmpty()) {
        out.remove();
        return damaged;
    }
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        out.remove();
        throwCopyError(QStringLiteral("cannot make writable"), partial, out.errorString());
    }
    // rename() replaces the old copy in one step.
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        out.remove();
        throwCopyError(QStringLiteral("cannot rename"), partial, systemReason(error));
    }
    return QString();
}

// Copies one database with its companions, or removes the stale copies of
// those the phone folder has not. Every file of the set is opened before one
// is copied, so that a refused companion never joins an older copy. Returns
// the refusal of a database that is not required, as "path (why)".
QString copyDatabase(const CopiedDatabase &database, const QString &realFolder, const QDir &phoneFolder,
                     const QDir &cacheFolder)
{
    const QString name = QLatin1String(database.name);
    if (database.onlyWhenMissing && entryExists(cacheFolder.absoluteFilePath(name)))
        return QString();
    std::vector<std::unique_ptr<QFile>> sources;
    QStringList sourcePaths;
    QString refused;
    for (const char *suffix : database.suffixes) {
        const QString source = phoneFolder.absoluteFilePath(name + QLatin1String(suffix));
        std::unique_ptr<QFile> file(new QFile);
        QString refusal;
        if (!openFileInside(*file, realFolder, source, &refusal)) {
            file.reset();
            if (!refusal.isEmpty()) {
                if (database.required)
                    throwCopyError(QStringLiteral("file refused"), source, refusal);
                refused = QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(source), refusal);
                sources.clear();
                break;
            }
        }
        // Without its main file a log means nothing to SQLite.
        if (sources.empty() && !file)
            break;
        sources.push_back(std::move(file));
        sourcePaths << source;
    }
    // A recovery database is never taken away from the cache.
    if (database.onlyWhenMissing && sources.empty())
        return refused;
    for (size_t i = 0; i < database.suffixes.size(); ++i) {
        const QString target = cacheFolder.absoluteFilePath(name + QLatin1String(database.suffixes[i]));
        if (i < sources.size() && sources[i]) {
            const QString damaged = copyOne(*sources[i], sourcePaths[int(i)], target, i == 0 ? database.damage : nullptr);
            // Refused before anything of the set was placed.
            if (!damaged.isEmpty())
                return QStringLiteral("%1 (not a recovery database: %2)")
                    .arg(QDir::toNativeSeparators(sourcePaths.first()), damaged);
        } else {
            removeStale(target);
        }
    }
    return refused;
}

} // namespace

bool phoneFolderHasSmsDb(const QDir &folder)
{
    // Whatever carries the name: a link, a pipe or a device is refused by
    // name when the copy opens it.
    return entryExists(folder.absoluteFilePath(QLatin1String(kPhoneFolderSmsDb)));
}

QStringList copyPhoneFolderDatabases(const QDir &phoneFolder, const QDir &cacheFolder)
{
    const QString realFolder = QFileInfo(phoneFolder.absolutePath()).canonicalFilePath();
    if (realFolder.isEmpty())
        throwCopyError(QStringLiteral("cannot find the phone folder"), phoneFolder.absolutePath(),
                       systemReason(ENOENT));
    const CacheFolderLock lock(cacheFolder.absolutePath());
    QStringList refused;
    for (const CopiedDatabase &database : kCopiedDatabases) {
        const QString refusal = copyDatabase(database, realFolder, phoneFolder, cacheFolder);
        if (!refusal.isEmpty())
            refused << refusal;
    }
    return refused;
}

namespace {

// The first bytes of the copied message database when they are an SQLite
// header, else nothing.
QByteArray copiedSmsDbHeader(const QString &path)
{
    QFile file;
    QString error;
    if (!openRegularFile(file, path, &error))
        return QByteArray();
    const QByteArray header = file.read(kSqliteHeaderBytes);
    if (header.size() < kSqliteHeaderBytes || !header.startsWith(QByteArray(kSqliteMagic, sizeof kSqliteMagic)))
        return QByteArray();
    return header;
}

} // namespace

CopiedSmsDb inspectCopiedSmsDb(const QDir &cacheFolder)
{
    CopiedSmsDb copied;
    const QString path = cacheFolder.absoluteFilePath(QLatin1String(kPhoneFolderSmsDb));
    const QByteArray header = copiedSmsDbHeader(path);
    if (header.isEmpty())
        return copied;
    copied.isDatabase = true;
    const bool logCopied = entryExists(path + QStringLiteral("-wal"));
    Sqlite3File file(path);
    SqliteOutline outline;
    try {
        file.open();
        outline = outlineSqliteFile(file, QStringLiteral("message"));
    } catch (const std::exception &) {
        // A header with a page size SQLite does not know.
        outline.damaged = true;
    }
    copied.damaged = outline.damaged && !logCopied;
    copied.tables = outline.tables;
    copied.messageRows = outline.rows;
    copied.messagePagesEntered = outline.tablePagesEntered;
    const bool walMode = header.at(18) == 2 && header.at(19) == 2;
    if (!walMode || logCopied)
        copied.log = CopiedSmsDbLog::Present;
    // A log index is made only beside a log: the log was left behind. A
    // message table without a row in a log-mode file: a phone writes its
    // messages to the log, and they were not copied.
    else if (entryExists(path + QStringLiteral("-shm"))
             || (!outline.damaged && outline.rows != SqliteOutline::Rows::Some))
        copied.log = CopiedSmsDbLog::Lost;
    else
        copied.log = CopiedSmsDbLog::AbsentWithoutSign;
    return copied;
}
