#pragma once

#include <QString>

namespace os {

// Opens a local file or folder with the desktop's associated program.
bool openLocalPath(const QString &path);
// Opens a web address; only http and https are opened.
bool openWebAddress(const QString &address);

} // namespace os
