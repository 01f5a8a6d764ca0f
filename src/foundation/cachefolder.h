#pragma once

#include <QDir>
#include <QString>

// The program's caches (thumbnails, contact-card pictures) live below the user's
// cache home, in folders only the user may enter (0700), never in the shared
// temporary folder.

// The cache folder `name` (a fixed name of the program's own), created when
// missing.
QDir appCacheDir(const QString &name);
