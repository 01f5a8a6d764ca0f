/*
 * Names each twin by hashing kind, resolved folder and key, then writes, compares and removes that
 * file; write saves durably with owner-only permissions, and matches reads one byte past the
 * expected length.
 */
#include "recordtwin.h"

#include "datafolder.h"
#include "filesync.h"
#include "safepath.h"
#include "savefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

// canonicalPath is empty for a missing folder; the cleaned absolute path then stands in.
QString resolvedFolder(const QString &folder)
{
    const QDir dir(folder);
    const QString canonical = dir.canonicalPath();
    return canonical.isEmpty() ? QDir::cleanPath(dir.absolutePath()) : canonical;
}

} // namespace

RecordTwin::RecordTwin(const QString &kind, const QString &folder, const QString &key)
{
    // The SHA-1 hex digest gives a fixed-length file name whatever the length of the folder path.
    const QByteArray name = kind.toUtf8() + '\n' + resolvedFolder(folder).toUtf8() + '\n' + key.toUtf8();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex());
    m_path = twinFolder().absoluteFilePath(kind + '-' + digest);
}

QDir RecordTwin::twinFolder()
{
    const QString path = appDataDir().absoluteFilePath(QStringLiteral("records"));
    // Owner-only permissions are applied only when this call creates the folder.
    if (!QFileInfo(path).isDir()) {
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return QDir(path);
}

void RecordTwin::write(const QByteArray &bytes) const
{
    SaveFileOptions options;
    options.permissions = QFile::ReadOwner | QFile::WriteOwner;
    options.durable = true;
    saveFileOrThrow(m_path, bytes, options);
}

bool RecordTwin::matches(const QByteArray &bytes) const
{
    QByteArray content;
    QString why;
    // One byte past the record reads enough to tell a longer twin apart.
    return readRegularFile(m_path, qint64(bytes.size()) + 1, &content, &why) && content == bytes;
}

bool RecordTwin::exists() const
{
    // QFileInfo::exists follows links, so the symlink test also counts a dangling link as present.
    return QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink();
}

void RecordTwin::remove() const
{
    QFile::remove(m_path);
    syncFolderToDisk(QFileInfo(m_path).absolutePath());
}
