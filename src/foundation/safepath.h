#pragma once

#include <QString>

// The one gate through which a name taken from outside (a phone database, a
// backup's file list, an archive entry, a device id) becomes a path.

// The absolute path of `name` inside `folder`, or an empty text when the name
// may not become a path there: empty, ".", "..", a ".." component, an absolute
// path, a NUL or a backslash-free Windows drive prefix ("C:"). A name such as
// "IMG..jpg" is fine. When the result exists, it must also resolve (links
// followed) inside the folder's own resolved path.
QString containedPath(const QString &folder, const QString &name);

// True when `path` is `folder` or lies below it, compared on cleaned absolute
// paths without following links.
bool isPathInside(const QString &folder, const QString &path);
