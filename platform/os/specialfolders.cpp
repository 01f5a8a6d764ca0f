/*
 * Finds the XDG data home through QStandardPaths, falling back to ~/.local/share, and returns it
 * absolute.
 */
#include "specialfolders.h"

#include <QDir>
#include <QStandardPaths>

namespace os {

QString roamingAppDataFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty())
        folder = QDir::home().absoluteFilePath(".local/share");
    return QDir(folder).absolutePath();
}

} // namespace os
