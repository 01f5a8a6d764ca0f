#pragma once

#include <QDir>
#include <QString>

// The program's per-product data folder and the small file helpers the
// subsystems share.

extern const char *const kMakerFolderName;
extern const char *const kProductId;

// The roaming folder plus the maker folder.
QString defaultDataRoot();
// The folder named by the redirect file, or an empty text.
QString readRedirectPath();
// The data folder, worked out once per run and created (0700) on every call.
QDir appDataDir();

// A path in the same folder that names nothing yet: "name(1).suffix", ...
QString uniqueFilePath(const QString &path);
// The same, with each name tried made to fit a file name (fitFileName) once
// its "(n)" is in, so a name near the limit still gets a free name of its
// own and the names of a long one stay apart.
QString uniqueFittedFilePath(const QString &path);
// The name without \ / : * ? " < > | and trimmed; never "", "." or "..".
QString sanitizeFileName(const QString &name);
// Lower-case hexadecimal MD5 of the UTF-8 bytes.
QString md5Hex(const QString &text);
// Deletes a folder with everything in it. Links are removed as links and never
// followed; hidden entries go too.
void removeDirRecursively(const QString &path);

void openFolderInExplorer(const QString &path);
void openUrl(const QString &target);
