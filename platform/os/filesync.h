#pragma once

#include <QString>

// Makes what was written reach the disk before a step that depends on it:
// a file's bytes before it is renamed into place, a folder's entries (new
// names, renames, removals) before the next step is recorded. False when the
// file or folder cannot be opened or the system refuses.
bool syncFileToDisk(const QString &path);
bool syncFolderToDisk(const QString &path);

// Gives an existing file a second name in the same folder; refuses when the
// new name exists (also as a link). The two names share the bytes, so
// renaming another file over the first name keeps them under the second.
bool linkFileName(const QString &existing, const QString &newName);
