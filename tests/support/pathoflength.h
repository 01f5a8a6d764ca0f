#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// A relative path of folders ending in `leaf` whose full path below `base`
// ("<base>/<folders>/<leaf>") takes exactly `bytes` bytes, for checks at the
// system's path limit. The folder names are runs of `filler`, none longer
// than a file name may be. Empty when `bytes` leaves no room for a folder.
inline QString pathOfLength(const QString &base, int bytes, const QString &leaf, QChar filler = QLatin1Char('d'))
{
    // Bytes left for the folder names and the slashes between them.
    int room = bytes - QFile::encodeName(base).size() - 1 - QFile::encodeName(leaf).size() - 1;
    if (room < 1)
        return QString();
    QStringList parts;
    while (room > 255) {
        parts << QString(200, filler);
        room -= 201;
    }
    parts << QString(room, filler) << leaf;
    return parts.join(QLatin1Char('/'));
}
