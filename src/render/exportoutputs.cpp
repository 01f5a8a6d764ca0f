#include "exportoutputs.h"

#include "datafolder.h"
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

const QString kRecordName = QStringLiteral(".export.journal");
const QString kTwinKind = QStringLiteral("export");

// A record lists a line per page; this is room for far more pages than a run
// writes, and bounds what a planted record can make us read.
constexpr qint64 kMaxRecordBytes = 16 * 1024 * 1024;

bool renamePath(const QString &from, const QString &to)
{
    // rename(2) replaces a file in one step.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// ".<target>.<run id>.<kind>N"; a target name too long to leave room for
// the rest is fitted (fitFileName), so that a long name can be staged too.
QString stagedFileName(const QString &target, const QString &runId, const QString &kind, int n)
{
    const QString rest = QStringLiteral(".%1.%2%3").arg(runId, kind, QString::number(n));
    return QLatin1Char('.') + fitFileName(target, kMaxFileNameBytes - 1 - QFile::encodeName(rest).size()) + rest;
}

// "<temporary>/<target>", each name percent-encoded, so that a page name
// holding a line feed or a "/" cannot break the record's lines.
QByteArray recordLine(const QString &staged, const QString &target)
{
    return QFile::encodeName(staged).toPercentEncoding() + '/' + QFile::encodeName(target).toPercentEncoding();
}

[[noreturn]] void throwCannotWrite(const QString &target, const QString &reason)
{
    throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(target, reason).toStdString());
}

QString absoluteFolder(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

} // namespace

bool ExportTargets::contains(const QString &fileName) const
{
    if (names.contains(fileName))
        return true;
    for (const QString &suffix : suffixes) {
        if (fileName.size() > suffix.size() && fileName.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

ExportOutputs::ExportOutputs()
    : m_runId(QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))
{
}

ExportOutputs::~ExportOutputs()
{
    // Closing releases the locks; a record left (a run dropped without
    // commit or rollback) stays for the next run, as a kill leaves it.
    for (const auto &held : m_heldFolders)
        ::close(held.second);
}

void ExportOutputs::holdFolder(const QString &folder)
{
    const QString path = absoluteFolder(folder);
    if (m_heldFolders.count(path))
        return;
    // The folder itself carries the lock, so no lock file is left in it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // writing into a folder that cannot be opened fails on its own
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            // The other run writes into it: its removal is that run's.
            m_createdFolders.clear();
            throw std::runtime_error(QStringLiteral("Another export into %1 is running; export again when it has ended.")
                                         .arg(QDir::toNativeSeparators(path))
                                         .toStdString());
        }
        // Some network file systems lock nothing; the export still runs there.
        qWarning("ExportOutputs::holdFolder, %s not locked: %s", qUtf8Printable(path), std::strerror(error));
        return;
    }
    m_heldFolders.emplace(path, fd);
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

bool ExportOutputs::makeFolder(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    for (QString p = absolute; !QFileInfo::exists(p); p = QFileInfo(p).absolutePath()) {
        missing.prepend(p);
        if (QFileInfo(p).absolutePath() == p)
            break;
    }
    for (const QString &p : missing) {
        if (!QDir().mkdir(p))
            return false;
        m_createdFolders << p;
    }
    return QFileInfo(absolute).isDir();
}

bool ExportOutputs::copyNewFile(const QString &source, const QString &target)
{
    if (QFileInfo::exists(target) || !QFile::copy(source, target))
        return false;
    m_createdFiles << placed(target);
    return true;
}

void ExportOutputs::addCreatedFile(const QString &path)
{
    m_createdFiles << placed(path);
}

QString ExportOutputs::stagedName(const QString &target, const QString &kind, const QSet<QString> &taken) const
{
    const QFileInfo info(target);
    for (int n = 0;; ++n) {
        const QString path = info.absoluteDir().absoluteFilePath(stagedFileName(info.fileName(), m_runId, kind, n));
        if (!taken.contains(path) && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

QString ExportOutputs::stage(const QString &target)
{
    const QString folder = QFileInfo(target).absolutePath();
    holdFolder(folder);
    // Made before the temporary exists, so a kill never leaves one without
    // the record of its run.
    recordOf(folder);
    const QString path = stagedName(target, QStringLiteral("part"));
    m_staged << qMakePair(path, QFileInfo(target).absoluteFilePath());
    return path;
}

ExportOutputs::Record &ExportOutputs::recordOf(const QString &folder)
{
    auto it = m_records.find(folder);
    if (it != m_records.end())
        return it->second;
    Record &record = m_records[folder];
    std::unique_ptr<QFile> file(new QFile(QDir(folder).absoluteFilePath(kRecordName)));
    // Never appended to a record left by another run, nor through a link.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return record;
    // Held until the record is removed: a recovery leaves a held record alone.
    while (::flock(file->handle(), LOCK_EX) != 0 && errno == EINTR) {
    }
    record.file = std::move(file);
    record.twin.reset(new RecordTwin(kTwinKind, folder, m_runId));
    append(record, "export " + m_runId.toLatin1() + '\n');
    return record;
}

void ExportOutputs::append(Record &record, const QByteArray &lines)
{
    if (!record.file)
        return;
    const QByteArray bytes = record.bytes + lines;
    // The twin first, so that a record in place always has one.
    record.twin->write(bytes);
    if (record.file->write(lines) != lines.size() || !record.file->flush())
        throwCannotWrite(record.file->fileName(), writeFailureText(*record.file));
    record.bytes = bytes;
}

void ExportOutputs::noteCommit(const QList<QPair<QString, QString>> &asides)
{
    std::map<QString, QByteArray> parts, olds; // folder -> its lines
    for (const auto &file : qAsConst(m_staged)) {
        const QFileInfo target(file.second);
        parts[target.absolutePath()] += "part " + recordLine(QFileInfo(file.first).fileName(), target.fileName()) + '\n';
    }
    for (const auto &aside : asides) {
        const QFileInfo target(aside.second);
        olds[target.absolutePath()] += "old " + recordLine(QFileInfo(aside.first).fileName(), target.fileName()) + '\n';
    }
    for (auto &record : m_records)
        append(record.second, parts[record.first] + "commit\n" + olds[record.first]);
}

void ExportOutputs::removeRecords()
{
    for (auto &record : m_records) {
        if (record.second.file) {
            // Unlinked while still locked (QFile::remove() would close it
            // first), then the twin after it.
            ::unlink(QFile::encodeName(record.second.file->fileName()).constData());
            record.second.file->close();
            record.second.twin->remove();
        }
    }
    m_records.clear();
}

void ExportOutputs::commit()
{
    // Each earlier file's name aside is chosen and recorded before any
    // rename; from the record's "commit" on, a killed run is finished, not
    // undone: every temporary is whole.
    QList<QPair<QString, QString>> asides; // earlier file's name aside, target
    QHash<QString, QString> asideOf;
    QSet<QString> taken;
    for (const auto &file : qAsConst(m_staged)) {
        const QFileInfo info(file.second);
        if (info.isDir() || !(info.exists() || info.isSymLink()))
            continue;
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
                renamePath(done[i].second, done[i].first.path);
        }
    };
    for (const auto &file : qAsConst(m_staged)) {
        const QString &target = file.second;
        const QFileInfo info(target);
        if (info.isDir()) {
            undo();
            removeRecords();
            throwCannotWrite(target, QStringLiteral("a folder of that name exists."));
        }
        const QString aside = asideOf.value(target);
        if (!aside.isEmpty()) {
            if (!renamePath(target, aside)) {
                const QString error = QString::fromLocal8Bit(std::strerror(errno));
                undo();
                removeRecords();
                throwCannotWrite(target, error);
            }
            if (m_commitHook)
                m_commitHook(aside);
        }
        const Placed page = placed(file.first);
        if (!renamePath(file.first, target)) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            if (!aside.isEmpty())
                renamePath(aside, target);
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

namespace {

// A name the record may hold: one entry of its own folder.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool isRunId(const QByteArray &id)
{
    if (id.size() != 8)
        return false;
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Whether `staged` is exactly a name stagedFileName() gives `target` in
// run `runId` for that kind, N in plain decimal.
bool isStagedNameOf(const QString &staged, const QString &target, const QString &runId, const QString &kind)
{
    int digits = 0;
    while (digits < staged.size() && staged.at(staged.size() - 1 - digits).isDigit())
        ++digits;
    if (digits == 0 || digits > 9)
        return false;
    bool ok = false;
    const int n = staged.rightRef(digits).toInt(&ok);
    return ok && staged == stagedFileName(target, runId, kind, n);
}

// What a record says, once it has verified.
struct ExportRecord
{
    QString runId;
    QList<QPair<QString, QString>> parts;  // temporary, target
    QList<QPair<QString, QString>> asides; // earlier file moved aside, target
    bool committed = false;
};

// Reads a record as a run writes it:
//   export <run id>           (first, eight hex digits, before any temporary)
//   part <temporary>/<target> (one per staged file, when the commit starts)
//   commit                    (once, when every temporary is whole)
//   old <aside>/<target>      (each earlier file to move aside)
// with the names percent-encoded.
// A kill may cut the last line short; that line is not taken. Any other
// content makes the whole record unverified: the reason, empty otherwise.
QString parseRecord(const QByteArray &bytes, const ExportTargets &targets, ExportRecord *record)
{
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast(); // the unfinished line after the last line feed, often empty
    if (lines.isEmpty() || !lines.first().startsWith("export ") || !isRunId(lines.first().mid(7)))
        return QStringLiteral("no run id on its first line");
    const QString runId = QString::fromLatin1(lines.first().mid(7));
    record->runId = runId;
    QSet<QString> stagedTargets;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line == "commit" && !record->committed) {
            record->committed = true;
            continue;
        }
        const bool part = line.startsWith("part ") && !record->committed;
        const bool old = line.startsWith("old ") && record->committed;
        const QByteArray names = line.mid(line.indexOf(' ') + 1);
        const int slash = names.indexOf('/');
        const QString staged = QFile::decodeName(QByteArray::fromPercentEncoding(names.left(slash)));
        const QString target = QFile::decodeName(QByteArray::fromPercentEncoding(names.mid(slash + 1)));
        const QString why = QStringLiteral("line %1").arg(i + 1);
        if ((!part && !old) || slash < 0 || !isPlainName(target) || target == kRecordName)
            return QStringLiteral("%1 is not one a run writes").arg(why);
        if (!targets.contains(target))
            return QStringLiteral("%1 names a target this export does not write").arg(why);
        if (!isStagedNameOf(staged, target, runId, part ? QStringLiteral("part") : QStringLiteral("old")))
            return QStringLiteral("%1 names no temporary of the run").arg(why);
        if (part) {
            stagedTargets.insert(target);
            record->parts << qMakePair(staged, target);
        } else if (!stagedTargets.contains(target)) {
            return QStringLiteral("%1 moves aside a file the run does not replace").arg(why);
        } else {
            record->asides << qMakePair(staged, target);
        }
    }
    return QString();
}

bool isAbsent(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT;
}

// The record, opened without following a link or waiting on a pipe and
// locked, as long as it is in place; closing releases the lock.
class HeldRecord
{
public:
    enum State { Absent, Refused, Running, Held };

    explicit HeldRecord(const QString &path) : m_path(path) {}
    ~HeldRecord()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldRecord(const HeldRecord &) = delete;
    HeldRecord &operator=(const HeldRecord &) = delete;

    State open(QString *why)
    {
        const QByteArray name = QFile::encodeName(m_path);
        m_fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened, named;
        if (m_fd < 0 && errno == ENOENT)
            return Absent;
        if (m_fd < 0 || ::fstat(m_fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            *why = m_fd < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("not a regular file");
            return Refused;
        }
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Running : Held;
        // A run that ended while this waited has removed what was opened.
        if (::lstat(name.constData(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
            return Absent;
        return Held;
    }

    // The whole record when it holds at most maxBytes.
    bool read(qint64 maxBytes, QByteArray *bytes, QString *why) const
    {
        char block[64 * 1024];
        for (ssize_t got; (got = ::read(m_fd, block, sizeof block)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *why = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            if (bytes->size() + got > maxBytes) {
                *why = QStringLiteral("larger than %1 bytes").arg(maxBytes);
                return false;
            }
            bytes->append(block, int(got));
        }
        return true;
    }

private:
    QString m_path;
    int m_fd = -1;
};

// Whether the data folder holds the record's twin: the program wrote this
// record. The twin is written first, so after a kill between the two writes
// it holds the record and more.
bool hasTwin(const QString &folder, const QByteArray &bytes, QString *runId)
{
    const int end = bytes.indexOf('\n');
    *runId = QString::fromLatin1(bytes.mid(7, end - 7));
    if (!bytes.startsWith("export ") || !isRunId(runId->toLatin1()))
        return false;
    QByteArray twin;
    QString why;
    return readRegularFile(RecordTwin(kTwinKind, folder, *runId).path(), kMaxRecordBytes, &twin, &why) &&
           twin.startsWith(bytes);
}

// Removes the temporaries of a run that never reached its commit: regular
// files named ".<name>.<run id>.partN" (the record names none before then).
void removeTemporaries(const QDir &dir, const QString &runId)
{
    const QString marker = QStringLiteral(".%1.part").arg(runId);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const int at = name.lastIndexOf(marker);
        if (!name.startsWith(QLatin1Char('.')) || at < 2)
            continue;
        const QString n = name.mid(at + marker.size());
        bool digits = !n.isEmpty() && n.size() <= 9;
        for (const QChar c : n)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (digits && isRegularFile(dir.absoluteFilePath(name)))
            QFile::remove(dir.absoluteFilePath(name));
    }
}

// Carries out a committed record: finishes the commit.
bool finishCommit(const QDir &dir, const ExportRecord &record)
{
    bool whole = true;
    for (const auto &part : record.parts) {
        const QString from = dir.absoluteFilePath(part.first);
        if (!isRegularFile(from))
            continue; // placed already, or not ours to take
        const QString to = dir.absoluteFilePath(part.second);
        // The temporaries are whole pages. Where a folder, a link or the
        // like took the target's name, the page has nowhere to go.
        if (isAbsent(to) || isRegularFile(to))
            whole = renamePath(from, to) && whole;
        else
            QFile::remove(from);
    }
    for (const auto &aside : record.asides) {
        const QString from = dir.absoluteFilePath(aside.first);
        if (!isRegularFile(from))
            continue;
        const QString to = dir.absoluteFilePath(aside.second);
        // The earlier file goes once its new page is in place; when none
        // came, it is put back rather than lost.
        if (isRegularFile(to))
            QFile::remove(from);
        else if (isAbsent(to))
            whole = renamePath(from, to) && whole;
    }
    return whole;
}

} // namespace

ExportOutputs::Recovery ExportOutputs::recoverFolder(const QString &folder, const ExportTargets &targets)
{
    const QDir dir(folder);
    const QString recordPath = dir.absoluteFilePath(kRecordName);
    HeldRecord held(recordPath);
    QString why;
    switch (held.open(&why)) {
    case HeldRecord::Absent:
        return Recovery::NothingFound;
    case HeldRecord::Running:
        return Recovery::Running;
    case HeldRecord::Refused:
        qWarning("ExportOutputs::recoverFolder, %s left as it is: %s.", qUtf8Printable(recordPath), qUtf8Printable(why));
        return Recovery::Unverified;
    case HeldRecord::Held:
        break;
    }
    QByteArray bytes;
    ExportRecord record;
    QString runId;
    if (held.read(kMaxRecordBytes, &bytes, &why) && bytes.isEmpty())
        return Recovery::NothingFound; // made, then killed before its first line
    if (why.isEmpty() && !hasTwin(folder, bytes, &runId))
        why = QStringLiteral("its twin is not in the data folder: this program did not write it");
    if (why.isEmpty())
        why = parseRecord(bytes, targets, &record);
    if (!why.isEmpty()) {
        qWarning("ExportOutputs::recoverFolder, %s left as it is: %s.", qUtf8Printable(recordPath), qUtf8Printable(why));
        return Recovery::Unverified;
    }
    if (record.committed) {
        if (!finishCommit(dir, record))
            return Recovery::Unfinished;
    } else {
        removeTemporaries(dir, record.runId);
    }
    QFile::remove(recordPath);
    RecordTwin(kTwinKind, folder, record.runId).remove();
    return Recovery::Done;
}

void ExportOutputs::rollback()
{
    for (const auto &file : m_staged)
        QFile::remove(file.first);
    m_staged.clear();
    removeRecords();
    for (int i = m_createdFiles.size() - 1; i >= 0; --i) {
        if (isStill(m_createdFiles.at(i)))
            QFile::remove(m_createdFiles.at(i).path);
    }
    m_createdFiles.clear();
    // A folder the run made holds only what the run put there.
    for (int i = m_createdFolders.size() - 1; i >= 0; --i)
        removeDirRecursively(m_createdFolders.at(i));
    m_createdFolders.clear();
}
