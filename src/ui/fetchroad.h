#pragma once

#include <QList>

// Whether a phone's message files are fetched through file_relay (true) or
// through a device backup (false), by the numbers of its product version:
// file_relay for an unknown version and for major versions 5 to 7.
bool usesFileRelay(const QList<int> &versionNumbers);
