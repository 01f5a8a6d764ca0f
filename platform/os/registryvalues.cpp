/*
 * Answers local-machine registry lookups from environment variables instead. A fixed table maps
 * each known key and value name to a variable, comparing both without regard to case, and
 * localMachineString reads that variable. Unknown pairs and unset variables give an empty string.
 */
#include "registryvalues.h"

#include <QtGlobal>

namespace os {

namespace {

struct Mapping
{
    const char *key;
    const char *valueName;
    const char *variable;
};

const Mapping kMappings[] = {
    {"SOFTWARE\\Apple Inc.\\Apple Mobile Device Support", "InstallDir", "CHATRESCUE_MOBILE_DEVICE_DIR"},
    {"SOFTWARE\\Apple Inc.\\Apple Application Support", "InstallDir", "CHATRESCUE_APP_SUPPORT_DIR"},
};

} // namespace

QString localMachineVariable(const QString &key, const QString &valueName)
{
    for (const Mapping &m : kMappings) {
        if (key.compare(QLatin1String(m.key), Qt::CaseInsensitive) == 0
            && valueName.compare(QLatin1String(m.valueName), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(m.variable);
    }
    return QString();
}

QString localMachineString(const QString &key, const QString &valueName)
{
    const QString variable = localMachineVariable(key, valueName);
    if (variable.isEmpty())
        return QString();
    // An unset variable reads as an empty string, the same answer as an unknown pair.
    return qEnvironmentVariable(variable.toLatin1().constData());
}

} // namespace os
