/*
 * Finds the folder of shared component libraries next to the program, or a folder a test set
 * instead. The override is read and written under a mutex, so either call may come from any
 * thread.
 */
#include "programfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

namespace os {

namespace {

QMutex overrideMutex;
QString overrideFolder;

} // namespace

QString commonProgramFilesFolder()
{
    {
        QMutexLocker lock(&overrideMutex);
        if (!overrideFolder.isEmpty())
            return overrideFolder;
    }
    if (!QCoreApplication::instance())
        return QString();
    const QString programDir = QCoreApplication::applicationDirPath();
    if (programDir.isEmpty())
        return QString();
    // A program in /opt/x/bin gives /opt/x/lib/<product dir name>.
    return QDir::cleanPath(programDir + QStringLiteral("/../lib/") + QStringLiteral(PRODUCT_DIR_NAME));
}

void setCommonProgramFilesFolderOverride(const QString &folder)
{
    QMutexLocker lock(&overrideMutex);
    overrideFolder = folder;
}

} // namespace os
