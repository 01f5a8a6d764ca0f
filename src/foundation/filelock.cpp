/*
 * Wraps a descriptor opened on a folder or on a lock file and takes flock locks on it, turning
 * each outcome into Held, Busy or Refused. The constructor opens and checks the target; when that
 * fails the descriptor stays at -1, the reason is kept and a warning logged, and every later lock
 * call returns Refused. take retries interrupted calls and obeys the process-wide error set
 * through setFailureForTests.
 */
#include "filelock.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Atomic because take reads it in whichever thread locks.
std::atomic<int> failureForTests{0};

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

FileLock::FileLock(const QString &path, bool createFile) : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO at a lock file's name is opened without waiting for
    // a writer, and then refused as no regular file.
    m_fd = createFile ? ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)
                      : ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        refuse(systemReason(errno)); // a link at a lock file's name: ELOOP
        return;
    }
    struct stat info;
    // O_NOFOLLOW already refuses a link; this catches anything else that opened but is no regular
    // file, such as a FIFO.
    if (createFile && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
        refuse(QStringLiteral("it is not a regular file"));
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileLock::refuse(const QString &reason)
{
    m_reason = reason;
    qWarning("FileLock, %s not locked: %s", qUtf8Printable(m_path), qUtf8Printable(reason));
}

QString FileLock::refusal() const
{
    return QStringLiteral("%1 cannot be locked (%2)").arg(QDir::toNativeSeparators(m_path), m_reason);
}

FileLock::State FileLock::take(int operation)
{
    if (m_fd < 0)
        return State::Refused;
    for (;;) {
        // While the seam is set, flock is not called and the seam's value stands in for errno.
        const int seam = failureForTests.load();
        const int result = seam ? -1 : ::flock(m_fd, operation);
        const int error = seam ? seam : errno;
        if (result == 0)
            return State::Held;
        // A signal interrupted a waiting lock: try again.
        if (error == EINTR)
            continue;
        // Only a non-blocking request (LOCK_NB) ends here; a blocking one waits instead.
        if (error == EWOULDBLOCK)
            return State::Busy;
        refuse(systemReason(error));
        return State::Refused;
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
    // From here the destructor no longer closes the descriptor: the caller owns it.
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileLock::setFailureForTests(int error)
{
    failureForTests.store(error);
}
