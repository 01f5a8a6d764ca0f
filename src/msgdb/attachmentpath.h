#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

class Sqlite3DB;
struct _MsgAttachment;

// The path on this computer of an attachment file named in a phone database.
// The phone names it absolutely ("/var/mobile/...") or from the home folder
// ("~/Library/..."); the file was copied below the source's "file-relay"
// folder. Returns an empty text when the name, once trimmed, would leave that
// folder (a leading "//", a ".." component, ...): such an attachment has no
// local file.
QString attachmentLocalPath(const QDir &fileRelayDir, const QString &filename);

// Why the file that `filename` names below `fileRelayDir` is not read, as
// "path (why)": a link that leads out of the folder or nowhere, or no regular
// file (a folder, a pipe, a device). Empty when the file can be read, when
// nothing stands there, and when the name itself leaves the folder, so that
// it names no file of it.
QString attachmentRefusal(const QDir &fileRelayDir, const QString &filename);

// The refusals (attachmentRefusal) of the attachment files that the message
// database `db` names, each file once, in the order of its attachment rows.
QStringList refusedAttachmentFiles(Sqlite3DB &db, const QDir &fileRelayDir);

// Opens the attachment's local file for reading as the phone folder's files
// are read (openFileInside): a link is followed only to a file inside its
// localFolder, and a pipe or device is refused. Without a localFolder only a
// regular file is read. False with the reason in `why` when the file is
// refused or cannot be opened; false with an empty reason when it has no
// local file or nothing stands there.
bool openAttachmentFile(QFile &file, const _MsgAttachment &attachment, QString *why);
// The same, naming a file that is not read as "path (why)" in `refusal`:
// one refused now, or one refused when its source was read (a link on the
// way that leads out of the folder), which has no local path. False with an
// empty refusal when the source never held the file.
bool openAttachmentOrName(QFile &file, const _MsgAttachment &attachment, QString *refusal);
