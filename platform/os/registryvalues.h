#pragma once

#include <QString>

namespace os {

// Machine-wide string values that the program reads by registry key and value
// name. On Linux each known pair is an environment variable of its own (listed
// in the README); an unset variable or an unknown pair gives an empty text.

// The value `valueName` under `key` of the local machine; keys compare
// without regard to case, as in the registry.
QString localMachineString(const QString &key, const QString &valueName);

// The environment variable that stands for the pair; empty when unknown.
QString localMachineVariable(const QString &key, const QString &valueName);

} // namespace os
