/*
 * Lists writable, device-backed mounted volumes and their free space through QStorageInfo, unless
 * a test has installed an override. overrideMutex guards both override functions, and each query
 * checks its own before the real lookup.
 */
#include "volumes.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>

namespace os {

namespace {

QMutex overrideMutex;
std::function<QStringList()> volumesOverride;
std::function<qint64(const QString &)> freeBytesOverride;

} // namespace

QStringList writableLocalVolumes()
{
    {
        // The override runs while the lock is held; the lock is released before the real
        // enumeration.
        QMutexLocker lock(&overrideMutex);
        if (volumesOverride)
            return volumesOverride();
    }
    QStringList result;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        // Pseudo and network file systems name no local device.
        if (!volume.isValid() || !volume.isReady() || volume.isReadOnly())
            continue;
        if (!volume.device().startsWith("/dev/"))
            continue;
        const QString root = QDir(volume.rootPath()).absolutePath();
        // Bind mounts can repeat a root; only its first appearance is kept, so mount order is
        // preserved.
        if (!result.contains(root))
            result.append(root);
    }
    return result;
}

qint64 volumeFreeBytes(const QString &path)
{
    {
        QMutexLocker lock(&overrideMutex);
        if (freeBytesOverride)
            return freeBytesOverride(path);
    }
    if (!QFileInfo::exists(path))
        return -1;
    const QStorageInfo volume(path);
    if (!volume.isValid() || !volume.isReady())
        return -1;
    const qint64 available = volume.bytesAvailable();
    // A negative count from QStorageInfo is reported as -1, the failure value.
    return available < 0 ? -1 : available;
}

void setWritableLocalVolumesOverride(std::function<QStringList()> volumes)
{
    QMutexLocker lock(&overrideMutex);
    volumesOverride = std::move(volumes);
}

void setVolumeFreeBytesOverride(std::function<qint64(const QString &path)> freeBytes)
{
    QMutexLocker lock(&overrideMutex);
    freeBytesOverride = std::move(freeBytes);
}

} // namespace os
