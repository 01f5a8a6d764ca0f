#include "exportjournal.h"

#include "exporterror.h"
#include "safepath.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>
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

// The name of the record; earlier versions wrote only this one.
const QString kRecordName = QStringLiteral(".export.journal");
const QString kTwinKind = QStringLiteral("export");

// A record lists a line per page; this is room for far more pages than a run
// writes, and bounds what a planted record can make us read.
constexpr qint64 kMaxRecordBytes = 16 * 1024 * 1024;

// ".export.<run id>.journal": the record of a run that found kRecordName taken.
QString runRecordName(const QString &runId)
{
    return QStringLiteral(".export.%1.journal").arg(runId);
}

} // namespace

bool renameExportFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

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

QString ExportJournal::stagedFileName(const QString &target, const QString &runId, const QString &kind, int n)
{
    // A target name too long to leave room for the rest is fitted, so that
    // a long name can be staged too.
    const QString rest = QStringLiteral(".%1.%2%3").arg(runId, kind, QString::number(n));
    return QLatin1Char('.') + fitFileName(target, kMaxFileNameBytes - 1 - QFile::encodeName(rest).size()) + rest;
}

QByteArray ExportJournal::recordLine(const QString &staged, const QString &target)
{
    return QFile::encodeName(staged).toPercentEncoding() + '/' + QFile::encodeName(target).toPercentEncoding();
}

ExportJournal::ExportJournal(const QString &folder, const QString &runId) : m_folder(folder), m_runId(runId)
{
    const QDir dir(folder);
    // Never appended to a record left by another run, nor through a link.
    // Where another file holds the usual name (one this program cannot
    // show it wrote, left as it is), the run's record takes a name of its
    // own, so that a kill during this run is still cleaned up.
    QString why;
    for (const QString &name : {kRecordName, runRecordName(runId)}) {
        m_file.reset(new QFile(dir.absoluteFilePath(name)));
        if (m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        why = m_file->errorString();
    }
    // The record is the run's own: the box names the user's folder it is in.
    if (!m_file->isOpen())
        throw cannotWriteError(folder, why);
    // Held until the record is removed: a recovery leaves a held record alone.
    while (::flock(m_file->handle(), LOCK_EX) != 0 && errno == EINTR) {
    }
    m_twin.reset(new RecordTwin(kTwinKind, folder, runId));
    try {
        append("export " + runId.toLatin1() + '\n');
    } catch (...) {
        ::unlink(QFile::encodeName(m_file->fileName()).constData());
        throw;
    }
}

ExportJournal::~ExportJournal() = default;

void ExportJournal::append(const QByteArray &lines)
{
    if (!m_file)
        return;
    const QByteArray bytes = m_bytes + lines;
    // The twin first, so that a record in place always has one.
    m_twin->write(bytes);
    if (m_file->write(lines) != lines.size() || !m_file->flush())
        throw cannotWriteError(m_folder, writeFailureText(*m_file));
    m_bytes = bytes;
}

void ExportJournal::remove()
{
    if (!m_file)
        return;
    // Unlinked while still locked (QFile::remove() would close it first),
    // then the twin after it.
    ::unlink(QFile::encodeName(m_file->fileName()).constData());
    m_file->close();
    m_file.reset();
    m_twin->remove();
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
    return ok && staged == ExportJournal::stagedFileName(target, runId, kind, n);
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

    // Unlinks the record while it is still locked, so that no run's record
    // of that name can be taken for it.
    void remove() const { ::unlink(QFile::encodeName(m_path).constData()); }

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
        if (!entryExists(to) || isRegularFile(to))
            whole = renameExportFile(from, to) && whole;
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
        else if (!entryExists(to))
            whole = renameExportFile(from, to) && whole;
    }
    return whole;
}

} // namespace


namespace {

// Carries out one record of the folder; `nameRunId` is the run id its name
// gives (empty for the usual name).
ExportJournal::Recovery recoverRecord(const QDir &dir, const QString &name, const QString &nameRunId,
    const ExportTargets &targets)
{
    using Recovery = ExportJournal::Recovery;
    const QString folder = dir.absolutePath();
    const QString recordPath = dir.absoluteFilePath(name);
    HeldRecord held(recordPath);
    QString why;
    switch (held.open(&why)) {
    case HeldRecord::Absent:
        return Recovery::NothingFound;
    case HeldRecord::Running:
        return Recovery::Running;
    case HeldRecord::Refused:
        qWarning("ExportJournal::recover, %s left as it is: %s.", qUtf8Printable(recordPath), qUtf8Printable(why));
        return Recovery::Unverified;
    case HeldRecord::Held:
        break;
    }
    QByteArray bytes;
    ExportRecord record;
    QString runId;
    if (held.read(kMaxRecordBytes, &bytes, &why) && bytes.isEmpty()) {
        // Made, then killed before its first line: it names no file, and
        // left in place it would only take the name from later runs.
        held.remove();
        return Recovery::NothingFound;
    }
    if (why.isEmpty() && !hasTwin(folder, bytes, &runId))
        why = QStringLiteral("its twin is not in the data folder: this program did not write it");
    if (why.isEmpty() && !nameRunId.isEmpty() && runId != nameRunId)
        why = QStringLiteral("its run id is not the one of its name");
    if (why.isEmpty())
        why = parseRecord(bytes, targets, &record);
    if (!why.isEmpty()) {
        qWarning("ExportJournal::recover, %s left as it is: %s.", qUtf8Printable(recordPath), qUtf8Printable(why));
        return Recovery::Unverified;
    }
    if (record.committed) {
        if (!finishCommit(dir, record))
            return Recovery::Unfinished;
    } else {
        removeTemporaries(dir, record.runId);
    }
    held.remove();
    RecordTwin(kTwinKind, folder, record.runId).remove();
    return Recovery::Done;
}

} // namespace

ExportJournal::Recovery ExportJournal::recover(const QString &folder, const ExportTargets &targets)
{
    const QDir dir(folder);
    QList<Recovery> results{recoverRecord(dir, kRecordName, QString(), targets)};
    const QStringList named = dir.entryList(QStringList{QStringLiteral(".export.*.journal")},
        QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : named) {
        const QString runId = name.mid(8, name.size() - 16);
        // Only names a run gives; every other is no record of ours.
        if (name == runRecordName(runId) && isRunId(runId.toLatin1()))
            results << recoverRecord(dir, name, runId, targets);
    }
    for (const Recovery worst : {Recovery::Unfinished, Recovery::Unverified, Recovery::Running, Recovery::Done}) {
        if (results.contains(worst))
            return worst;
    }
    return Recovery::NothingFound;
}
