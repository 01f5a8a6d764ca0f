#include "exportoutputs.h"

#include "datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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

QString ExportOutputs::stagedName(const QString &target, const QString &kind)
{
    const QFileInfo info(target);
    for (int n = 0;; ++n) {
        const QString path = info.absoluteDir().absoluteFilePath(
            QStringLiteral(".%1.%2%3").arg(info.fileName(), kind, QString::number(n)));
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

QString ExportOutputs::stage(const QString &target)
{
    const QString path = stagedName(target, QStringLiteral("part"));
    m_staged << qMakePair(path, QFileInfo(target).absoluteFilePath());
    // Recorded before the temporary exists, so a kill never leaves one unnamed.
    note(target, "part " + QFile::encodeName(QFileInfo(path).fileName() + '/' + QFileInfo(target).fileName()));
    return path;
}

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

[[noreturn]] void throwCannotWrite(const QString &target, const QString &reason)
{
    throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(target, reason).toStdString());
}

} // namespace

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
            note(target, "old " + QFile::encodeName(QFileInfo(aside).fileName() + '/' + info.fileName()));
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

// The temporaries and moved-aside files are hidden names of one shape.
bool isStagedName(const QString &name)
{
    static const QRegularExpression shape(QStringLiteral("^\\..+\\.(part|old)\\d+$"));
    return isPlainName(name) && shape.match(name).hasMatch();
}

} // namespace

bool ExportOutputs::recoverFolder(const QString &folder)
{
    const QDir dir(folder);
    const QString recordPath = dir.absoluteFilePath(kRecordName);
    const QFileInfo info(recordPath);
    if (info.isSymLink() || !info.isFile())
        return false;
    if (info.size() > kMaxRecordBytes) {
        qWarning("ExportOutputs::recoverFolder, record of %lld bytes left alone.", info.size());
        return false;
    }
    QFile record(recordPath);
    if (!record.open(QIODevice::ReadOnly))
        return false;
    QList<QPair<QString, QString>> parts; // temporary, target
    QStringList asides;
    bool committed = false;
    // The size read, not the bound: read() sets aside as many bytes as asked.
    for (const QByteArray &line : record.read(info.size()).split('\n')) {
        if (line == "commit") {
            committed = true;
            continue;
        }
        const int space = line.indexOf(' ');
        const QString names = QFile::decodeName(line.mid(space + 1));
        const int slash = names.indexOf(QLatin1Char('/'));
        const QString staged = names.left(slash);
        const QString target = names.mid(slash + 1);
        if (space < 0 || slash < 0 || !isStagedName(staged) || !isPlainName(target))
            continue;
        if (line.startsWith("part "))
            parts << qMakePair(staged, target);
        else if (line.startsWith("old "))
            asides << staged;
    }
    record.close();
    bool whole = true;
    for (const auto &part : qAsConst(parts)) {
        const QString from = dir.absoluteFilePath(part.first);
        if (!QFileInfo(from).isFile())
            continue;
        // A commit that was cut short is finished: its temporaries are whole pages.
        if (committed && !QFileInfo(dir.absoluteFilePath(part.second)).isDir())
            whole = renamePath(from, dir.absoluteFilePath(part.second)) && whole;
        else
            QFile::remove(from); // a folder took the name: the page has nowhere to go
    }
    for (const QString &aside : qAsConst(asides))
        QFile::remove(dir.absoluteFilePath(aside));
    if (whole)
        QFile::remove(recordPath);
    return whole;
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
