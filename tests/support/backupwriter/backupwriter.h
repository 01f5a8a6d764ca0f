#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// Writes a backup folder as a phone's backup would leave it: Manifest.plist
// (XML or binary), Manifest.mbdb with the records in the order they were
// added, the files under their ids and Status.plist last. On request the
// backup is encrypted: a keybag whose class keys are wrapped under a key
// derived from the password (few iterations), and per-file keys wrapped
// under the class keys, each file AES-256-CBC with a zero IV and PKCS#7.
// Each record's digest is the SHA-1 of the stored file, its size the plain
// size unless a test sets another.
class BackupWriter
{
public:
    enum class Kind { File, Folder, Symlink };

    struct Entry
    {
        Kind kind = Kind::File;
        QString domain;
        QString path;
        QByteArray content;
        QString linkTarget;
        quint16 mode = 0;  // 0: the usual mode of the kind
        quint32 mtime = 1400000000;
        quint32 inode = 0; // 0: the next number
        quint8 protectionClass = 3;
        qint64 recordedSize = -1;  // -1: the plain size of a file, 0 for the others
        bool stored = true;        // false: listed, but no file under its id
        QByteArray wrappedKeyOverride; // non-empty: stored after the class bytes instead
        QList<QPair<QByteArray, QByteArray>> properties;
    };

    explicit BackupWriter(const QString &folder);

    void setDevice(const QString &udid, const QString &deviceName, const QString &productType = "iPhone7,2",
                   const QString &productVersion = "9.3.2", const QString &serialNumber = "F2LQ0000XXXX");
    void setDate(const QDateTime &date) { m_date = date; }
    void setBinaryPlist(bool binary) { m_binaryPlist = binary; }
    // Protection classes 1 to 11; every second one with WRAP 3, the others WRAP 2.
    void setEncrypted(const QByteArray &password, int iterations = 16);

    Entry &addFolder(const QString &domain, const QString &path);
    Entry &addFile(const QString &domain, const QString &path, const QByteArray &content);
    Entry &addSymlink(const QString &domain, const QString &path, const QString &target);
    QList<Entry> &entries() { return m_entries; }

    // Throws std::runtime_error when a file cannot be written.
    void write();

    QString folder() const { return m_folder; }
    static QString fileId(const QString &domain, const QString &path);
    // The keybag bytes of the last write (empty when not encrypted).
    QByteArray keyBag() const { return m_keyBag; }

    // Building blocks, public for known-answer tests.
    static QByteArray aesKeyWrap(const QByteArray &kek, const QByteArray &key);
    static QByteArray encryptCbc(const QByteArray &key, const QByteArray &plain);
    static QByteArray pbkdf2Sha1(const QByteArray &password, const QByteArray &salt, int iterations, int length);
    static QByteArray keyBagItem(const char *tag, const QByteArray &value);
    static QByteArray bigEndian32(quint32 value);

private:
    Entry &add(Kind kind, const QString &domain, const QString &path);
    QByteArray makeKeyBag();
    QByteArray manifestPlist() const;
    QByteArray statusPlist() const;
    QByteArray mbdbRecord(const Entry &entry, quint32 inode, const QByteArray &digest,
                          const QByteArray &encryptionKey) const;
    void writeFile(const QString &name, const QByteArray &bytes) const;
    QByteArray randomBytes(int count);

    QString m_folder;
    QString m_udid = "0123456789abcdef0123456789abcdef01234567";
    QString m_deviceName = "Test Phone";
    QString m_productType = "iPhone7,2";
    QString m_productVersion = "9.3.2";
    QString m_serialNumber = "F2LQ0000XXXX";
    QDateTime m_date = QDateTime::fromSecsSinceEpoch(1400000000, Qt::UTC);
    bool m_binaryPlist = false;
    bool m_encrypted = false;
    QByteArray m_password;
    int m_iterations = 16;
    QList<Entry> m_entries;
    QByteArray m_keyBag;
    QList<QByteArray> m_classKeys; // index = class - 1
    quint32 m_seed = 1;
};
