#pragma once

#include <QDir>
#include <QString>

// The path on this computer of an attachment file named in a phone database.
// The phone names it absolutely ("/var/mobile/...") or from the home folder
// ("~/Library/..."); the file was copied below the source's "file-relay"
// folder. Returns an empty text when the name, once trimmed, would leave that
// folder (a leading "//", a ".." component, ...): such an attachment has no
// local file.
QString attachmentLocalPath(const QDir &fileRelayDir, const QString &filename);
