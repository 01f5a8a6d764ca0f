/*
 * Finds or creates a named cache folder below the user's cache location, with the maker and
 * product folders in between.
 */
#include "cachefolder.h"

#include "datafolder.h"

#include <QFile>
#include <QStandardPaths>

namespace {

void makePrivateFolder(const QString &path)
{
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

QDir appCacheDir(const QString &name)
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Without a cache location, the caches go under the data folder instead.
    if (root.isEmpty())
        root = appDataDir().absoluteFilePath(QStringLiteral("cache"));
    const QString maker = QDir(root).absoluteFilePath(QString::fromLatin1(kMakerFolderName));
    const QString product = QDir(maker).absoluteFilePath(QString::fromLatin1(kProductId));
    const QString folder = QDir(product).absoluteFilePath(name);
    for (const QString &path : {maker, product, folder}) {
        // Only missing levels are created and restricted; an existing folder keeps the permissions
        // it already has.
        if (!QFileInfo::exists(path))
            makePrivateFolder(path);
    }
    return QDir(folder);
}
