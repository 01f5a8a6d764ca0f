#include "exportoutputs.h"

#include "datafolder.h"
#include "exporterror.h"
#include "filelock.h"
#include "filesync.h"
#include "safepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void throwCannotWrite(const QString &target, const QString &reason)
{
    throw cannotWriteError(target, reason);
}

QString absoluteFolder(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

[[noreturn]] void throwNotA(const QString &path, const QString &kind, const char *expected)
{
    throwCannotWrite(path, QStringLiteral("it is %1, not %2.").arg(kind, QLatin1String(expected)));
}

} // namespace

ExportOutputs::ExportOutputs()
    : m_runId(QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))
{
}

// Closing releases the locks; a record left (a run dropped without commit or
// rollback) stays for the next run, as a kill leaves it.
ExportOutputs::~ExportOutputs() = default;

void ExportOutputs::holdFolder(const QString &folder)
{
    const QString path = absoluteFolder(folder);
    if (m_folder.isEmpty())
        m_folder = path;
    if (m_heldFolders.count(path))
        return;
    // The folder itself carries the lock, so no lock file is left in it.
    std::unique_ptr<FileLock> lock(new FileLock(path));
    switch (lock->tryLock()) {
    case FileLock::State::Held:
        m_heldFolders.emplace(path, std::move(lock));
        return;
    case FileLock::State::Busy:
        // The other run writes into it: its removal is that run's.
        m_createdFolders.clear();
        throw std::runtime_error(QStringLiteral("Another export into %1 is running; export again when it has ended.")
                                     .arg(QDir::toNativeSeparators(path))
                                     .toStdString());
    case FileLock::State::Refused:
        // Unguarded, another run could take this run's files for its own.
        throw std::runtime_error(QStringLiteral("The export folder %1; nothing was exported.")
                                     .arg(lock->refusal())
                                     .toStdString());
    }
}

ExportOutputs::Placed ExportOutputs::placed(const QString &path)
{
    Placed file;
    file.path = path;
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        file.device = quint64(info.st_dev);
        file.inode = quint64(info.st_ino);
    }
    return file;
}

bool ExportOutputs::isStill(const Placed &file)
{
    struct stat info;
    return ::lstat(QFile::encodeName(file.path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           quint64(info.st_dev) == file.device && quint64(info.st_ino) == file.inode;
}

void ExportOutputs::refuseNonFolderOnWay(const QString &folder) const
{
    if (m_folder.isEmpty() || folder == m_folder || !isPathInside(m_folder, folder))
        return;
    QString kind;
    const QString blocked = firstNonFolder(m_folder, QDir(m_folder).relativeFilePath(folder), &kind);
    if (!blocked.isEmpty())
        throwNotA(blocked, kind, "a folder");
}

void ExportOutputs::checkFolderPlace(const QString &path) const
{
    refuseNonFolderOnWay(absoluteFolder(path));
}

void ExportOutputs::checkFilePlace(const QString &path) const
{
    const QString absolute = absoluteFolder(path);
    refuseNonFolderOnWay(QFileInfo(absolute).absolutePath());
    const QString kind = entryKind(absolute);
    if (!kind.isEmpty() && !isRegularFile(absolute))
        throwNotA(absolute, kind, "a file");
}

bool ExportOutputs::makeFolder(const QString &path, QString *why)
{
    const QString absolute = absoluteFolder(path);
    refuseNonFolderOnWay(absolute);
    // Only what is surely missing is made; mkdir makes no folder through a
    // link at its own name.
    QStringList missing;
    for (QString p = absolute; !entryExists(p); p = QFileInfo(p).absolutePath()) {
        missing.prepend(p);
        if (QFileInfo(p).absolutePath() == p)
            break;
    }
    for (const QString &p : missing) {
        if (::mkdir(QFile::encodeName(p).constData(), 0777) != 0) {
            const int error = errno;
            // ENOTDIR: what stands above is no folder; it is named, not the folder.
            const QString above = QFileInfo(p).absolutePath();
            const QString kind = entryKind(above);
            if (why)
                *why = error == ENOTDIR && !kind.isEmpty() && kind != QLatin1String("a folder")
                    ? QStringLiteral("%1 is %2, not a folder").arg(QDir::toNativeSeparators(above), kind)
                    : QString::fromLocal8Bit(std::strerror(error));
            return false;
        }
        m_createdFolders << p;
    }
    // A link put in a made folder's place meanwhile is not passed through.
    refuseNonFolderOnWay(absolute);
    if (QFileInfo(absolute).isDir())
        return true;
    const QString kind = entryKind(absolute);
    if (why)
        *why = kind.isEmpty() ? QStringLiteral("the folder cannot be made there")
                              : QStringLiteral("it is %1, not a folder").arg(kind);
    return false;
}

bool ExportOutputs::copyNewFile(const QString &source, const QString &target, QString *why)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (why)
            *why = in.errorString();
        return false;
    }
    return copyNewFile(in, target, why);
}

bool ExportOutputs::copyNewFile(QFile &source, const QString &target, QString *why)
{
    checkFilePlace(target);
    // An existing file is left as it is; the copy is made exclusively, so it
    // neither follows a link nor opens a pipe put there since.
    if (entryExists(target))
        return false;
    QString reason;
    CopyFailure failure = CopyFailure::None;
    if (!copyToNewFile(source, target, &reason, &failure)) {
        if (failure == CopyFailure::TargetWrite)
            throwCannotWrite(QDir::toNativeSeparators(target), reason);
        if (why)
            *why = failure == CopyFailure::SourceRead ? reason : QString();
        return false;
    }
    m_createdFiles << placed(target);
    m_copiedInto.insert(QFileInfo(target).absolutePath());
    return true;
}

void ExportOutputs::syncCopiedFolders()
{
    QSet<QString> folders = m_copiedInto;
    for (const QString &made : qAsConst(m_createdFolders))
        folders.insert(QFileInfo(made).absolutePath());
    for (const QString &folder : qAsConst(folders)) {
        if (!syncFolderToDisk(folder))
            throwCannotWrite(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(errno)));
    }
}

void ExportOutputs::addCreatedFile(const QString &path)
{
    m_createdFiles << placed(path);
}

QString ExportOutputs::stagedName(const QString &target, const QString &kind, const QSet<QString> &taken) const
{
    const QFileInfo info(target);
    for (int n = 0;; ++n) {
        const QString path = info.absoluteDir().absoluteFilePath(ExportJournal::stagedFileName(info.fileName(), m_runId, kind, n));
        if (!taken.contains(path) && !entryExists(path))
            return path;
    }
}

QString ExportOutputs::stage(const QString &target)
{
    const QString folder = QFileInfo(target).absolutePath();
    checkFilePlace(target);
    holdFolder(folder);
    // Made before the temporary exists, so a kill never leaves one without
    // the record of its run.
    if (!m_records.count(folder))
        m_records.emplace(folder, std::unique_ptr<ExportJournal>(new ExportJournal(folder, m_runId)));
    const QString path = stagedName(target, QStringLiteral("part"));
    m_staged << qMakePair(path, QFileInfo(target).absoluteFilePath());
    return path;
}

void ExportOutputs::noteCommit(const QList<QPair<QString, QString>> &asides)
{
    std::map<QString, QByteArray> parts, olds; // folder -> its lines
    for (const auto &file : qAsConst(m_staged)) {
        const QFileInfo target(file.second);
        parts[target.absolutePath()] += "part " + ExportJournal::recordLine(QFileInfo(file.first).fileName(), target.fileName()) + '\n';
    }
    for (const auto &aside : asides) {
        const QFileInfo target(aside.second);
        olds[target.absolutePath()] += "old " + ExportJournal::recordLine(QFileInfo(aside.first).fileName(), target.fileName()) + '\n';
    }
    for (auto &record : m_records)
        record.second->append(parts[record.first] + "commit\n" + olds[record.first]);
}

void ExportOutputs::removeRecords()
{
    for (auto &record : m_records)
        record.second->remove();
    m_records.clear();
}

void ExportOutputs::commit()
{
    syncCopiedFolders();
    // Each earlier file's name aside is chosen and recorded before any
    // rename; from the record's "commit" on, a killed run is finished, not
    // undone: every temporary is whole.
    QList<QPair<QString, QString>> asides; // earlier file's name aside, target
    QHash<QString, QString> asideOf;
    QSet<QString> taken;
    for (const auto &file : qAsConst(m_staged)) {
        // Only an earlier regular file is replaced; anything else put at a
        // target since it was staged stops the run before a rename.
        if (!entryExists(file.second))
            continue;
        if (!isRegularFile(file.second)) {
            const QString kind = entryKind(file.second);
            const int error = errno;
            removeRecords();
            if (kind.isEmpty())
                throwCannotWrite(file.second, QString::fromLocal8Bit(std::strerror(error)));
            throwNotA(file.second, kind, "a file");
        }
        const QString aside = stagedName(file.second, QStringLiteral("old"), taken);
        taken.insert(aside);
        asideOf.insert(file.second, aside);
        asides << qMakePair(aside, file.second);
    }
    try {
        noteCommit(asides);
    } catch (...) {
        removeRecords();
        throw;
    }
    if (m_commitHook)
        m_commitHook(QString());
    // Earlier files are first moved aside, so that a failure halfway puts
    // every one of them back and the run replaces all or nothing.
    QList<QPair<Placed, QString>> done; // page put in place, its earlier file moved aside ("" when none)
    auto undo = [&done]() {
        for (int i = done.size() - 1; i >= 0; --i) {
            // Only a page that is still this run's goes.
            if (!isStill(done[i].first))
                continue;
            QFile::remove(done[i].first.path);
            if (!done[i].second.isEmpty())
                renameExportFile(done[i].second, done[i].first.path);
        }
    };
    for (const auto &file : qAsConst(m_staged)) {
        const QString &target = file.second;
        const QString aside = asideOf.value(target);
        if (!aside.isEmpty()) {
            if (!renameExportFile(target, aside)) {
                const QString error = QString::fromLocal8Bit(std::strerror(errno));
                undo();
                removeRecords();
                throwCannotWrite(target, error);
            }
            if (m_commitHook)
                m_commitHook(aside);
        }
        const Placed page = placed(file.first);
        if (!renameExportFile(file.first, target)) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            if (!aside.isEmpty())
                renameExportFile(aside, target);
            undo();
            removeRecords();
            throwCannotWrite(target, error);
        }
        done << qMakePair(Placed{target, page.device, page.inode}, aside);
        if (m_commitHook)
            m_commitHook(target);
    }
    m_staged.clear();
    for (const auto &d : done) {
        if (!d.second.isEmpty())
            QFile::remove(d.second);
    }
    removeRecords();
}

void ExportOutputs::rollback()
{
    for (const auto &file : m_staged) {
        if (isRegularFile(file.first))
            QFile::remove(file.first);
    }
    m_staged.clear();
    removeRecords();
    for (int i = m_createdFiles.size() - 1; i >= 0; --i) {
        if (isStill(m_createdFiles.at(i)))
            QFile::remove(m_createdFiles.at(i).path);
    }
    m_createdFiles.clear();
    // Another writer may have put files into a folder the run made while it
    // ran: such a folder stays, with them, and so do its parents.
    for (int i = m_createdFolders.size() - 1; i >= 0; --i)
        QDir().rmdir(m_createdFolders.at(i));
    m_createdFolders.clear();
}
