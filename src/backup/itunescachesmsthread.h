#pragma once

#include "cachemanifestdb.h"

#include <QDir>
#include <QStringList>
#include <QThread>

class BackupFileNode;
class BackupManifest;
class ProgressForm;

// Copies a loaded backup's message branch ("Library/SMS", with the
// attachments that hang in it) and address-book branch into a cache folder
// in the layout the message readers open ("file-relay/var/mobile/Library"),
// decrypting through the manifest. A file is copied only when its record's
// mtime differs from the one kept in "manifest.db" at its last copy.
// Every copy goes to a temporary name in its folder and is renamed into
// place; nothing is written outside the cache folder or through a link.
// A run notes in the cache folder what its copy of sms.db was made from
// (CachedBackupFiles), for a merge into the backup to check.
// A failed or cancelled run rolls back its bookkeeping rows and removes only
// what it made itself; the rest of the cache folder (recycle.db, earlier
// copies) stays. Reports only through the progress form, whose failed flag
// is the cancel flag. Borrows the manifest and the form.
class ITunesCacheSMSThread : public QThread
{
    Q_OBJECT

public:
    // The cache folder is "itunes_cache/<cacheKey>" in the data folder.
    ITunesCacheSMSThread(BackupManifest *backup, QObject *progress, QObject *parent = nullptr);
    ITunesCacheSMSThread(BackupManifest *backup, const QDir &cacheDir, QObject *progress,
                         QObject *parent = nullptr);
    ~ITunesCacheSMSThread() override;

    QDir cacheDir() const { return m_cacheDir; }
    // Files copied by the last run.
    int copiedFiles() const { return m_copiedFiles; }

    // Where the backup stores its message database (Library/SMS/sms.db), or
    // nothing when its tree lists none. Call after the manifest was loaded.
    static QString storedMessageDatabase(const BackupManifest &backup);

    // Copies one node (a folder with everything below it, or a file) into the
    // folder. Throws the integer -1 on a cancel and std::exception on errors.
    void cacheNode(const BackupFileNode *node, const QDir &folder);

protected:
    void run() override;

private:
    void cacheFile(const BackupFileNode *node, const QDir &folder);
    // False with the errno value in `error` when a level cannot be made.
    bool makeFolder(const QString &path, int *error = nullptr);
    void noteCachedFiles();
    void undoRun();

    BackupManifest *m_backup;
    ProgressForm *m_progress;
    QDir m_cacheDir;
    CacheManifestDb m_cacheDb;
    // What this run made, for undoRun: files that did not exist before, then
    // folders in the order they were made, and a temporary copy in progress.
    QStringList m_createdFiles;
    QStringList m_createdFolders;
    QString m_partialFile;
    // The backup file being copied, as "path (stored as id) into destination":
    // the copy's own errors name neither.
    QString m_copying;
    int m_copiedFiles = 0;
    // The backup's sms.db as the cached copy was made from it
    // (CachedBackupFiles); empty until known.
    QByteArray m_databaseDigest;
    bool m_copiedDatabase = false;
};
