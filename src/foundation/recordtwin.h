#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

// A copy, in the program's data folder, of a record the program keeps in a
// folder that is not its own (a backup, an export folder). Anyone who can
// copy that folder can write a record matching its files, but not one in the
// user's private data folder: a record found there is the program's own only
// when its twin holds the same bytes, and only such a record is acted on.
// Twins live in the data folder's "records" (0700), outside the cache folders
// that Clear Cache removes; each is named by its kind, the resolved path of
// the folder the record is for and an optional key (a run id).
class RecordTwin
{
public:
    RecordTwin(const QString &kind, const QString &folder, const QString &key = QString());

    QString path() const { return m_path; }

    // Writes the twin durably (temporary name, synced, renamed, folder
    // synced) readable by the user alone; std::runtime_error names the file
    // and the reason. Call it before the record itself is written, so that a
    // record in place always has its twin.
    void write(const QByteArray &bytes) const;
    // True when the twin is a regular file holding exactly `bytes`.
    bool matches(const QByteArray &bytes) const;
    bool exists() const;
    // Removes the twin; call it after the record is gone.
    void remove() const;

    // The folder of the twins, created when missing.
    static QDir twinFolder();

private:
    QString m_path;
};
