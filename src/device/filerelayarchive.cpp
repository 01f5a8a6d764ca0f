#include "filerelayarchive.h"

#include "safepath.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns a libarchive read handle.
class ArchiveReader
{
public:
    ArchiveReader() : m_archive(archive_read_new()) {}
    ~ArchiveReader()
    {
        if (m_archive)
            archive_read_free(m_archive);
    }
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    archive *handle() const { return m_archive; }

private:
    archive *m_archive;
};

// What one unpacking wrote: removed again when the run does not complete,
// so a failed or cancelled run leaves no partial tree behind. Files are
// noted before they are written, folders as they are made.
class WrittenPaths
{
public:
    WrittenPaths() = default;
    ~WrittenPaths()
    {
        if (m_kept)
            return;
        for (const QString &file : qAsConst(m_files))
            QFile::remove(file);
        for (int i = m_folders.size() - 1; i >= 0; --i)
            QDir().rmdir(m_folders.at(i));
    }
    WrittenPaths(const WrittenPaths &) = delete;
    WrittenPaths &operator=(const WrittenPaths &) = delete;

    void addFile(const QString &path)
    {
        if (!m_files.contains(path))
            m_files.append(path);
    }
    void addFolder(const QString &path) { m_folders.append(path); }
    void keep() { m_kept = true; }

private:
    QStringList m_files;
    QStringList m_folders;
    bool m_kept = false;
};

// Unpacked bytes so far against what the archive may unpack to.
struct UnpackBudget
{
    qint64 allowed = 0;
    qint64 used = 0;

    void spend(qint64 bytes)
    {
        used += bytes;
        if (used > allowed)
            throw std::runtime_error(
                QStringLiteral("The phone's archive unpacks to more than %1 MB, far more than its databases "
                               "take; the fetch was stopped and its files removed.")
                    .arg(allowed >> 20)
                    .toStdString());
    }
};

// Makes `target` and its missing parents below `folder`, noting each one
// made. A level that cannot be made is logged; what would go below it is
// then skipped in turn.
void makeFolders(const QString &folder, const QString &target, WrittenPaths &written)
{
    QStringList missing;
    const QString base = QDir::cleanPath(folder);
    // Each level is shorter than the one before, so the walk ends.
    for (QString level = QDir::cleanPath(target); level.size() > base.size() && level.startsWith(base);) {
        const QFileInfo info(level);
        if (info.exists() || info.isSymLink())
            break;
        missing.prepend(level);
        const QString parent = info.absolutePath();
        if (parent.size() >= level.size())
            break;
        level = parent;
    }
    for (const QString &level : qAsConst(missing)) {
        // mkdir never follows a link that took the name meanwhile.
        if (::mkdir(QFile::encodeName(level).constData(), 0777) != 0) {
            qWarning("extractFileRelayArchive, cannot create the folder %s: %s.", qUtf8Printable(level),
                     qUtf8Printable(qt_error_string(errno)));
            return;
        }
        written.addFolder(level);
    }
}

void report(const FileRelayProgress &progress, const QString &status, int value, const QString &text)
{
    if (progress.report)
        progress.report(status, value, text);
}

void throwIfCancelled(const FileRelayProgress &progress)
{
    if (progress.cancelled && progress.cancelled())
        throw -1;
}

std::runtime_error fileError(const char *pattern, const QFile &file)
{
    return std::runtime_error(QString::fromLatin1(pattern).arg(file.fileName(), writeFailureText(file)).toStdString());
}

// True when a link sits at `target` or at any folder between `folder` and it:
// writing there would follow the link.
bool linkOnTheWay(const QString &folder, const QString &target)
{
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    QString path = QDir::cleanPath(target);
    while (path.size() > base.size() && path.startsWith(base)) {
        if (QFileInfo(path).isSymLink())
            return true;
        const QString parent = QFileInfo(path).absolutePath();
        if (parent.size() >= path.size())
            return true; // a path Qt no longer splits is not written
        path = parent;
    }
    return false;
}

QString lastComponent(const QString &name)
{
    const QStringList parts = name.split('/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

void setEntryTimes(QFile &file, archive_entry *entry)
{
    // Failures are of no consequence: the file is complete without its times.
    // cpio keeps no access time; the file then keeps the one it has.
    if (archive_entry_atime_is_set(entry))
        file.setFileTime(QDateTime::fromSecsSinceEpoch(archive_entry_atime(entry), Qt::UTC),
                         QFileDevice::FileAccessTime);
    file.setFileTime(QDateTime::fromSecsSinceEpoch(archive_entry_mtime(entry), Qt::UTC),
                     QFileDevice::FileModificationTime);
}

// Names of a hard link that arrived without data, by the name libarchive
// gives the link's first entry. newc stores a linked file's data only with
// its last name; the names before it are filled from that one.
using EmptyLinkNames = QHash<QString, QStringList>;

void fillHardLinks(archive_entry *entry, const QString &name, const QString &target, qint64 written,
                   EmptyLinkNames &emptyLinks, WrittenPaths &writtenPaths, UnpackBudget &budget)
{
    if (archive_entry_nlink(entry) <= 1)
        return;
    const char *first = archive_entry_hardlink(entry);
    const QString key = first ? fitPathComponents(cleanFileRelayEntryName(QString::fromUtf8(first))) : name;
    if (written == 0) {
        emptyLinks[key].append(target);
        return;
    }
    // Taken out of the table, so that each empty name is filled once. Every
    // name passed the checks of its own entry, and no entry makes a link.
    QFile source(target);
    for (const QString &empty : emptyLinks.take(key)) {
        if (empty == target)
            continue;
        // Each copy counts: many names of one large file would fill a disk.
        budget.spend(written);
        writtenPaths.addFile(empty);
        QFile::remove(empty);
        if (!source.copy(empty))
            throw std::runtime_error(
                QStringLiteral("create %1 error. %2").arg(empty, source.errorString()).toStdString());
        QFile copy(empty);
        if (copy.open(QIODevice::ReadWrite))
            setEntryTimes(copy, entry);
    }
}

// The bytes written, or -1 when the file cannot be made for its name or its
// place (logged; the walk goes on).
qint64 extractRegularFile(archive *reader, archive_entry *entry, const QString &target, QByteArray &buffer,
                          const FileRelayProgress &progress, UnpackBudget &budget, WrittenPaths &writtenPaths)
{
    // Made first by a call that gives the system's reason and follows no
    // link that took the name; then opened by name, which keeps that name
    // for the texts below.
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        const QString why = qt_error_string(error);
        if (!isNameOrPlaceError(error))
            throw std::runtime_error(QStringLiteral("create %1 error. %2").arg(target, why).toStdString());
        qWarning("extractFileRelayArchive, cannot create %s: %s; entry skipped.", qUtf8Printable(target),
                 qUtf8Printable(why));
        return -1;
    }
    ::close(fd);
    QFile file(target);
    writtenPaths.addFile(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw fileError("create %1 error. %2", file);
    const qint64 size = archive_entry_size(entry);
    qint64 written = 0;
    for (;;) {
        throwIfCancelled(progress);
        report(progress, QString(), -1, QStringLiteral("Extracted: %L1KB / %L2KB").arg(written / 1024).arg(size / 1024));
        const la_ssize_t count = archive_read_data(reader, buffer.data(), size_t(buffer.size()));
        // 0 ends the entry; a negative count is a damaged entry, kept in part.
        if (count <= 0)
            break;
        budget.spend(count);
        if (file.write(buffer.constData(), count) != count)
            throw fileError("write %1 error. %2", file);
        written += count;
    }
    // Small pieces wait in the file's buffer: a disk that fills up shows
    // only when they are flushed.
    if (!file.flush())
        throw fileError("write %1 error. %2", file);
    setEntryTimes(file, entry);
    return written;
}

// The walk over the archive's entries; the number of entries read.
int unpackEntries(archive *a, const QString &archivePath, const QString &folder, const FileRelayProgress &progress,
                  UnpackBudget &budget, WrittenPaths &writtenPaths)
{
    const auto openError = [&](int result) {
        return std::runtime_error(QStringLiteral("open %1(%2) error.").arg(archivePath, QString::number(result)).toStdString());
    };
    QByteArray buffer(kFileRelayUnpackChunkBytes, Qt::Uninitialized);
    EmptyLinkNames emptyLinks;
    int entries = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int result = archive_read_next_header(a, &entry);
        if (result != ARCHIVE_OK) {
            // An empty reply, or one where not even the first entry reads, is
            // no archive: succeeding without files would hide that.
            if (entries == 0)
                throw openError(result);
            break;
        }
        ++entries;
        throwIfCancelled(progress);

        // The stored bytes, never converted through the locale.
        const char *rawName = archive_entry_pathname(entry);
        const QString name =
            fitPathComponents(cleanFileRelayEntryName(QString::fromUtf8(rawName ? rawName : "")));
        report(progress, QStringLiteral("Extracting %1").arg(lastComponent(name)), -1, QString());

        const QString target = containedPath(folder, name);
        if (target.isEmpty()) {
            // The archive's own top folder ("." or "./") is no entry to write.
            if (name.isEmpty() || name == QLatin1String("."))
                continue;
            qWarning("extractFileRelayArchive, entry name refused (outside the folder, or a path longer than %d "
                     "bytes): %s; entry skipped.",
                     kMaxPathBytes, qUtf8Printable(name.left(256)));
            continue;
        }
        if (linkOnTheWay(folder, target)) {
            qWarning("extractFileRelayArchive, a link lies on the way to %s; entry skipped.", qUtf8Printable(name));
            continue;
        }
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            makeFolders(folder, target, writtenPaths);
        } else if (type == AE_IFREG) {
            // Phones list files before their folders, or leave folders out.
            makeFolders(folder, QFileInfo(target).absolutePath(), writtenPaths);
            const qint64 written = extractRegularFile(a, entry, target, buffer, progress, budget, writtenPaths);
            if (written >= 0)
                fillHardLinks(entry, name, target, written, emptyLinks, writtenPaths, budget);
        }
        // Links, devices, pipes and sockets are skipped.
    }
    return entries;
}

} // namespace

QString cleanFileRelayEntryName(const QString &name)
{
    static const QRegularExpression leadingDot(QStringLiteral("^\\./"));
    static const QRegularExpression forbidden(QStringLiteral("[:*?\"<>|]"));
    QString clean = name;
    clean.remove(leadingDot);
    clean.remove(forbidden);
    return clean;
}

qint64 FileRelayLimits::unpackedAllowance(qint64 archiveBytes) const
{
    // The ratio's product is capped first, so it cannot overflow.
    const qint64 byRatio = archiveBytes > maxUnpackedBytes / qMax<qint64>(1, maxExpansionRatio)
        ? maxUnpackedBytes
        : archiveBytes * maxExpansionRatio;
    return qMin(maxUnpackedBytes, qMax(minUnpackedAllowance, byRatio));
}

int extractFileRelayArchive(const QString &archivePath, const QString &folder, const FileRelayProgress &progress,
                            const FileRelayLimits &limits)
{
    ArchiveReader reader;
    archive *a = reader.handle();
    if (!a)
        throw std::runtime_error("extractFileRelayArchive, archive_read_new failed.");
    // The phone sends gzip. The other filters of libarchive may run an outside
    // decompressor program, which bytes from a peer must not be able to start.
    archive_read_support_filter_gzip(a);
    archive_read_support_format_all(a);
    const QByteArray nativePath = QFile::encodeName(archivePath);
    const auto openError = [&](int result) {
        return std::runtime_error(QStringLiteral("open %1(%2) error.").arg(archivePath, QString::number(result)).toStdString());
    };
    const int result = archive_read_open_filename(a, nativePath.constData(), kFileRelayUnpackChunkBytes);
    if (result != ARCHIVE_OK)
        throw openError(result);

    WrittenPaths writtenPaths;
    UnpackBudget budget;
    budget.allowed = limits.unpackedAllowance(QFileInfo(archivePath).size());
    int entries = 0;
    try {
        entries = unpackEntries(a, archivePath, folder, progress, budget, writtenPaths);
    } catch (int) {
        // A cancel keeps what was unpacked before it; only a failure clears.
        writtenPaths.keep();
        throw;
    }
    writtenPaths.keep();
    return entries;
}
