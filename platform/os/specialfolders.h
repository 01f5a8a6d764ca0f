#pragma once

#include <QString>

namespace os {

// The user's roaming application-data folder: on Linux the XDG data home.
QString roamingAppDataFolder();

} // namespace os
