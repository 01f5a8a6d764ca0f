/*
 * Finds a simulated phone by its device id. It lists the subfolders of the folder named by the
 * environment variable in kPhonesVariable, in name order, and reads each one's phone.plist. It
 * builds a SimulatedPhone from the first folder whose Lockdown/General/UniqueDeviceID equals the
 * id. The phone's file tree must stay inside that phone's folder, or the lookup throws instead of
 * returning the phone.
 */
#include "simulatedphone.h"

#include "safepath.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

const char kPhonesVariable[] = "CHATRESCUE_SIMULATED_PHONES";

// A file that cannot be opened is parsed from empty bytes instead of throwing, so a folder without
// phone.plist simply fails to match.
PlistNode readPlist(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return PlistNode::fromBytes(QByteArray());
    return PlistNode::fromBytes(file.readAll());
}

// The phone's switches for this tool, in phone.plist:
//   BackupTool   dictionary: Password (string), DurationMs (integer),
//                BackupFailure and RestoreFailure (strings)
SimulatedPhone phoneFrom(const QString &folder, const PlistNode &config)
{
    const PlistNode lockdown = config.dictItem("Lockdown");
    const PlistNode general = lockdown.dictItem("General");
    const PlistNode tool = config.dictItem("BackupTool");
    SimulatedPhone phone;
    phone.folder = folder;
    phone.uniqueDeviceID = general.dictItem("UniqueDeviceID").toString();
    phone.deviceName = general.dictItem("DeviceName").toString();
    phone.productType = general.dictItem("ProductType").toString();
    phone.productVersion = general.dictItem("ProductVersion").toString();
    phone.serialNumber = general.dictItem("SerialNumber").toString();
    // The password is taken only when the backup settings say WillEncrypt; otherwise
    // backupPassword stays empty and backups are plain, whatever Password holds.
    if (lockdown.dictItem("com.apple.mobile.backup").dictItem("WillEncrypt").toBool())
        phone.backupPassword = tool.dictItem("Password").toString();
    // Capped at 600000 ms so the int cannot overflow; for example, 900000 becomes 600000.
    phone.durationMs = int(qMin<quint64>(tool.dictItem("DurationMs").toUInt64(), 600000));
    phone.backupFailure = tool.dictItem("BackupFailure").toString();
    phone.restoreFailure = tool.dictItem("RestoreFailure").toString();

    // An empty or missing FileTree means the subfolder "fs". An empty result from containedPath is
    // treated as a path leaving the folder and refused.
    QString tree = config.dictItem("FileTree").toString();
    if (tree.isEmpty())
        tree = QStringLiteral("fs");
    const QString treeFolder = containedPath(folder, tree);
    if (treeFolder.isEmpty())
        throw std::runtime_error("the phone's file tree leaves its folder.");
    phone.mobileFolder = QDir(treeFolder).absoluteFilePath(QStringLiteral("var/mobile"));
    return phone;
}

} // namespace

SimulatedPhone findSimulatedPhone(const QString &udid)
{
    const QString root = qEnvironmentVariable(kPhonesVariable);
    // With either one empty, no phone could be told apart, so the lookup fails at once.
    if (root.isEmpty() || udid.isEmpty())
        throw std::runtime_error("no such device.");
    const QDir phones(root);
    for (const QString &name : phones.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = phones.absoluteFilePath(name);
        const PlistNode config = readPlist(folder + QStringLiteral("/phone.plist"));
        if (config.dictItem("Lockdown").dictItem("General").dictItem("UniqueDeviceID").toString() == udid)
            return phoneFrom(folder, config);
    }
    throw std::runtime_error("no such device.");
}
