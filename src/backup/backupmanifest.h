#pragma once

#include "backupkeybag.h"
#include "mbdbrecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QObject>
#include <QString>

// The device fields of a backup's Manifest.plist.
struct BackupInfo
{
    QString udid;
    QString deviceName;
    QDateTime date;
    QString productType;
    QString productVersion;
    QString serialNumber;
    bool isEncrypted = false;
    QByteArray backupKeyBag;
};

// The largest Manifest.plist read. It holds the device fields, the keybag and
// in older backups the installed applications' fields: a few megabytes.
constexpr qint64 kMaxManifestPlistBytes = 64 * 1024 * 1024;

// One node of a backup's file tree, holding a copy of its record. A node owns
// its children; it does not add itself to its parent's list.
class BackupFileNode
{
public:
    BackupFileNode(BackupFileNode *parent, const MbdbRecord &record, const QString &name);
    ~BackupFileNode();
    BackupFileNode(const BackupFileNode &) = delete;
    BackupFileNode &operator=(const BackupFileNode &) = delete;

    QString name;
    MbdbRecord record;
    BackupFileNode *parent = nullptr;
    QList<BackupFileNode *> children;
};

// Called by extractFile after each read: the stored file's size, the bytes
// read so far and the caller's pointer.
using ExtractProgressCallback = void (*)(qint64 total, qint64 done, void *userData);

// One backup folder: its device fields, its file tree (every domain but the
// application domains shares one tree of paths) and, once unlocked, its
// keybag. Reads only; the one write into the backup folder is load()
// completing a restore merge that was interrupted (MergeJournal).
class BackupManifest : public QObject
{
    Q_OBJECT
public:
    explicit BackupManifest(const QString &backupDir, QObject *parent = nullptr);
    ~BackupManifest() override;

    // "Apple Computer/MobileSync/Backup" below the roaming data folder.
    static QDir defaultBackupRoot();
    // True for a backup of iOS 10 or later: Manifest.db without Manifest.mbdb.
    // This program reads only backups with Manifest.mbdb (iOS 9 and before).
    static bool isManifestDbBackup(const QDir &folder);
    // MD5 of the folder's absolute path: the name of its cache folder.
    QString cacheKey() const;
    // Reads Manifest.plist; throws std::runtime_error when it is missing,
    // unreadable, not a regular file (a link, a pipe, a device) or larger than
    // kMaxManifestPlistBytes. Items missing or of another type keep neutral
    // values.
    void loadInfo();
    // What an unsettled merge record means for load(): a road that writes into
    // the backup refuses it; a road that only reads opens the backup as it
    // stands and names the record in journalNote().
    enum class Purpose { Write, Read };
    // Builds the tree from Manifest.mbdb once, after MergeJournal::recover;
    // lets readMbdb's error through. Refuses a backup of iOS 10 or later, and
    // one in use by a running merge. A merge record that was left alone (not
    // verified) or could not be completed is refused for Purpose::Write, with
    // a text that says so, and named in journalNote() for Purpose::Read.
    void load(Purpose purpose = Purpose::Write);
    // Rich text naming the merge record the last load() read past; empty when
    // there was none.
    QString journalNote() const { return m_journalNote; }
    // "<size> <sha1 in hex>" of the Manifest.mbdb the last load() read; empty
    // before.
    QByteArray manifestDigest() const { return m_manifestDigest; }
    // Parses the keybag afresh and unlocks it with the UTF-8 of the password.
    bool unlock(const QString &password);
    // Copies the node's backup file to the destination, decrypting it when a
    // file key can be made; throws std::runtime_error.
    void extractFile(const BackupFileNode *node, const QString &destinationPath, void *userData,
                     ExtractProgressCallback callback) const;

    // Records left out of the last tree because their path could lead outside
    // a folder (empty, "." or ".." components, a backslash).
    int skippedUnsafeRecords() const { return m_skippedUnsafeRecords; }

    BackupInfo info;
    QString displayName;
    QString mcc;
    QDir backupDir;
    BackupFileNode root;
    BackupKeyBag keyBag;

private:
    int m_skippedUnsafeRecords = 0;
    QString m_journalNote;
    QByteArray m_manifestDigest;
};

// What a cache folder's copy of a backup was made from: the size and SHA-1
// of the backup's sms.db and Manifest.mbdb ("<size> <sha1 in hex>", "none"
// for no file), kept in the cache folder as "backup-files" by the cache
// thread, so that a merge can tell that the backup changed after it was
// cached.
struct CachedBackupFiles
{
    QByteArray database;
    QByteArray manifest;

    static QString path(const QDir &cacheDir);
    // False when the cache folder holds none, or one that is damaged.
    bool read(const QDir &cacheDir);
    // Durably; throws std::runtime_error.
    void write(const QDir &cacheDir) const;
};
