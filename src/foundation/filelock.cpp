#include "filelock.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::atomic<int> failureForTests{0};

} // namespace

FileLock::FileLock(const QString &path, bool createFile) : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    m_fd = createFile ? ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                      : ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        qWarning("FileLock, %s not locked: %s", qUtf8Printable(path), std::strerror(errno));
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileLock::State FileLock::take(int operation)
{
    if (m_fd < 0)
        return State::Unlocked;
    for (;;) {
        const int seam = failureForTests.load();
        const int result = seam ? -1 : ::flock(m_fd, operation);
        const int error = seam ? seam : errno;
        if (result == 0)
            return State::Held;
        if (error == EINTR)
            continue;
        if (error == EWOULDBLOCK)
            return State::Busy;
        qWarning("FileLock, %s not locked: %s", qUtf8Printable(m_path), std::strerror(error));
        return State::Unlocked;
    }
}

FileLock::State FileLock::tryLock(bool shared)
{
    return take((shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
}

FileLock::State FileLock::lock(bool shared)
{
    return take(shared ? LOCK_SH : LOCK_EX);
}

int FileLock::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileLock::setFailureForTests(int error)
{
    failureForTests.store(error);
}
