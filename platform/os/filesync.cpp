#include "filesync.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool syncPath(const QString &path, int flags)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    ::close(fd);
    return result == 0;
}

} // namespace

bool syncFileToDisk(const QString &path)
{
    // A link is never followed: what is synced is the file that was written.
    return syncPath(path, O_RDONLY | O_NOFOLLOW);
}

bool syncFolderToDisk(const QString &path)
{
    return syncPath(path, O_RDONLY | O_DIRECTORY);
}

bool linkFileName(const QString &existing, const QString &newName)
{
    // linkat without AT_SYMLINK_FOLLOW names the link itself, never its target.
    return ::linkat(AT_FDCWD, QFile::encodeName(existing).constData(), AT_FDCWD,
                    QFile::encodeName(newName).constData(), 0) == 0;
}
