#include "programfiles.h"

#include <QCoreApplication>
#include <QDir>

namespace os {

QString commonProgramFilesFolder()
{
    if (!QCoreApplication::instance())
        return QString();
    const QString programDir = QCoreApplication::applicationDirPath();
    if (programDir.isEmpty())
        return QString();
    return QDir::cleanPath(programDir + QStringLiteral("/../lib/") + QStringLiteral(PRODUCT_DIR_NAME));
}

} // namespace os
