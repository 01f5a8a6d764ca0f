#pragma once

#include <QString>

namespace os {

// The folder that holds the libraries shared by the program's components (the
// common program files folder): `<program dir>/../lib/<product>`, in a build
// and when installed. Empty before the application object exists.
QString commonProgramFilesFolder();

} // namespace os
