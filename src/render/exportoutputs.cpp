#include "exportoutputs.h"

#include "datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    return path;
}

namespace {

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

void ExportOutputs::commit()
{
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
            throwCannotWrite(target, QStringLiteral("a folder of that name exists."));
        }
        QString aside;
        if (info.exists() || info.isSymLink()) {
            aside = stagedName(target, QStringLiteral("old"));
            if (!renamePath(target, aside)) {
                const QString error = QString::fromLocal8Bit(std::strerror(errno));
                undo();
                throwCannotWrite(target, error);
            }
        }
        if (!renamePath(file.first, target)) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            if (!aside.isEmpty())
                renamePath(aside, target);
            undo();
            throwCannotWrite(target, error);
        }
        done << qMakePair(target, aside);
    }
    m_staged.clear();
    for (const auto &d : done) {
        if (!d.second.isEmpty())
            QFile::remove(d.second);
    }
}

void ExportOutputs::rollback()
{
    for (const auto &file : m_staged)
        QFile::remove(file.first);
    m_staged.clear();
    for (int i = m_createdFiles.size() - 1; i >= 0; --i)
        QFile::remove(m_createdFiles.at(i));
    m_createdFiles.clear();
    // A folder the run made holds only what the run put there.
    for (int i = m_createdFolders.size() - 1; i >= 0; --i)
        removeDirRecursively(m_createdFolders.at(i));
    m_createdFolders.clear();
}
