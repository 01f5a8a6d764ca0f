#pragma once

#include <QDir>
#include <QList>
#include <QString>

// One phone as the program sees it: its lockdown texts and, while it is
// connected, the framework's handle (null for a virtual phone, whose unique
// id is the path of its folder in the data folder's "virtual_ios"). Copies
// share the handle, which none of them owns.
class IOSDevice
{
public:
    IOSDevice();
    virtual ~IOSDevice();
    IOSDevice(const IOSDevice &) = default;
    IOSDevice &operator=(const IOSDevice &) = default;

    // The one check of whether a unique device id may name a folder: 1 to 64
    // letters, digits or "-".
    static bool isValidDeviceId(const QString &id);

    // The phone's cache folder "ios_cache/<id>" in the data folder, created
    // when missing; for a virtual phone "ios_cache/virtual.<folder name>"
    // (fitted to a file name's length as fitFileName fits it), where the
    // copies of its phone folder's databases live (the phone folder itself is
    // only read). For an id that may not name a folder: a path below
    // "ios_cache" that no valid id names and nothing creates. Once
    // keepCacheDir was called, the folder it decided.
    QDir cacheDir() const;
    // Decides the cache folder now and keeps it in this record and the copies
    // made from it after: a loaded phone's databases stay open there even when
    // its phone folder goes away (storage unplugged, folder moved), which
    // would otherwise turn the folder into the refused one.
    QDir keepCacheDir();
    // The numbers of productVersion: "7.1.2" gives 7, 1, 2.
    QList<int> versionNumbers() const;
    // False, after a warning with a picture, when iCloud backup (with
    // `checkCloudBackup`) or backup encryption (with `checkEncryption`) is on;
    // true otherwise, also when the phone cannot be asked.
    bool checkiTunesBackupSettings(bool checkCloudBackup, bool checkEncryption) const;

    // A phone folder of the data folder's "virtual_ios": no handle, and the
    // id is the absolute path of an existing folder there.
    bool isVirtual() const;

    QString deviceName;
    QString uniqueDeviceID;
    QString mobileSubscriberCountryCode;
    QString productVersion;
    QString productType;
    void *amDevice;

private:
    // Set by keepCacheDir.
    QString m_keptCacheDir;
};
