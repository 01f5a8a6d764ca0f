/*
 * Reads the volume's file-system id with statvfs and keeps its low 32 bits as the serial.
 */
#include "volumeserial.h"

#include <QFile>

#include <sys/statvfs.h>

namespace os {

bool volumeSerialNumber(const QString &path, quint32 &serial)
{
    struct statvfs info;
    if (statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    serial = quint32(info.f_fsid);
    return true;
}

} // namespace os
