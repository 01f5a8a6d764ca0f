#include "phonefoldercopy.h"

#include "safepath.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

const char kPhoneFolderSmsDb[] = "file-relay/var/mobile/Library/SMS/sms.db";

namespace {

const char *const kCopiedDatabases[] = {
    kPhoneFolderSmsDb,
    "file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb",
    "file-relay/var/mobile/Library/AddressBook/AddressBookImages.sqlitedb",
};

// A database travels with its log and its log index, or not at all.
const char *const kSqliteSuffixes[] = {"", "-wal", "-shm"};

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
    if (stale.exists() && !stale.remove())
        throwCopyError(QStringLiteral("cannot remove the old copy"), target, stale.errorString());
}

// Copied under a temporary name and renamed, so that an interrupted copy never
// looks like a whole database.
void copyOne(const QString &source, const QString &target)
{
    const QString partial = target + QStringLiteral(".copying");
    removeStale(partial);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        throwCopyError(QStringLiteral("cannot create the folder of"), target, QStringLiteral("mkpath"));
    QString why;
    if (!copyToNewFile(source, partial, &why))
        throwCopyError(QStringLiteral("cannot copy"), source, why);
    QFile out(partial);
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        out.remove();
        throwCopyError(QStringLiteral("cannot make writable"), partial, out.errorString());
    }
    removeStale(target);
    if (!out.rename(target)) {
        out.remove();
        throwCopyError(QStringLiteral("cannot rename"), partial, out.errorString());
    }
}

} // namespace

bool phoneFolderHasSmsDb(const QDir &folder)
{
    // A FIFO or a device node here would block or never end a copy.
    const QFileInfo info(folder.absoluteFilePath(QLatin1String(kPhoneFolderSmsDb)));
    return info.isFile();
}

void copyPhoneFolderDatabases(const QDir &phoneFolder, const QDir &cacheFolder)
{
    for (const char *database : kCopiedDatabases) {
        const QString name = QLatin1String(database);
        // Without its main file a log means nothing to SQLite: the set is
        // copied only when the database itself is a regular file.
        const bool present = QFileInfo(phoneFolder.absoluteFilePath(name)).isFile();
        for (const char *suffix : kSqliteSuffixes) {
            const QString source = phoneFolder.absoluteFilePath(name + QLatin1String(suffix));
            const QString target = cacheFolder.absoluteFilePath(name + QLatin1String(suffix));
            if (present && QFileInfo(source).isFile())
                copyOne(source, target);
            else
                removeStale(target);
        }
    }
}
