#include "iosdevice.h"

#include "datafolder.h"
#include "messagebox.h"
#include "mobiledevice.h"
#include "safepath.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <exception>

// Outside any namespace, as Q_INIT_RESOURCE requires: the pictures live in
// this static library.
static void initDeviceResources()
{
    Q_INIT_RESOURCE(device);
}

namespace {

// No valid id holds a ".", so no phone's folder can be this one.
const char kRefusedCacheName[] = ".refused-device-id";
// A phone folder's cache is "virtual.<folder name>": the "." keeps it apart
// from the folders of connected phones.
const char kVirtualCachePrefix[] = "virtual.";

void showSettingsWarning(const QString &text, const QString &picture)
{
    static const bool resourcesReady = (initDeviceResources(), true);
    Q_UNUSED(resourcesReady);
    showWarningMsg(QStringLiteral("%1<br/><br/><img src=\"%2\"/>").arg(text, picture));
}

} // namespace

IOSDevice::IOSDevice() : amDevice(nullptr) {}

IOSDevice::~IOSDevice() = default;

bool IOSDevice::isValidDeviceId(const QString &id)
{
    // Anchored on the whole text: "$" alone would let a final line end in.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9-]{1,64}")));
    return pattern.match(id).hasMatch();
}

bool IOSDevice::isVirtual() const
{
    if (amDevice || uniqueDeviceID.isEmpty())
        return false;
    const QString virtualRoot = appDataDir().absoluteFilePath(QStringLiteral("virtual_ios"));
    const QFileInfo folder(uniqueDeviceID);
    return folder.isAbsolute() && folder.isDir() && isPathInside(virtualRoot, folder.absoluteFilePath())
        && QDir(virtualRoot) != QDir(folder.absoluteFilePath());
}

QDir IOSDevice::cacheDir() const
{
    if (!m_keptCacheDir.isEmpty()) {
        // The refused folder is never made.
        if (QFileInfo(m_keptCacheDir).fileName() != QLatin1String(kRefusedCacheName))
            QDir().mkpath(m_keptCacheDir);
        return QDir(m_keptCacheDir);
    }
    const QDir cacheRoot(appDataDir().absoluteFilePath(QStringLiteral("ios_cache")));
    if (isVirtual()) {
        // The phone folder is only read; its copies live here. Its name is one
        // entry of "virtual_ios", so it cannot leave the cache root; with the
        // prefix it may pass a file name's length.
        const QString name = fitFileName(QLatin1String(kVirtualCachePrefix) + QFileInfo(uniqueDeviceID).fileName());
        const QString path = containedPath(cacheRoot.absolutePath(), name);
        if (path.isEmpty())
            return QDir(cacheRoot.absoluteFilePath(QLatin1String(kRefusedCacheName)));
        QDir().mkpath(path);
        return QDir(path);
    }
    if (!isValidDeviceId(uniqueDeviceID))
        return QDir(cacheRoot.absoluteFilePath(QLatin1String(kRefusedCacheName)));
    const QString path = cacheRoot.absoluteFilePath(uniqueDeviceID);
    QDir().mkpath(path);
    return QDir(path);
}

QDir IOSDevice::keepCacheDir()
{
    const QDir dir = cacheDir();
    m_keptCacheDir = dir.absolutePath();
    return dir;
}

QList<int> IOSDevice::versionNumbers() const
{
    static const QRegularExpression number(QStringLiteral("\\.?(\\d+)"));
    QList<int> numbers;
    QRegularExpressionMatchIterator it = number.globalMatch(productVersion);
    while (it.hasNext())
        numbers.append(it.next().captured(1).toInt());
    return numbers;
}

bool IOSDevice::checkiTunesBackupSettings(bool checkCloudBackup, bool checkEncryption) const
{
    try {
        const QList<CFType> values =
            mobiledevice_copy_values(amDevice, QStringList{QString()}, QStringLiteral("com.apple.mobile.backup"));
        if (values.isEmpty())
            return true;
        const CFType &settings = values.first();
        if (checkCloudBackup && settings.valueForKey(QStringLiteral("CloudBackupEnabled")).toBool(false)) {
            showSettingsWarning(QStringLiteral("Failed to transfer data to device. Please turn off iCloud backup on "
                                               "your iPhone to try again."),
                                QStringLiteral(":res/close_icloudbk.jpg"));
            return false;
        }
        if (checkEncryption && settings.valueForKey(QStringLiteral("WillEncrypt")).toBool(false)) {
            showSettingsWarning(
                QStringLiteral("Failed to transfer data to device. Your iTunes backup is encrypted. Please run iTunes "
                               "on computer and then uncheck \"Encrypt iPhone backup\" option to try again."),
                QStringLiteral(":res/close_itunesbkenc.jpg"));
            return false;
        }
    } catch (const std::exception &) {
        return true;
    }
    return true;
}
