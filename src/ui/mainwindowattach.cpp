/*
 * Handles a phone's attach event. It reads the phone's identity values and refuses an id that
 * cannot name folders. It claims the id through a DeviceRoad so that a repeated attach is ignored,
 * then lists the phone's backups. It fetches the message files by file_relay or by a new device
 * backup, then opens the phone as a source. Each modal step is followed by a check for a detach
 * during the road. Exceptions from the identity read, the listing or the fetch end in an error box
 * and a report.
 */
#include "mainwindow.h"

#include "backupmanifest.h"
#include "devicebackup.h"
#include "errorreport.h"
#include "fetchroad.h"
#include "iosdevice.h"
#include "iosloadfilerelaythread.h"
#include "iosmobilebackupthread.h"
#include "itunescachesmsthread.h"
#include "messagebox.h"
#include "mobiledevice.h"
#include "passcodedlg.h"
#include "progressform.h"

#include <QtDebug>

#include <exception>
#include <stdexcept>

// The attach road: a phone's identity, its backups, the fetch of its message
// files by file_relay or by a device backup, then the phone as a source.

void MainWindow::iosDeviceConnected(void *device)
{
    // A phone whose road runs is not started again by a second attach event.
    if (!device || m_busyDevices.contains(device))
        return;
    // The road marks the device busy before the notes box: that box runs the event loop, where a
    // second attach event can arrive.
    DeviceRoad road(this, device);
    showInfoMsg("<p><b>Notes:</b> If your iPhone is protected with a passcode, please enter your passcode on "
                "iPhone first.</p>");
    // A detach while the notes box was open ends the road quietly.
    if (road.detached())
        return;
    IOSDevice phone;
    phone.amDevice = device;
    try {
        const QList<CFType> values = mobiledevice_copy_values(
            device, {"UniqueDeviceID", "DeviceName", "MobileSubscriberCountryCode", "ProductVersion", "ProductType"},
            QString());
        // value() gives a default-constructed entry for any index the answer lacks.
        phone.uniqueDeviceID = values.value(0).toString();
        phone.deviceName = values.value(1).toString();
        phone.mobileSubscriberCountryCode = values.value(2).toString();
        phone.productVersion = values.value(3).toString();
        phone.productType = values.value(4).toString();
        // The id names the cache and backup folders: refused before any is made.
        if (!IOSDevice::isValidDeviceId(phone.uniqueDeviceID))
            throw std::runtime_error(refusedDeviceIdText().toUtf8().constData());
        // The same phone under another handle already has a road; this one ends quietly.
        if (!road.claimDeviceId(phone.uniqueDeviceID))
            return;
        listPhoneBackups(phone);
        // The phone's version numbers choose between file_relay and a device backup.
        const bool fetched = usesFileRelay(phone.versionNumbers()) ? fetchByFileRelay(phone)
                                                                   : fetchByDeviceBackup(phone, road);
        if (!fetched || road.detached())
            return;
    } catch (const std::exception &e) {
        qWarning("MainWindow::iosDeviceConnected, %s", e.what());
        showErrorAndReport(QString::fromUtf8(e.what()));
        return;
    }
    openFetchedPhone(phone, road);
}

bool MainWindow::fetchByFileRelay(IOSDevice &phone)
{
    ProgressForm form(QString(), this);
    IOSLoadFileRelayThread worker(&phone, &form, this);
    return runWorker(form, worker);
}

bool MainWindow::fetchByDeviceBackup(IOSDevice &phone, const DeviceRoad &road)
{
    // A false settings check ends the fetch before any backup is made.
    if (!phone.checkiTunesBackupSettings(true, false))
        return false;
    QDir backupRoot;
    {
        ProgressForm form(QString(), this);
        IOSMobileBackupThread worker(&phone, &form, this);
        if (!runWorker(form, worker))
            return false;
        // The form and worker end with this block, before the backup is read.
        backupRoot = worker.backupDir();
    }
    if (road.detached())
        return false;
    // The backup lies in a folder named by the device id under the worker's backup root.
    QSharedPointer<BackupManifest> backup(
        new BackupManifest(backupRoot.absoluteFilePath(phone.uniqueDeviceID)));
    try {
        backup->loadInfo();
        if (backup->info.isEncrypted) {
            PasscodeDlg passcode(backup.data(), this);
            // A cancelled passcode, or a detach during the dialog, ends the fetch.
            if (passcode.exec() != QDialog::Accepted || road.detached())
                return false;
        }
        backup->load(BackupManifest::Purpose::Read);
    } catch (const std::exception &e) {
        showErrorAndReport(QString::fromUtf8(e.what()));
        return false;
    }
    // The journal note is only shown as a warning; the fetch goes on.
    if (!backup->journalNote().isEmpty())
        showWarningMsg(backup->journalNote());
    ProgressForm form(QString(), this);
    // The messages are cached into the phone's own cache folder, not the backup cache.
    ITunesCacheSMSThread worker(backup.data(), phone.cacheDir(), &form, this);
    return runWorker(form, worker);
}
