#include "savefile.h"

#include "filesync.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QMutex seamMutex;
std::function<bool(const QString &)> seamMatches;
qint64 seamBytes = 0;

// Lowers the file-size limit while it lives, when the seam names the file.
class SeamLimit
{
public:
    explicit SeamLimit(const QString &path)
    {
        QMutexLocker lock(&seamMutex);
        if (!seamMatches || !seamMatches(path))
            return;
        std::signal(SIGXFSZ, SIG_IGN);
        m_active = getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        rlimit limit = m_before;
        limit.rlim_cur = rlim_t(seamBytes);
        m_active = m_active && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~SeamLimit() { end(); }
    void end()
    {
        if (m_active)
            setrlimit(RLIMIT_FSIZE, &m_before);
        m_active = false;
    }
    SeamLimit(const SeamLimit &) = delete;
    SeamLimit &operator=(const SeamLimit &) = delete;

private:
    rlimit m_before{};
    bool m_active = false;
};

// The system's reason for a write that failed: the device's own, else that
// of a probe block written past the file's end through its descriptor (and
// cut off again). The probe never goes by name: QSaveFile's name is the
// target's, not its temporary's.
QString failureText(QSaveFile &file)
{
    static const QString noReason = QFile().errorString();
    const QString own = file.errorString();
    if (file.error() != QFileDevice::NoError && !own.isEmpty() && own != noReason)
        return own;
    const int fd = file.handle();
    if (fd >= 0) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        // Larger than a file system block, so that it needs new space.
        const QByteArray block(64 * 1024, '\0');
        const ssize_t put = ::pwrite(fd, block.constData(), size_t(block.size()), end);
        const int error = errno;
        if (end >= 0 && ::ftruncate(fd, end) != 0) {
            // The temporary is removed anyway.
        }
        if (put < 0)
            return QString::fromLocal8Bit(std::strerror(error));
    }
    return QStringLiteral("the write was cut short");
}

} // namespace

QString saveFile(const QString &path, const std::function<bool(QIODevice &, QString *)> &write,
    const SaveFileOptions &options)
{
    QSaveFile file(path);
    // Never written in place: a failure would leave the old file cut.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QString why;
    SeamLimit seam(path);
    const bool written = write(file, &why);
    // The last bytes may still sit in the buffer: they reach the file (or
    // fail) here, not in commit(), which would rename regardless.
    const bool flushed = written && file.flush();
    const qint64 expected = file.pos();
    if (!written && why.isEmpty())
        why = failureText(file);
    else if (written && (!flushed || file.error() != QFileDevice::NoError || file.size() != expected))
        why = failureText(file);
    seam.end();
    if (why.isEmpty() && options.permissions && !file.setPermissions(options.permissions))
        why = file.errorString();
    if (!why.isEmpty()) {
        file.cancelWriting(); // the temporary goes with the object
        return why;
    }
    if (!file.commit())
        return file.errorString();
    const QFileInfo placed(path);
    if (placed.size() != expected)
        return QStringLiteral("its size after the rename is %1 bytes, not %2").arg(placed.size()).arg(expected);
    if (options.durable && (!syncFileToDisk(path) || !syncFolderToDisk(placed.absolutePath())))
        return QStringLiteral("cannot sync it to disk");
    return QString();
}

QString saveFile(const QString &path, const QByteArray &bytes, const SaveFileOptions &options)
{
    return saveFile(path,
        [&bytes](QIODevice &device, QString *) { return device.write(bytes) == bytes.size(); }, options);
}

QString saveFileThrough(const QString &path, const QString &temporaryName, const QByteArray &bytes,
    const SaveFileOptions &options)
{
    const QFileInfo target(path);
    const QString temporary = target.absoluteDir().absoluteFilePath(temporaryName);
    const QByteArray name = QFile::encodeName(temporary);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int error = 0;
    {
        SeamLimit seam(path);
        for (qint64 done = 0; done < bytes.size() && error == 0;) {
            const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (put > 0)
                done += put;
            else if (put < 0 && errno != EINTR)
                error = errno;
            else if (put == 0)
                error = ENOSPC; // no progress: the disk takes no more
        }
    }
    if (error == 0 && options.durable && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    QString why = error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error));
    if (why.isEmpty() && options.permissions && !QFile::setPermissions(temporary, options.permissions))
        why = QStringLiteral("cannot set its permissions");
    if (why.isEmpty() && std::rename(name.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    if (!why.isEmpty()) {
        ::unlink(name.constData());
        return why;
    }
    if (options.durable && !syncFolderToDisk(target.absolutePath()))
        return QStringLiteral("cannot sync it to disk");
    return QString();
}

void saveFileOrThrow(const QString &path, const QByteArray &bytes, const SaveFileOptions &options)
{
    const QString why = saveFile(path, bytes, options);
    if (!why.isEmpty())
        throw std::runtime_error(QStringLiteral("can not write %1 (%2).").arg(path, why).toUtf8().toStdString());
}

void setSaveFileLimitForTests(std::function<bool(const QString &)> matches, qint64 bytes)
{
    QMutexLocker lock(&seamMutex);
    seamMatches = std::move(matches);
    seamBytes = bytes;
}
