#include "exportoutputs.h"

#include "datafolder.h"
#include "safepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>

namespace {

const QString kRecordName = QStringLiteral(".export.journal");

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
    m_createdFiles << target;
    return true;
}

void ExportOutputs::addCreatedFile(const QString &path)
{
    m_createdFiles << path;
}

QString ExportOutputs::stagedName(const QString &target, const QString &kind) const
{
    const QFileInfo info(target);
    for (int n = 0;; ++n) {
        const QString path = info.absoluteDir().absoluteFilePath(stagedFileName(info.fileName(), m_runId, kind, n));
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

QString ExportOutputs::stage(const QString &target)
{
    const QString path = stagedName(target, QStringLiteral("part"));
    m_staged << qMakePair(path, QFileInfo(target).absoluteFilePath());
    // Recorded before the temporary exists, so a kill never leaves one unnamed.
    note(target, "part " + recordLine(QFileInfo(path).fileName(), QFileInfo(target).fileName()));
    return path;
}

void ExportOutputs::note(const QString &target, const QByteArray &line)
{
    const QString folder = QFileInfo(target).absolutePath();
    auto it = m_records.find(folder);
    if (it == m_records.end()) {
        std::unique_ptr<QFile> record(new QFile(QDir(folder).absoluteFilePath(kRecordName)));
        // Never appended to a record left by another run, nor through a link.
        if (!record->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            record.reset();
        it = m_records.emplace(folder, std::move(record)).first;
        // In one write with the first line, so that no record names a
        // temporary without the run that made it.
        if (it->second) {
            it->second->write("export " + m_runId.toLatin1() + '\n' + line + '\n');
            it->second->flush();
            return;
        }
    }
    if (it->second) {
        it->second->write(line + '\n');
        it->second->flush();
    }
}

void ExportOutputs::noteAll(const QByteArray &line)
{
    for (auto &record : m_records) {
        if (record.second) {
            record.second->write(line + '\n');
            record.second->flush();
        }
    }
}

void ExportOutputs::removeRecords()
{
    for (auto &record : m_records) {
        if (record.second) {
            record.second->close();
            record.second->remove();
        }
    }
    m_records.clear();
}

void ExportOutputs::commit()
{
    // From here a killed run is finished, not undone: every temporary is whole.
    noteAll("commit");
    if (m_commitHook)
        m_commitHook(QString());
    // Earlier files are first moved aside, so that a failure halfway puts
    // every one of them back and the run replaces all or nothing.
    QList<QPair<QString, QString>> done; // target, its earlier file moved aside ("" when none)
    auto undo = [&done]() {
        for (int i = done.size() - 1; i >= 0; --i) {
            QFile::remove(done[i].first);
            if (!done[i].second.isEmpty())
                renamePath(done[i].second, done[i].first);
        }
    };
    for (const auto &file : m_staged) {
        const QString &target = file.second;
        const QFileInfo info(target);
        if (info.isDir()) {
            undo();
            removeRecords();
            throwCannotWrite(target, QStringLiteral("a folder of that name exists."));
        }
        QString aside;
        if (info.exists() || info.isSymLink()) {
            aside = stagedName(target, QStringLiteral("old"));
            note(target, "old " + recordLine(QFileInfo(aside).fileName(), info.fileName()));
            if (!renamePath(target, aside)) {
                const QString error = QString::fromLocal8Bit(std::strerror(errno));
                undo();
                removeRecords();
                throwCannotWrite(target, error);
            }
            if (m_commitHook)
                m_commitHook(aside);
        }
        if (!renamePath(file.first, target)) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            if (!aside.isEmpty())
                renamePath(aside, target);
            undo();
            removeRecords();
            throwCannotWrite(target, error);
        }
        done << qMakePair(target, aside);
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
    QList<QPair<QString, QString>> parts;  // temporary, target
    QList<QPair<QString, QString>> asides; // earlier file moved aside, target
    bool committed = false;
};

// Reads a record as a run writes it:
//   export <run id>           (first, eight hex digits)
//   part <temporary>/<target> (one per staged file, before it exists)
//   commit                    (once, when every temporary is whole)
//   old <aside>/<target>      (after commit, before the target moves aside)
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

} // namespace

ExportOutputs::Recovery ExportOutputs::recoverFolder(const QString &folder, const ExportTargets &targets)
{
    const QDir dir(folder);
    const QString recordPath = dir.absoluteFilePath(kRecordName);
    if (isAbsent(recordPath))
        return Recovery::NothingFound;
    // Read as any outside file is: no link followed, no waiting on a pipe.
    QByteArray bytes;
    QString why;
    ExportRecord record;
    if (readRegularFile(recordPath, kMaxRecordBytes, &bytes, &why) && bytes.isEmpty())
        return Recovery::NothingFound; // made, then killed before its first line
    if (why.isEmpty())
        why = parseRecord(bytes, targets, &record);
    if (!why.isEmpty()) {
        qWarning("ExportOutputs::recoverFolder, %s left as it is: %s.", qUtf8Printable(recordPath), qUtf8Printable(why));
        return Recovery::Unverified;
    }

    bool whole = true;
    for (const auto &part : qAsConst(record.parts)) {
        const QString from = dir.absoluteFilePath(part.first);
        if (!isRegularFile(from))
            continue; // placed already, never made, or not ours to take
        const QString to = dir.absoluteFilePath(part.second);
        // A commit that was cut short is finished: its temporaries are whole
        // pages. Where a folder, a link or the like took the target's name,
        // the page has nowhere to go.
        if (record.committed && (isAbsent(to) || isRegularFile(to)))
            whole = renamePath(from, to) && whole;
        else
            QFile::remove(from);
    }
    for (const auto &aside : qAsConst(record.asides)) {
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
    if (!whole)
        return Recovery::Unfinished;
    QFile::remove(recordPath);
    return Recovery::Done;
}

void ExportOutputs::rollback()
{
    for (const auto &file : m_staged)
        QFile::remove(file.first);
    m_staged.clear();
    removeRecords();
    for (int i = m_createdFiles.size() - 1; i >= 0; --i)
        QFile::remove(m_createdFiles.at(i));
    m_createdFiles.clear();
    // A folder the run made holds only what the run put there.
    for (int i = m_createdFolders.size() - 1; i >= 0; --i)
        removeDirRecursively(m_createdFolders.at(i));
    m_createdFolders.clear();
}
