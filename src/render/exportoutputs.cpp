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

QString ExportOutputs::stage(const QString &target)
{
    const QFileInfo info(target);
    QString path;
    for (int n = 0;; ++n) {
        path = info.absoluteDir().absoluteFilePath(QStringLiteral(".%1.part%2").arg(info.fileName(), QString::number(n)));
        if (!QFileInfo::exists(path))
            break;
    }
    m_staged << qMakePair(path, info.absoluteFilePath());
    return path;
}

void ExportOutputs::commit()
{
    while (!m_staged.isEmpty()) {
        const QPair<QString, QString> file = m_staged.first();
        // rename(2) replaces the target in one step.
        if (std::rename(QFile::encodeName(file.first).constData(), QFile::encodeName(file.second).constData()) != 0) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(file.second, error).toStdString());
        }
        m_staged.removeFirst();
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
