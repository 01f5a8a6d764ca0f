#include "frameworkloader.h"

#include "programfiles.h"
#include "registryvalues.h"

#include <QDir>
#include <QFile>
#include <QLibrary>

namespace {

// Constructed before main without a file name; never unloaded.
QLibrary mobiledevice_lib;
QLibrary corefoundation_lib;

const char kMobileDeviceKey[] = "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support";
const char kAppSupportKey[] = "SOFTWARE\\Apple Inc.\\Apple Application Support";

QString installFolder(const char *key, const char *fallback)
{
    const QString folder = reg_query_string(QString::fromLatin1(key), QStringLiteral("InstallDir"));
    if (!folder.isEmpty())
        return folder;
    const QString common = os::commonProgramFilesFolder();
    const QString joined = common.isEmpty() ? QString::fromLatin1(fallback)
                                            : QDir(common).filePath(QString::fromLatin1(fallback));
    return QDir::toNativeSeparators(joined);
}

} // namespace

QString reg_query_string(const QString &key, const QString &valueName)
{
    return os::localMachineString(key, valueName);
}

QStringList mobiledevice_framework_folders()
{
    return {installFolder(kMobileDeviceKey, "Apple/Mobile Device Support"),
            installFolder(kAppSupportKey, "Apple/Apple Application Support")};
}

bool mobiledevice_load_frameworks(QString &error)
{
    const QStringList folders = mobiledevice_framework_folders();
    const QString &mobileDeviceFolder = folders[0];
    const QString &appSupportFolder = folders[1];

    // An empty entry in a POSIX search path stands for the working folder, so
    // the separator after the two folders is left out when there is no old
    // value to follow it.
    const QString separator = QString(QDir::listSeparator());
    const QString oldPath = qEnvironmentVariable("PATH");
    QString newPath = mobileDeviceFolder + separator + appSupportFolder;
    if (!oldPath.isEmpty())
        newPath += separator + oldPath;
    if (!qputenv("PATH", QFile::encodeName(newPath))) {
        error = QStringLiteral("SetEnvironmentVariable(PATH=%1) failed.").arg(newPath);
        return false;
    }

    mobiledevice_lib.setFileName(QDir(mobileDeviceFolder).absoluteFilePath(QStringLiteral("iTunesMobileDevice")));
    if (!mobiledevice_lib.load()) {
        error = QStringLiteral("Failed to load (Mobile Device) framework.");
        return false;
    }
    corefoundation_lib.setFileName(QDir(appSupportFolder).absoluteFilePath(QStringLiteral("CoreFoundation")));
    if (!corefoundation_lib.load()) {
        error = QStringLiteral("Failed to load (CoreFoundation) framework.");
        return false;
    }
    return true;
}

bool mobiledevice_frameworks_loaded()
{
    return mobiledevice_lib.isLoaded() && corefoundation_lib.isLoaded();
}

QFunctionPointer mobiledevice_resolve(const char *name)
{
    // QLibrary::resolve would load a library that is not loaded; here only a
    // successful mobiledevice_load_frameworks loads anything.
    if (!mobiledevice_lib.isLoaded())
        return nullptr;
    return mobiledevice_lib.resolve(name);
}

void *cf_resolve(const char *name)
{
    if (!corefoundation_lib.isLoaded())
        return nullptr;
    return reinterpret_cast<void *>(corefoundation_lib.resolve(name));
}
