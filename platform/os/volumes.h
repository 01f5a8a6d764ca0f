#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace os {

// The local volumes the program may keep large files on: on Linux the mounted
// file systems backed by a local device, not read-only, in mount order, each
// by the absolute path of its mount point.
QStringList writableLocalVolumes();

// The bytes the calling user may still write on the volume that holds `path`;
// -1 when the query fails (the path does not exist, the volume is not ready).
qint64 volumeFreeBytes(const QString &path);

// Test seams: a fixed volume list, and a free-space query of the test's own.
// An empty function restores the real one.
void setWritableLocalVolumesOverride(std::function<QStringList()> volumes);
void setVolumeFreeBytesOverride(std::function<qint64(const QString &path)> freeBytes);

} // namespace os
