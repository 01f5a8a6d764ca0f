#include "phonefoldercopy.h"

#include "filelock.h"
#include "messagerecycledb.h"
#include "safepath.h"
#include "sqlite3file.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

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

// A database travels with its rollback journal, its log and its log index,
// or not at all: a journal left behind would show a half-written file as it
// lies, a log left behind would lose the newest rows.
const std::vector<const char *> kSqliteSuffixes = {"", "-journal", "-wal", "-shm"};
constexpr size_t kJournal = 1;
// The recovery database keeps a rollback journal; a hot one must come along
// so that SQLite can roll the copy back when the recovery opens it.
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
    // A hot journal copied along is rolled back into the copy at once, so
    // that every reader of the copy (the raw walks too) sees what was last
    // committed.
    bool rollBack;
};

const CopiedDatabase kCopiedDatabases[] = {
    {kPhoneFolderSmsDb, kSqliteSuffixes, true, false, nullptr, true},
    {"file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb", kSqliteSuffixes, false, false, nullptr, true},
    {"file-relay/var/mobile/Library/AddressBook/AddressBookImages.sqlitedb", kSqliteSuffixes, false, false, nullptr,
     true},
    // Earlier versions kept the recovery database at the top of the phone
    // folder: what it holds (deleted messages found in earlier runs, the
    // numbers set) is found nowhere else. A damaged one would take the
    // cache's place for good and keep the recovery from storing anything.
    // The recovery opens it to write and rolls it back then.
    {kRecycleDb, kRollbackSuffixes, false, true, &MessageRecycleDb::damage, false},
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

// SQLite rolls a hot journal back at the first read of a connection that
// may write, and then removes it: the copy holds what was last committed.
// A journal that is not hot (emptied, zeroed) is left as it is. Closing
// checkpoints nothing, so a log copied along stays as it was. What SQLite
// refuses here (a damaged file) is named by the readers of the copy.
void rollBackCopy(const QString &target)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(target).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(raw, &sqlite3_close);
    if (rc != SQLITE_OK)
        return;
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const int read = sqlite3_exec(raw, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    if (read != SQLITE_OK)
        qWarning("copyPhoneFolderDatabases, %s not rolled back: %s", qUtf8Printable(target), sqlite3_errmsg(raw));
}

// Copies one database at `source` with its companions to `target`, or
// removes the stale copies of those the source has not. Every file of the
// set is opened before one is copied, so that a refused companion never
// joins an older copy. Returns the refusal of a database that is not
// required, as "path (why)".
QString copyDatabase(const CopiedDatabase &database, const QString &realFolder, const QString &source,
                     const QString &target)
{
    if (database.onlyWhenMissing && entryExists(target))
        return QString();
    std::vector<std::unique_ptr<QFile>> sources;
    QStringList sourcePaths;
    QString refused;
    for (const char *suffix : database.suffixes) {
        const QString path = source + QLatin1String(suffix);
        std::unique_ptr<QFile> file(new QFile);
        QString refusal;
        if (!openFileInside(*file, realFolder, path, &refusal)) {
            file.reset();
            if (!refusal.isEmpty()) {
                if (database.required)
                    throw PhoneFolderRefusal(path, refusal);
                refused = QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(path), refusal);
                sources.clear();
                break;
            }
        }
        // Without its main file a log means nothing to SQLite.
        if (sources.empty() && !file)
            break;
        sources.push_back(std::move(file));
        sourcePaths << path;
    }
    // A recovery database is never taken away from the cache.
    if (database.onlyWhenMissing && sources.empty())
        return refused;
    for (size_t i = 0; i < database.suffixes.size(); ++i) {
        const QString copy = target + QLatin1String(database.suffixes[i]);
        if (i < sources.size() && sources[i]) {
            const QString damaged = copyOne(*sources[i], sourcePaths[int(i)], copy, i == 0 ? database.damage : nullptr);
            // Refused before anything of the set was placed.
            if (!damaged.isEmpty())
                return QStringLiteral("%1 (not a recovery database: %2)")
                    .arg(QDir::toNativeSeparators(sourcePaths.first()), damaged);
        } else {
            removeStale(copy);
        }
    }
    if (database.rollBack && kJournal < sources.size() && sources[kJournal]) {
        rollBackCopy(target);
        // SQLite makes a log and its index for a file in log mode: they are
        // no copy of the source's.
        for (size_t i = kJournal + 1; i < database.suffixes.size(); ++i) {
            if (i >= sources.size() || !sources[i])
                removeStale(target + QLatin1String(database.suffixes[i]));
        }
    }
    return refused;
}

} // namespace

PhoneFolderRefusal::PhoneFolderRefusal(const QString &path, const QString &why)
    : std::runtime_error(QStringLiteral("%1 is refused: %2.").arg(QDir::toNativeSeparators(path), why).toUtf8().constData())
    , path(path)
    , why(why)
{
}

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
        const QString name = QLatin1String(database.name);
        const QString refusal = copyDatabase(database, realFolder, phoneFolder.absoluteFilePath(name),
                                             cacheFolder.absoluteFilePath(name));
        if (!refusal.isEmpty())
            refused << refusal;
    }
    return refused;
}

void copySqliteDatabase(const QString &source, const QString &target)
{
    // The path given is the caller's own: a link in it is followed once, here.
    const QString real = QFileInfo(source).canonicalFilePath();
    if (real.isEmpty())
        throwCopyError(QStringLiteral("cannot find the database"), source, systemReason(ENOENT));
    const CopiedDatabase database = {nullptr, kSqliteSuffixes, true, false, nullptr, true};
    copyDatabase(database, QFileInfo(real).absolutePath(), real, QFileInfo(target).absoluteFilePath());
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
