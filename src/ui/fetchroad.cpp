/*
 * Chooses the route by major version alone: {6, 1} uses file_relay, {8} a backup.
 */
#include "fetchroad.h"

bool usesFileRelay(const QList<int> &versionNumbers)
{
    if (versionNumbers.isEmpty())
        return true;
    const int major = versionNumbers.first();
    return major >= 5 && major <= 7;
}
