#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <functional>

// Puts a whole new file in place of `path` in one step: written under a
// temporary name beside it (QSaveFile) and renamed over it only when every
// byte reached the file. QSaveFile alone renames after a write the disk cut
// short (a full disk, a file-size limit) and publishes a short or empty file:
// here the buffer is flushed and the error state read before the rename, and
// the file's size compared after it. Every file the program replaces this
// way goes through here.
struct SaveFileOptions
{
    // Set on the temporary before it is renamed; none: QSaveFile's default.
    QFileDevice::Permissions permissions;
    // The file and its folder synced to disk after the rename.
    bool durable = false;
};

// Writes the bytes; an empty text when the file is in place, else the
// system's reason (the file at path then stays as it was, unless the
// rename had happened: "its size after ...").
QString saveFile(const QString &path, const QByteArray &bytes, const SaveFileOptions &options = {});
// The same for content written by `write` (false: it failed, with the
// device's reason, or the reason it puts in *why).
QString saveFile(const QString &path, const std::function<bool(QIODevice &device, QString *why)> &write,
    const SaveFileOptions &options = {});
// As saveFile(), through a temporary in path's folder that the caller names
// (and may note first, so that a kill leaves a file it can show is its own;
// QSaveFile picks the name itself, or leaves none): made exclusively (a file
// or link of that name fails), removed when anything fails, renamed over
// path once every byte is written.
QString saveFileThrough(const QString &path, const QString &temporaryName, const QByteArray &bytes,
    const SaveFileOptions &options = {});
// saveFile(), throwing std::runtime_error "can not write <path> (<reason>)."
void saveFileOrThrow(const QString &path, const QByteArray &bytes, const SaveFileOptions &options = {});

// Test seam: while set, a file whose path `matches` takes only `bytes` bytes,
// as on a disk that fills during the write (process-wide file-size limit
// around the write of that file alone). Cleared with an empty function.
void setSaveFileLimitForTests(std::function<bool(const QString &path)> matches, qint64 bytes = 0);
