#include "devicebackup.h"

#include "appsettings.h"
#include "backup2tool.h"
#include "datafolder.h"
#include "plistnode.h"
#include "safepath.h"
#include "savefile.h"
#include "volumes.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const char kTempRootName[] = "__corvelstane_iosbk_temp";
const char kRememberedFileName[] = "__corvelstane_iosbk_temp.path";
const char kRestartNote[] = "<br/><br/>Note: You can restart your device to try again.";

// The remembered folder, or an empty text when there is none or it is not an
// absolute path.
QString rememberedFolder()
{
    QFile file(tempBackupRememberedFile());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    if (text.isEmpty() || text.contains(QChar(0)) || !QDir::isAbsolutePath(text))
        return QString();
    return QDir::cleanPath(text);
}

// True when a folder can be made in `folder` (and is removed again).
bool passesWriteTest(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    QDir dir(folder);
    const QString probe = QStringLiteral("__test%1").arg(QDateTime::currentMSecsSinceEpoch());
    if (dir.exists(probe) || !dir.mkdir(probe))
        return false;
    // rmdir, not rmpath: rmpath would also remove empty parents of the probe.
    dir.rmdir(probe);
    return true;
}

// The candidate with strictly the most free space that passes the write test;
// of equally free ones the first. Empty when none qualifies.
QString chooseRootFolder()
{
    QStringList candidates{appDataDir().absolutePath()};
    candidates += os::writableLocalVolumes();
    QString best;
    quint64 bestFree = 0;
    for (const QString &candidate : candidates) {
        if (!passesWriteTest(candidate))
            continue;
        const quint64 free = diskFreeBytes(QDir(candidate));
        if (free > bestFree) {
            bestFree = free;
            best = QDir(candidate).absolutePath();
        }
    }
    return best;
}

void rememberFolder(const QString &folder)
{
    saveFile(tempBackupRememberedFile(), folder.toUtf8());
}

// Status.plist is a few hundred bytes and Manifest.plist a few megabytes.
constexpr qint64 kMaxBackupPlistBytes = 64 * 1024 * 1024;

// Parsed root dictionary of a property-list file; a node of no type when the
// file is missing, unreadable or malformed. A FIFO, a device or a link would
// block the read or lead elsewhere: such a file reads as no list either, so
// the backup is made anew.
PlistNode readPlistFile(const QString &path)
{
    QByteArray bytes;
    QString why;
    if (!readRegularFile(path, kMaxBackupPlistBytes, &bytes, &why)) {
        qWarning("isReusableDeviceBackup, cannot read %s: %s; the backup is made anew.", qUtf8Printable(path),
            qUtf8Printable(why));
        return PlistNode::fromBytes(QByteArray());
    }
    return PlistNode::fromBytes(bytes);
}

QString escapedToolText(const QString &what)
{
    return what.toHtmlEscaped();
}

} // namespace

QString tempBackupRememberedFile()
{
    return appDataDir().absoluteFilePath(QString::fromLatin1(kRememberedFileName));
}

QDir tempBackupDir()
{
    QString folder = rememberedFolder();
    if (folder.isEmpty()) {
        folder = chooseRootFolder();
        if (folder.isEmpty())
            folder = appDataDir().absolutePath();
        rememberFolder(folder);
    }
    return QDir(QDir(folder).absoluteFilePath(QString::fromLatin1(kTempRootName)));
}

void removeTempBackupDir()
{
    removeDirRecursively(tempBackupDir().absolutePath());
    QFile::remove(tempBackupRememberedFile());
}

bool isReusableDeviceBackup(const QDir &deviceDir, const QString &productVersion)
{
    for (const char *name : {"Status.plist", "Manifest.plist", "Manifest.mbdb"}) {
        if (!QFileInfo::exists(deviceDir.filePath(QString::fromLatin1(name))))
            return false;
    }
    const PlistNode status = readPlistFile(deviceDir.filePath("Status.plist"));
    if (status.dictItem("SnapshotState").toString() != QLatin1String("finished"))
        return false;
    const PlistNode manifest = readPlistFile(deviceDir.filePath("Manifest.plist"));
    return manifest.dictItem("Lockdown").dictItem("ProductVersion").toString() == productVersion;
}

QString refusedDeviceIdText()
{
    return QStringLiteral("The device's unique id cannot name a folder.");
}

QString backupErrorText(const QString &what)
{
    return escapedToolText(what) + QString::fromLatin1(kRestartNote);
}

QString restoreErrorText(const QString &what)
{
    const QString text = escapedToolText(what);
    if (text.contains(QLatin1String("Find My iPhone must be disabled"), Qt::CaseInsensitive)) {
        return QStringLiteral("Please follow <a href=\"%1\"> this tutorial</a> to disable \"Find my iPhone\" "
                              "first and then restart your iPhone to try again.<br/><br/>")
            .arg(guidePageAddress().toHtmlEscaped());
    }
    static const QRegularExpression noSpace(
        QStringLiteral("Insufficient free disk space on device to restore \\((\\d+) [^\\d]+ (\\d+)\\)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = noSpace.match(text);
    if (match.hasMatch()) {
        const double gigabytes = match.captured(2).toDouble() / 1024 / 1024 / 1024;
        return QStringLiteral("%1 GB free disk space on your device is required restore data.  Please remove some "
                              "camera roll videos from your device to computer to free up disk space first and "
                              "then try again.")
            .arg(gigabytes, 0, 'g', 1);
    }
    return text + QString::fromLatin1(kRestartNote);
}
