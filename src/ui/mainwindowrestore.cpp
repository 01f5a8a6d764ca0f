#include "mainwindow.h"

#include "appsettings.h"
#include "backupmanifest.h"
#include "datasourceselform.h"
#include "devicebackup.h"
#include "errorreport.h"
#include "ios6messagedb.h"
#include "iosmobilebackupthread.h"
#include "iosmobilerestorethread.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "messagebox.h"
#include "progressform.h"
#include "restoreresult.h"
#include "sourcenodes.h"

#include <QCoreApplication>

#include <exception>

// Restoring chosen messages to a connected phone: a device backup, the merge
// into it, and the phone restored from the merged backup.

void MainWindow::miToI() { restoreToDevice(selectedMessages(true, true)); }
void MainWindow::miToIChat() { restoreToDevice(smsModel->messages()); }
void MainWindow::miToIAll()
{
    bool read = false;
    const MsgMessageList list = messagesOfCurrentNode(&read);
    if (!read)
        return;
    // As the exports tell it, before any phone is asked for.
    if (list.isEmpty())
        showInfoMsg(tr("IDS_CAN_NOT_FOUND_AND_MESSAGES"));
    else
        restoreToDevice(list);
}
void MainWindow::miToIToolbar() { runToolbarAction(&MainWindow::miToI, &MainWindow::miToIChat, &MainWindow::miToIAll); }

_IOSDeviceItemNode *MainWindow::choosePhone()
{
    QList<DataSourceItem> items;
    for (AbsTreeItemModel::_ItemNode *child : mainModel->deviceRoot()->children) {
        if (child->type != kDeviceNode || isSourceGone(static_cast<_AbsDBItemNode *>(child)))
            continue;
        // A phone folder is only ever read, and a restore needs a phone on
        // the cable: only phones with a handle are offered.
        if (static_cast<_IOSDeviceItemNode *>(child)->device.amDevice)
            items << DataSourceItem{":res/iphone.png", child->text, child};
    }
    // An empty chooser would only ask for a choice that cannot be made.
    if (items.isEmpty()) {
        showWarningMsg(tr("IDS_NO_IOS_DEVICE_CONNECTED"));
        return nullptr;
    }
    DataSourceSelForm chooser(this);
    void *chosen = chooser.selectDataSource(QCoreApplication::translate("QObject", "IDS_SEL_ONE_IOS_DEVICE"), items);
    // The phone may have gone while the chooser was open.
    for (AbsTreeItemModel::_ItemNode *child : mainModel->deviceRoot()->children) {
        if (child == chosen && !isSourceGone(static_cast<_AbsDBItemNode *>(child)))
            return static_cast<_IOSDeviceItemNode *>(child);
    }
    return nullptr;
}

bool MainWindow::confirmRestore(const IOSDevice &phone, const SourceHold &phoneHold)
{
    try {
        if (!phone.checkiTunesBackupSettings(true, true))
            return false;
    } catch (const std::exception &e) {
        showErrorAndReport(QString("%1, checkiTunesBackupSettings").arg(QString::fromUtf8(e.what())));
    }
    if (phoneHold.gone())
        return false;
    if (!phone.productType.startsWith("iPhone", Qt::CaseInsensitive)
        && (!askYesNo("You can recover iMessage only to an iPad/iPod. Want to continue?") || phoneHold.gone()))
        return false;
    return askYesNo(tr("IDS_RESTORE_IOS_TIPS_FIND_MY_IPHONE_MUST_OFF").arg(guidePageAddress().toHtmlEscaped()))
           && !phoneHold.gone();
}

void MainWindow::restoreToDevice(const MsgMessageList &list)
{
    SourceHold listHold(this, sourceNodeOf(currentNode()));
    _IOSDeviceItemNode *node = choosePhone();
    if (!node || listHold.gone())
        return;
    SourceHold phoneHold(this, node);
    IOSDevice phone = node->device;
    if (!node->database || node->database->iosVersion() != 6) {
        showWarningMsg(tr("IDS_CANT_RESTORE_IOS_VERSION_BELOW_60"));
        return;
    }
    // An id that may not name the backup folder: a refusal, not a fault, so
    // no error report goes out.
    if (!phone.amDevice || !IOSDevice::isValidDeviceId(phone.uniqueDeviceID)) {
        showMessageBox(int(QMessageBox::Critical), refusedDeviceIdText(), QMessageBox::Ok);
        return;
    }
    if (m_busyDevices.contains(phone.amDevice) || m_busyDeviceIds.contains(phone.uniqueDeviceID))
        return;
    DeviceRoad road(this, phone.amDevice);
    road.claimDeviceId(phone.uniqueDeviceID);
    if (!confirmRestore(phone, phoneHold))
        return;
    restoreThroughBackup(list, phone, road);
}

void MainWindow::restoreThroughBackup(const MsgMessageList &list, IOSDevice &phone, const DeviceRoad &road)
{
    QDir backupRoot;
    {
        ProgressForm form(QString(), this);
        IOSMobileBackupThread worker(&phone, &form, this);
        if (!runWorker(form, worker) || road.detached())
            return;
        backupRoot = worker.backupDir();
    }
    const QSharedPointer<BackupManifest> backup(
        new BackupManifest(backupRoot.absoluteFilePath(phone.uniqueDeviceID)));
    try {
        backup->loadInfo();
        // The settings check may not have read the phone's settings: a plain
        // database is never merged under an encrypted backup.
        if (backup->info.isEncrypted) {
            showWarningMsg(tr("IDS_CANT_EXPORT_ITUNES_BACKUP_IS_ENCRYPT"));
            return;
        }
        backup->load();
    } catch (const std::exception &e) {
        showErrorAndReport(QString::fromUtf8(e.what()));
        return;
    }
    const SourceHold noSource(this, nullptr);
    const QSharedPointer<IOS6MessageDb> database =
        cacheBackupForMerge(backup.data(), phone.mobileSubscriberCountryCode, noSource);
    if (!database || road.detached())
        return;
    RestoreCounts counts;
    if (!mergeIntoBackup(list, phone.mobileSubscriberCountryCode, database.data(), backup->backupDir, &counts)
        || road.detached())
        return;
    ProgressForm form(QString(), this);
    IOSMobileRestoreThread worker(&phone, backupRoot, &form, this);
    if (runWorker(form, worker))
        showInfoMsg(restoreResultText(counts, RestoreTarget::Phone));
}
