#pragma once

#include <QString>

namespace os {

// The serial number of the volume that holds the path: on Linux the low 32
// bits of the file system id. False when the volume cannot be asked.
bool volumeSerialNumber(const QString &path, quint32 &serial);

} // namespace os
