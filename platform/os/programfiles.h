#pragma once

#include <QString>

namespace os {

// The folder that holds the libraries shared by the program's components (the
// common program files folder): `<program dir>/../lib/<product>`, in a build
// and when installed. Empty before the application object exists.
QString commonProgramFilesFolder();

// Makes commonProgramFilesFolder() return `folder` instead, so that a test can
// put components of its own there without touching the built ones; an empty
// text restores the normal folder.
void setCommonProgramFilesFolderOverride(const QString &folder);

} // namespace os
