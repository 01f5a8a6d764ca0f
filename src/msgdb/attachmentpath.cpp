#include "attachmentpath.h"

#include "msgrecords.h"
#include "safepath.h"
#include "sqlite_qt.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>

#include <sys/stat.h>

namespace {

// The name relative to the "file-relay" folder, before it is checked.
QString relayName(const QString &filename)
{
    QString name = filename;
    // Only the first "/" goes: "//x" stays absolute and is refused later.
    if (name.startsWith('/'))
        name.remove(0, 1);
    if (name.startsWith(QLatin1String("~/")))
        name.replace(0, 2, QStringLiteral("var/mobile/"));
    // Characters that a Windows file name cannot hold; backslashes stay.
    static const QRegularExpression forbidden(QStringLiteral("[:*?\"<>|]"));
    name.remove(forbidden);
    // Names past a file system's limit were shortened when they were copied.
    return fitPathComponents(name);
}

// True when following the links of `path` never ends: a link to itself,
// two that lead to each other, or such a link on the way.
bool leadsIntoLinkLoop(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) != 0 && errno == ELOOP;
}

} // namespace

QString attachmentLocalPath(const QDir &fileRelayDir, const QString &filename)
{
    if (filename.isEmpty())
        return QString();
    return containedPath(fileRelayDir.absolutePath(), relayName(filename));
}

QString attachmentRefusal(const QDir &fileRelayDir, const QString &filename)
{
    if (filename.isEmpty())
        return QString();
    const QString path = attachmentLocalPath(fileRelayDir, filename);
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        if (info.isFile() || (!info.exists() && !info.isSymLink()))
            return QString();
        return QStringLiteral("%1 (not a regular file)").arg(QDir::toNativeSeparators(path));
    }
    // Refused by its name (it names no file of the folder), or by a link on
    // the way that leads elsewhere.
    const QStringList parts = relayName(filename).replace('\\', '/').split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || filename.startsWith(QLatin1String("//")) || parts.contains(QStringLiteral(".."))
        || parts.contains(QStringLiteral(".")))
        return QString();
    const QString base = QDir::cleanPath(fileRelayDir.absolutePath());
    const QString lexical = base + '/' + parts.join('/');
    if (leadsIntoLinkLoop(lexical))
        return QStringLiteral("%1 (a loop of links: %2)").arg(QDir::toNativeSeparators(lexical), qt_error_string(ELOOP));
    const QFileInfo info(lexical);
    const QString real = info.canonicalFilePath();
    const QString realBase = QFileInfo(base).canonicalFilePath();
    if (!real.isEmpty() && !realBase.isEmpty() && isPathInside(realBase, real))
        return QString(); // refused for its length, not for where it leads
    if (!real.isEmpty())
        return QStringLiteral("%1 (a link that leads out of the phone folder, to %2)")
            .arg(QDir::toNativeSeparators(lexical), QDir::toNativeSeparators(real));
    if (info.isSymLink())
        return QStringLiteral("%1 (a link that leads nowhere)").arg(QDir::toNativeSeparators(lexical));
    return QString();
}

QStringList refusedAttachmentFiles(Sqlite3DB &db, const QDir &fileRelayDir)
{
    QStringList refused;
    QSet<QString> seen;
    Sqlite3Cursor rows = db.queryThrow("select filename from attachment order by rowid");
    while (rows.moveNext()) {
        const QString filename = rows.getText("filename");
        if (seen.contains(filename))
            continue;
        seen.insert(filename);
        const QString refusal = attachmentRefusal(fileRelayDir, filename);
        if (!refusal.isEmpty())
            refused << refusal;
    }
    return refused;
}

bool openAttachmentFile(QFile &file, const _MsgAttachment &attachment, QString *why)
{
    return attachment.openLocalFile(file, why);
}

bool openAttachmentOrName(QFile &file, const _MsgAttachment &attachment, QString *refusal)
{
    QString why;
    if (attachment.openLocalFile(file, &why)) {
        refusal->clear();
        return true;
    }
    if (!why.isEmpty())
        *refusal = QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(attachment.localPath), why);
    else if (!attachment.localFolder.isEmpty() && attachment.localPath.isEmpty())
        *refusal = attachmentRefusal(QDir(attachment.localFolder), attachment.filename);
    else
        refusal->clear();
    return false;
}
