/*
 * Locates the per-product data folder, following a redirect file in the default root when there is
 * one. It also provides file helpers: free names in a folder, sanitised names, MD5 text, recursive
 * deletion that never follows links, and opening paths or web addresses with the platform.
 * appDataDir keeps its path in a global from the first call on, so the redirect file is read once
 * per run.
 */
#include "datafolder.h"

#include "safepath.h"
#include "shellopen.h"
#include "specialfolders.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

const char *const kMakerFolderName = "Corvelstane";
const char *const kProductId = "6D4F0C2B93E8571AF20D6B8C47E1A935";

namespace {

// Written once by the first appDataDir(), which main makes before any thread exists.
QString g_dataFolderPath;

} // namespace

QString defaultDataRoot()
{
    return QDir(os::roamingAppDataFolder()).absoluteFilePath(QString::fromLatin1(kMakerFolderName));
}

QString readRedirectPath()
{
    const QString redirect = QDir(defaultDataRoot()).absoluteFilePath(QString::fromLatin1(kProductId) + ".redirect");
    QFile file(redirect);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    // Only the bytes before the first NUL count as the path.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString target = QString::fromUtf8(bytes);
    // A text with a line end names no existing folder, so it falls back too.
    if (target.isEmpty() || !QFileInfo::exists(target))
        return QString();
    return target;
}

QDir appDataDir()
{
    // Worked out only on the first call, so a redirect file changed later has no effect until the
    // next run.
    if (g_dataFolderPath.isEmpty()) {
        QString root = readRedirectPath();
        if (root.isEmpty())
            root = defaultDataRoot();
        g_dataFolderPath = QDir(root).absoluteFilePath(QString::fromLatin1(kProductId));
    }
    // Checked on every call, so a deleted data folder is made again, owner-only.
    if (!QFileInfo::exists(g_dataFolderPath)) {
        QDir().mkpath(g_dataFolderPath);
        QFile::setPermissions(g_dataFolderPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return QDir(g_dataFolderPath);
}

namespace {

QString firstFreePath(const QString &path, bool fitted)
{
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    const QDir dir = info.dir();
    const auto isFree = [](const QString &candidate) {
        const QFileInfo c(candidate);
        // A dangling link reports that it does not exist, so it is also tested as a link and is
        // never taken as free.
        return !c.exists() && !c.isSymLink();
    };
    const QString first = fitted ? dir.filePath(fitFileName(fileName)) : path;
    if (isFree(first))
        return first;
    // For "photo.jpg" the tries are "photo(1).jpg", "photo(2).jpg" and so on; a name without a dot
    // gets no suffix, as in "notes(1)".
    const QString base = fileName.section('.', 0, 0);
    const int lastDot = fileName.lastIndexOf('.');
    const QString suffix = lastDot >= 0 ? fileName.mid(lastDot + 1) : QString();
    // Counts up from 1 with no bound and returns the first free candidate.
    for (qint64 n = 1;; ++n) {
        QString name = QString("%1(%2)").arg(base, QString::number(n));
        if (!suffix.isEmpty())
            name += '.' + suffix;
        const QString candidate = dir.filePath(fitted ? fitFileName(name) : name);
        if (isFree(candidate))
            return candidate;
    }
}

} // namespace

QString uniqueFilePath(const QString &path)
{
    return firstFreePath(path, false);
}

QString uniqueFittedFilePath(const QString &path)
{
    return firstFreePath(path, true);
}

QString sanitizeFileName(const QString &name)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*\\?\"<>|]"));
    QString clean = name;
    // "a:b?.txt" becomes "ab.txt"; trimming comes after the removal, so spaces that the removal
    // leaves at the ends go too.
    clean.remove(forbidden);
    clean = clean.trimmed();
    // These three name no file of their own: "" and "." are the folder, ".." its parent.
    if (clean.isEmpty() || clean == "." || clean == "..")
        return QStringLiteral("_");
    return clean;
}

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

void removeDirRecursively(const QString &folder)
{
    // "link/" names what the link points to, not the link: without the slash
    // the link itself is tested and removed.
    QString path = folder;
    // A lone "/" stays intact, since the size check stops before the last character.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const QFileInfo top(path);
    // A link is removed as a link, also when it is the path given.
    if (top.isSymLink()) {
        QFile::remove(path);
        return;
    }
    // A path that is neither a link nor a folder, or that does not exist, is left alone.
    if (!top.isDir())
        return;
    QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            QFile::remove(entry.filePath());
        else if (entry.isDir())
            removeDirRecursively(entry.filePath());
        else
            QFile::remove(entry.filePath());
    }
    // The result is not checked; a folder that is still not empty at this point stays.
    QDir().rmdir(path);
}

void openFolderInExplorer(const QString &path)
{
    os::openLocalPath(path);
}

void openUrl(const QString &target)
{
    // Any scheme beginning with http, in any case, goes to the browser; everything else, plain
    // paths included, opens as a local path.
    if (QUrl(target).scheme().startsWith("http", Qt::CaseInsensitive))
        os::openWebAddress(target);
    else
        os::openLocalPath(target);
}
