#include "safepath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An extension longer than this is taken as part of the name: it is cut
// like the rest rather than kept whole.
constexpr int kMaxKeptExtensionChars = 16;

int encodedBytes(const QString &text)
{
    return QFile::encodeName(text).size();
}

// The longest start of `text` whose UTF-8 form fits `bytes`, never ending
// between the two halves of a surrogate pair. One pass, so a hostile name
// of any length costs its length once.
QString fittingStart(const QString &text, int bytes)
{
    int used = 0;
    int length = 0;
    while (length < text.size()) {
        const bool pair = text.at(length).isHighSurrogate() && length + 1 < text.size()
            && text.at(length + 1).isLowSurrogate();
        const ushort unit = text.at(length).unicode();
        const int size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (used + size > bytes)
            break;
        used += size;
        length += pair ? 2 : 1;
    }
    return text.left(length);
}

} // namespace

bool isPathInside(const QString &folder, const QString &path)
{
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString target = QDir::cleanPath(QDir(base).absoluteFilePath(path));
    return target == base || target.startsWith(base.endsWith('/') ? base : base + '/');
}

QString containedPath(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name.contains(QChar(0)) || name.startsWith('/') || name.startsWith('\\'))
        return QString();
    if (name.size() >= 2 && name.at(1) == ':' && name.at(0).isLetter())
        return QString();
    const QStringList parts = QString(name).replace('\\', '/').split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    for (const QString &part : parts) {
        if (part == "." || part == "..")
            return QString();
    }
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString result = QDir::cleanPath(base + '/' + parts.join('/'));
    if (encodedBytes(result) > kMaxPathBytes || !isPathInside(base, result))
        return QString();

    // A link inside the folder may still lead out of it: check the existing
    // part of the path with links resolved.
    const QString realBase = QFileInfo(base).canonicalFilePath();
    if (!realBase.isEmpty()) {
        QString probe = result;
        while (!probe.isEmpty() && !QFileInfo(probe).exists() && !QFileInfo(probe).isSymLink() && probe != base) {
            // Each level must be shorter than the last, or the walk would
            // never end on a path that Qt no longer splits.
            const QString parent = QFileInfo(probe).absolutePath();
            if (parent.size() >= probe.size())
                return QString();
            probe = parent;
        }
        const QFileInfo probeInfo(probe);
        if (probeInfo.isSymLink() && !probeInfo.exists())
            return QString(); // a dangling link could be made to point anywhere
        const QString realProbe = probeInfo.canonicalFilePath();
        if (!realProbe.isEmpty() && !isPathInside(realBase, realProbe))
            return QString();
    }
    return result;
}

QString fitFileName(const QString &name, int maxBytes)
{
    if (encodedBytes(name) <= maxBytes)
        return name;
    const int dot = name.lastIndexOf('.');
    QString extension = dot > 0 ? name.mid(dot) : QString();
    if (extension.size() > kMaxKeptExtensionChars + 1)
        extension.clear();
    const QString stem = name.left(name.size() - extension.size());
    const QString mark = '~' + QString::fromLatin1(
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    return fittingStart(stem, maxBytes - encodedBytes(mark + extension)) + mark + extension;
}

QString fitPathComponents(const QString &relativePath)
{
    QStringList parts = relativePath.split('/');
    for (QString &part : parts)
        part = fitFileName(part);
    return parts.join('/');
}

bool isNameOrPlaceError(int error)
{
    switch (error) {
    case ENAMETOOLONG:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case EEXIST:
    case ENOTEMPTY:
    case EINVAL:
    case EILSEQ:
        return true;
    default:
        return false;
    }
}

bool isRegularFile(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool entryExists(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return true;
    // ENOTDIR: a file stands where a folder of the path should be.
    return errno != ENOENT && errno != ENOTDIR;
}

int renameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    if (::unlink(source.constData()) != 0) {
        const int error = errno;
        ::unlink(target.constData());
        return error;
    }
    return 0;
}

namespace {

QString kindOf(mode_t mode)
{
    return S_ISLNK(mode)    ? QStringLiteral("a link")
        : S_ISFIFO(mode)    ? QStringLiteral("a pipe")
        : S_ISREG(mode)     ? QStringLiteral("a file")
        : S_ISDIR(mode)     ? QStringLiteral("a folder")
        : S_ISSOCK(mode)    ? QStringLiteral("a socket")
                            : QStringLiteral("a device");
}

} // namespace

QString entryKind(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return kindOf(info.st_mode);
}

QString firstNonFolder(const QString &folder, const QString &relative, QString *kind)
{
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    for (const QString &part : relative.split('/', Qt::SkipEmptyParts)) {
        path += '/' + part;
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return QString(); // what is missing below is made, not passed through
        if (S_ISDIR(info.st_mode))
            continue;
        *kind = kindOf(info.st_mode);
        return path;
    }
    return QString();
}

bool openRegularFile(QFile &file, const QString &path, QString *error)
{
    file.setFileName(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP is what O_NOFOLLOW gives for a link.
        *error = errno == ELOOP ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("not a regular file");
        return false;
    }
    // A regular file never blocks; clearing the flag keeps reads ordinary.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return false;
    }
    return true;
}

// A link that leads elsewhere would show another case's or the system's
// file under this folder's name, and a pipe would block the reader.
bool openFileInside(QFile &file, const QString &realFolder, const QString &path, QString *refusal)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        *refusal = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) {
        *refusal = QStringLiteral("a link that leads nowhere");
        return false;
    }
    if (!isPathInside(realFolder, real)) {
        *refusal = QStringLiteral("a link that leads out of the phone folder, to %1").arg(QDir::toNativeSeparators(real));
        return false;
    }
    // The resolved path holds no link; opened without following one, so
    // that a link made since cannot lead elsewhere either.
    return openRegularFile(file, real, refusal);
}

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *content, QString *error)
{
    QFile file;
    if (!openRegularFile(file, path, error))
        return false;
    if (file.size() > maxBytes) {
        *error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return false;
    }
    // Read in blocks, not by QIODevice::read(maxBytes), which allocates the
    // whole bound before a byte arrives. One byte past the bound tells a file
    // that grew since its size was read.
    QByteArray bytes;
    bytes.reserve(int(file.size()));
    char block[64 * 1024];
    while (bytes.size() <= maxBytes) {
        const qint64 count = file.read(block, qMin<qint64>(sizeof block, maxBytes + 1 - bytes.size()));
        if (count < 0) {
            *error = file.errorString();
            return false;
        }
        if (count == 0)
            break;
        bytes.append(block, int(count));
    }
    if (bytes.size() > maxBytes) {
        *error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return false;
    }
    *content = std::move(bytes);
    return true;
}

QString writeProbeFailure(const QString &path)
{
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
        return probe.errorString();
    const qint64 size = probe.size();
    // Larger than a file system block, so that it needs new space.
    const QByteArray block(64 * 1024, '\0');
    const bool written = probe.write(block) == block.size() && probe.flush();
    const QString why = written ? QString() : probe.errorString();
    probe.resize(size);
    return why;
}

QString writeFailureText(const QFileDevice &file, const QString &path)
{
    static const QString noReason = QFile().errorString();
    const QString own = file.error() != QFileDevice::NoError ? file.errorString() : QString();
    if ((!own.isEmpty() && own != noReason) || !(file.openMode() & QIODevice::WriteOnly))
        return file.errorString();
    const QString probed = writeProbeFailure(path.isEmpty() ? file.fileName() : path);
    return probed.isEmpty() ? QStringLiteral("the write was cut short") : probed;
}

bool copyToNewFile(const QString &from, const QString &to, QString *why, CopyFailure *failure)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        if (why)
            *why = in.errorString();
        if (failure)
            *failure = CopyFailure::SourceRead;
        return false;
    }
    return copyToNewFile(in, to, why, failure);
}

bool copyToNewFile(QFile &in, const QString &to, QString *why, CopyFailure *failure)
{
    QString reason;
    CopyFailure where = CopyFailure::None;
    // The source's permission bits, so that a private file stays private.
    struct stat source;
    const mode_t mode = ::fstat(in.handle(), &source) == 0 ? (source.st_mode & 0777) : 0600;
    const int fd = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    QFile out(to);
    if (fd < 0) {
        // Also a file or link of that name.
        where = errno == EEXIST ? CopyFailure::TargetTaken : CopyFailure::TargetWrite;
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        where = CopyFailure::TargetWrite;
        reason = out.errorString();
        QFile::remove(to);
    } else {
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 count = in.read(block.data(), block.size());
            if (count < 0) {
                where = CopyFailure::SourceRead;
                reason = in.errorString();
            } else if (count > 0 && out.write(block.constData(), count) != count) {
                where = CopyFailure::TargetWrite;
                reason = writeFailureText(out, to);
            }
            if (count <= 0 || !reason.isEmpty())
                break;
        }
        if (reason.isEmpty() && !out.flush()) {
            where = CopyFailure::TargetWrite;
            reason = writeFailureText(out, to);
        }
        if (reason.isEmpty() && ::fsync(out.handle()) != 0) {
            where = CopyFailure::TargetWrite;
            reason = QString::fromLocal8Bit(std::strerror(errno));
        }
        out.close();
        if (reason.isEmpty())
            return true;
        QFile::remove(to);
    }
    if (why)
        *why = reason;
    if (failure)
        *failure = where;
    return false;
}
