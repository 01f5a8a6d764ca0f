/*
 * Helpers for the device tests that load the simulated device libraries through the program's
 * framework loader, write a simulated phone's folder and phone.plist from a PhoneSetup, and call
 * the simulator's exported controls by name. loadStandIns sets the two folder variables and then
 * loads. SIM_CONTROL looks each control up by its name and casts it to the matching function type.
 * writePhone and attachPhone build and attach a phone. callLog and clearCallLog read and reset the
 * simulator's record of calls.
 */
#pragma once

// Test helpers for the stand-in device libraries: loading them as the
// program does, writing simulated phone folders, and the simulator's
// controls.

#include "devicelinkapi.h"
#include "frameworkloader.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

namespace simphones {

// Both stand-ins, from the build's library folder and its link.
inline bool loadStandIns()
{
    // Both variables are set before mobiledevice_load_frameworks is called; STANDIN_LIB_DIR and
    // STANDIN_APP_SUPPORT_DIR are supplied by the build.
    qputenv("CHATRESCUE_MOBILE_DEVICE_DIR", STANDIN_LIB_DIR);
    qputenv("CHATRESCUE_APP_SUPPORT_DIR", STANDIN_APP_SUPPORT_DIR);
    // The loader's error text is dropped, so the caller learns only whether loading succeeded.
    QString error;
    return mobiledevice_load_frameworks(error);
}

// Casts whatever mobiledevice_resolve returns for the name to Fn*, with no check that the name was
// found or that the signature matches.
template <typename Fn>
Fn *control(const char *name)
{
    return reinterpret_cast<Fn *>(mobiledevice_resolve(name));
}
// The macro pairs a type and a string from one name: SIM_CONTROL(SimPhoneAttach) becomes
// control<SimPhoneAttachFn>("SimPhoneAttach"), so each control needs a function type whose name is
// the control's name followed by Fn.
#define SIM_CONTROL(name) simphones::control<name##Fn>(#name)

// Switches for writePhone. The defaults give a paired phone that has the backup dictionary, with
// cloud backup and encryption off, empty result-code tables, no file tree and a fixed device id.
struct PhoneSetup
{
    bool paired = true;
    bool cloudBackup = false;
    bool willEncrypt = false;
    bool backupDomain = true;
    // Control names mapped to integer codes. An empty map still writes an empty dict under its
    // key.
    QMap<QString, int> resultCodes;
    QMap<QString, int> serviceCodes;
    QString fileTree; // empty: none given
    QString uniqueDeviceID = "4f3c8a9d2b1e0f7a6c5d4e3f2a1b0c9d8e7f6a5b";
};

// QMap iterates in key order, so {"B": 2, "A": 1} becomes
// <dict><key>A</key><integer>1</integer><key>B</key><integer>2</integer></dict>.
inline QString codeTable(const QMap<QString, int> &codes)
{
    QString xml = "<dict>";
    for (auto it = codes.begin(); it != codes.end(); ++it)
        xml += QString("<key>%1</key><integer>%2</integer>").arg(it.key(), QString::number(it.value()));
    return xml + "</dict>";
}

inline QString boolean(bool value)
{
    return value ? "<true/>" : "<false/>";
}

// Writes `<root>/<name>/phone.plist` in the layout of a phone's lockdown
// values (key order and value kinds as a phone gives them) and its switches.
inline bool writePhone(const QString &root, const QString &name, const PhoneSetup &setup)
{
    // mkpath creates the phone folder and all its parents, so phone.plist can be opened for
    // writing below.
    const QString folder = QDir(root).filePath(name);
    QDir().mkpath(folder + "/fs/var/mobile/Library/SMS");
    QString xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>\n<key>Lockdown</key><dict>\n"
        "<key>General</key><dict>"
        "<key>BuildVersion</key><string>11D257</string>"
        "<key>DeviceClass</key><string>iPhone</string>"
        "<key>DeviceName</key><string>Anna&apos;s iPhone</string>"
        "<key>MobileSubscriberCountryCode</key><string>460</string>"
        "<key>ProductType</key><string>iPhone5,2</string>"
        "<key>ProductVersion</key><string>7.1.2</string>"
        "<key>SerialNumber</key><string>F2LKQ0ABCDE1</string>"
        "<key>UniqueDeviceID</key><string>"
        + setup.uniqueDeviceID + "</string></dict>\n";
    // When backupDomain is false, the whole backup dictionary is left out. This differs from
    // writing false values, because then no CloudBackupEnabled or WillEncrypt key exists at all.
    if (setup.backupDomain) {
        xml += "<key>com.apple.mobile.backup</key><dict><key>CloudBackupEnabled</key>" + boolean(setup.cloudBackup)
            + "<key>LastCloudBackupDate</key><date>2014-06-30T21:14:02Z</date><key>WillEncrypt</key>"
            + boolean(setup.willEncrypt) + "</dict>\n";
    }
    xml += "<key>com.apple.disk_usage</key><dict><key>AmountDataAvailable</key><integer>3214567424</integer>"
           "<key>TotalDataCapacity</key><integer>13000000000</integer></dict>\n"
           "<key>com.apple.mobile.tethered_sync</key><dict/>\n</dict>\n";
    // Paired and the code tables sit beside Lockdown in the top dictionary, not inside the
    // lockdown values.
    xml += "<key>Paired</key>" + boolean(setup.paired) + "\n";
    xml += "<key>ResultCodes</key>" + codeTable(setup.resultCodes) + "\n";
    xml += "<key>ServiceResultCodes</key>" + codeTable(setup.serviceCodes) + "\n";
    // FileTree is written only when it is non-empty, so an empty string means the key is absent.
    if (!setup.fileTree.isEmpty())
        xml += "<key>FileTree</key><string>" + setup.fileTree + "</string>\n";
    // addPhoneSwitches inserts before the last "</dict></plist>", so this closing text has to stay
    // together on one line.
    xml += "</dict></plist>\n";
    QFile file(folder + "/phone.plist");
    // Reports success when the file opens and at least one byte is written; a short write still
    // counts as success.
    return file.open(QIODevice::WriteOnly) && file.write(xml.toUtf8()) > 0;
}

// Writes a phone and attaches it; its device handle, or null.
inline void *attachPhone(const QString &root, const QString &name, const PhoneSetup &setup)
{
    // The attach control runs only after the folder is written. A non-zero result from it is
    // treated as failure.
    if (!writePhone(root, name, setup) || SIM_CONTROL(SimPhoneAttach)(name.toUtf8().constData()) != 0)
        return nullptr;
    return SIM_CONTROL(SimPhoneDevice)(name.toUtf8().constData());
}

inline QStringList callLog()
{
    // The first call, with a null buffer and size 0, only measures the log. The second call fills
    // a buffer of that size.
    const long size = SIM_CONTROL(SimPhoneCallLog)(nullptr, 0);
    QByteArray text(int(size), '\0');
    SIM_CONTROL(SimPhoneCallLog)(text.data(), size);
    // Entries are separated by newlines. SkipEmptyParts drops the empty piece after a trailing
    // newline, and an empty log gives an empty list.
    return QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
}

inline void clearCallLog()
{
    SIM_CONTROL(SimPhoneClearCallLog)();
}

} // namespace simphones
