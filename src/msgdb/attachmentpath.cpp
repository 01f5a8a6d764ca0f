#include "attachmentpath.h"

#include "safepath.h"

#include <QRegularExpression>

QString attachmentLocalPath(const QDir &fileRelayDir, const QString &filename)
{
    if (filename.isEmpty())
        return QString();
    QString name = filename;
    // Only the first "/" goes: "//x" stays absolute and is refused below.
    if (name.startsWith('/'))
        name.remove(0, 1);
    if (name.startsWith(QLatin1String("~/")))
        name.replace(0, 2, QStringLiteral("var/mobile/"));
    // Characters that a Windows file name cannot hold; backslashes stay.
    static const QRegularExpression forbidden(QStringLiteral("[:*?\"<>|]"));
    name.remove(forbidden);
    // Names past a file system's limit were shortened when they were copied.
    return containedPath(fileRelayDir.absolutePath(), fitPathComponents(name));
}
