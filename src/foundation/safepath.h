#pragma once

#include <QFile>
#include <QString>

// The one gate through which a name taken from outside (a phone database, a
// backup's file list, an archive entry, a device id) becomes a path.

// The longest path, in bytes of its encoded form, that the system opens:
// PATH_MAX on Linux counts the final NUL, so 4,095. A longer one could never
// be opened, and Qt 5's path walks stop shortening once a "/" lies past
// 32,767 characters.
constexpr int kMaxPathBytes = 4095;
// The longest file name, in bytes of its encoded form, that the usual file
// systems take (NAME_MAX). A phone allows 255 UTF-16 units, which in UTF-8
// may be three times as long.
constexpr int kMaxFileNameBytes = 255;

// The absolute path of `name` inside `folder`, or an empty text when the name
// may not become a path there: empty, ".", "..", a ".." component, an absolute
// path, a NUL, a backslash-free Windows drive prefix ("C:"), or a result longer
// than kMaxPathBytes. A name such as "IMG..jpg" is fine. When the result
// exists, it must also resolve (links followed) inside the folder's own
// resolved path.
QString containedPath(const QString &folder, const QString &name);

// True when `path` is `folder` or lies below it, compared on cleaned absolute
// paths without following links.
bool isPathInside(const QString &folder, const QString &path);

// One file name made to fit kMaxFileNameBytes: a longer name is cut, keeps
// its extension and gains "~" and eight hex digits of a digest of the whole
// name before it, so two long names that share their start stay apart and
// the same name always gives the same result. A name that fits is returned
// unchanged. `maxBytes` leaves room for what a caller adds to the name.
QString fitFileName(const QString &name, int maxBytes = kMaxFileNameBytes);
// fitFileName applied to each "/"-separated component of a relative path.
QString fitPathComponents(const QString &relativePath);

// True when making a file or folder failed with the errno value `error`
// because of its name or of what lies at its place (a name too long, a file
// where a folder is needed, a folder where a file goes), not because of the
// disk or the rights: the one entry is skipped while the rest goes on.
bool isNameOrPlaceError(int error);

// True when `path` itself (a link is not followed) is a regular file.
bool isRegularFile(const QString &path);
// True when the name is taken: anything has it, a dangling link or a pipe
// included (a link is not followed), or it cannot be looked at (no right to
// its folder). False only when surely nothing has it, so that no caller
// takes a name it cannot see for free or for gone.
bool entryExists(const QString &path);
// Renames without ever replacing what stands at `to` (a file, a link, a
// dangling link, a pipe: EEXIST) and without following a link at either
// name. Where the file system cannot rename so, a hard link and the removal
// of the old name do the same. 0, or the errno value.
int renameWithoutReplacing(const QString &from, const QString &to);
// What stands at `path` itself, in words, a link not followed: "a link",
// "a pipe", "a file", "a folder", "a socket", "a device"; empty when nothing
// does (or it cannot be looked at).
QString entryKind(const QString &path);
// The first entry along `relative` ("a/b/c") below `folder` that stands
// there as anything but a folder: a link (also one to a folder), a file, a
// pipe, a device; `kind` gets what it is in words ("a link"). Empty when
// each one is a folder or the first missing one is reached. Links in
// `folder` itself are followed: they are the user's.
QString firstNonFolder(const QString &folder, const QString &relative, QString *kind);
// Opens `path` for reading when it is a regular file: a link is not followed
// and a pipe or device is refused without waiting on it, so a stored file
// can neither lead elsewhere nor block. False, with the reason in `error`,
// otherwise.
bool openRegularFile(QFile &file, const QString &path, QString *error);
// Opens `path` for reading as a file of a folder taken from outside (a
// phone folder) is read: the entry itself, or the file its links lead to
// when that lies inside `realFolder` (the folder's own path, links
// resolved), opened as openRegularFile opens it. A link that leads elsewhere
// or nowhere, a pipe and a device are refused with the reason in `refusal`.
// False with an empty reason when nothing of that name exists.
bool openFileInside(QFile &file, const QString &realFolder, const QString &path, QString *refusal);
// Reads the whole of `path` as openRegularFile opens it, when it holds at most
// `maxBytes`; the size is checked before a byte is read, so a file that lies
// about its size or grows while read still ends at the bound. False, with the
// reason in `error`, otherwise.
bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *content, QString *error);

// Why a write to `file`, open for writing, failed: its own reason when it has
// one. A write the disk cut short leaves QFile none ("Unknown error"); then a
// probe block appended to the file (and cut off again) fails as the write did
// and gives the system's reason, such as "No space left on device". Read it
// before closing the file: close() clears the reason. `path` names the file
// where the device has no name (opened from a descriptor).
QString writeFailureText(const QFileDevice &file, const QString &path = QString());
// The probe alone, for a file written by a writer that gives no reason; an
// empty text when the probe goes through.
QString writeProbeFailure(const QString &path);

// Where a copy failed: reading its source, at the target's name (something
// stands there), or writing the target (a full disk, a short write).
enum class CopyFailure { None, SourceRead, TargetTaken, TargetWrite };

// Copies `from` to a file made exclusively at `to` (neither a file nor a link
// of that name may exist). The copy gets no more permission than the source
// has and is on disk (synced) when this returns true. On failure the new file
// is removed and `why`, when given, gets the reason, a full disk named as such
// (QFile::copy says "Failure to write block" whatever the cause), and
// `failure`, when given, where it failed.
bool copyToNewFile(const QString &from, const QString &to, QString *why = nullptr, CopyFailure *failure = nullptr);
// The same from a file already open for reading (as openRegularFile opens
// one), from where it stands to its end.
bool copyToNewFile(QFile &from, const QString &to, QString *why = nullptr, CopyFailure *failure = nullptr);
