#include "safepath.h"

#include <QDir>
#include <QFileInfo>

bool isPathInside(const QString &folder, const QString &path)
{
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString target = QDir::cleanPath(QDir(base).absoluteFilePath(path));
    return target == base || target.startsWith(base.endsWith('/') ? base : base + '/');
}

QString containedPath(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name.contains(QChar(0)) || name.startsWith('/') || name.startsWith('\\'))
        return QString();
    if (name.size() >= 2 && name.at(1) == ':' && name.at(0).isLetter())
        return QString();
    const QStringList parts = QString(name).replace('\\', '/').split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    for (const QString &part : parts) {
        if (part == "." || part == "..")
            return QString();
    }
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString result = QDir::cleanPath(base + '/' + parts.join('/'));
    if (!isPathInside(base, result))
        return QString();

    // A link inside the folder may still lead out of it: check the existing
    // part of the path with links resolved.
    const QString realBase = QFileInfo(base).canonicalFilePath();
    if (!realBase.isEmpty()) {
        QString probe = result;
        while (!probe.isEmpty() && !QFileInfo(probe).exists() && !QFileInfo(probe).isSymLink() && probe != base)
            probe = QFileInfo(probe).absolutePath();
        const QFileInfo probeInfo(probe);
        if (probeInfo.isSymLink() && !probeInfo.exists())
            return QString(); // a dangling link could be made to point anywhere
        const QString realProbe = probeInfo.canonicalFilePath();
        if (!realProbe.isEmpty() && !isPathInside(realBase, realProbe))
            return QString();
    }
    return result;
}
