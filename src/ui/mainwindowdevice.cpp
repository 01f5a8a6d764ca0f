#include "mainwindow.h"

#include "backupmanifest.h"
#include "errorreport.h"
#include "frameworkloader.h"
#include "ios5messagedb.h"
#include "ios6messagedb.h"
#include "iosloaddeletedmessagesthread.h"
#include "itemmodelmain.h"
#include "messagebox.h"
#include "mobiledevice.h"
#include "progressform.h"
#include "sourcenodes.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QtDebug>

#include <exception>
#include <stdexcept>

namespace {

const char kSmsDbPath[] = "file-relay/var/mobile/Library/SMS/sms.db";

// Receives the framework's attach and detach events for the whole run and
// hands them to the newest main window, if one is alive. The framework keeps
// its target for good, and a window may go before the run ends.
class DeviceEventRelay : public QObject
{
    Q_OBJECT

public:
    QPointer<QObject> window;

public slots:
    void iosDeviceConnected(void *device)
    {
        if (window)
            QMetaObject::invokeMethod(window, "iosDeviceConnected", Qt::DirectConnection, Q_ARG(void *, device));
    }
    void iosDeviceDisconnected(void *device)
    {
        if (window)
            QMetaObject::invokeMethod(window, "iosDeviceDisconnected", Qt::DirectConnection, Q_ARG(void *, device));
    }
};

DeviceEventRelay *deviceEventRelay()
{
    // Made once on the GUI thread and kept for the run: the framework's
    // thread may still post an event to it while the program ends.
    static DeviceEventRelay *relay = new DeviceEventRelay;
    return relay;
}

} // namespace


void MainWindow::subscribeToDevices()
{
    if (!mobiledevice_frameworks_loaded())
        return;
    DeviceEventRelay *relay = deviceEventRelay();
    relay->window = this;
    // One subscription per run: each would deliver every event once more.
    static bool subscribed = false;
    if (subscribed)
        return;
    deviceNotificationTarget = DeviceNotificationTarget(relay, "iosDeviceConnected", "iosDeviceDisconnected");
    try {
        mobiledevice_subscribe(&deviceNotificationTarget);
        subscribed = true;
    } catch (const std::exception &e) {
        qWarning("MainWindow, device subscription: %s", e.what());
        showErrorAndReport(QString::fromUtf8(e.what()));
    }
}

void MainWindow::listPhoneBackups(const IOSDevice &phone)
{
    const QFileInfoList folders = BackupManifest::defaultBackupRoot().entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
    for (const QFileInfo &folder : folders) {
        const QDir dir(folder.absoluteFilePath());
        if (!dir.exists("Manifest.mbdb") || !dir.exists("Manifest.plist"))
            continue;
        QSharedPointer<BackupManifest> backup(new BackupManifest(folder.absoluteFilePath()));
        try {
            backup->loadInfo();
        } catch (const std::exception &) {
            continue; // an unreadable folder is not listed, and not reported here
        }
        if (backup->info.udid == phone.uniqueDeviceID && !mainModel->findBackupNode(backup))
            mainModel->addITunesBackupNode(QSharedPointer<AbsIOSMessageDb>(), backup);
    }
}

QString MainWindow::unreadableSourceDatabase(const QDir &folder)
{
    return AbsIOSMessageDb::unreadableReason(AbsIOSMessageDb::readSchema(folder.absoluteFilePath(kSmsDbPath)));
}

QSharedPointer<AbsIOSMessageDb> MainWindow::openSourceDatabase(const QDir &folder, const QString &mcc)
{
    // SQLite's own text would name a statement the user never ran.
    const QString unreadable = unreadableSourceDatabase(folder);
    if (!unreadable.isEmpty())
        throw std::runtime_error(tr("Nothing of the messages can be read: %1.").arg(unreadable).toUtf8().constData());
    const int version = AbsIOSMessageDb::schemaVersion(folder.absoluteFilePath(kSmsDbPath));
    if (version == 5)
        return QSharedPointer<AbsIOSMessageDb>(new IOS5MessageDb(folder, mcc));
    if (version == 6)
        return QSharedPointer<AbsIOSMessageDb>(new IOS6MessageDb(folder, mcc, false));
    throw std::runtime_error("invalid IOS db.");
}

void MainWindow::recoverSource(_AbsDBItemNode *node, const SourceHold &hold)
{
    // The worker borrows the database and the records: our copies keep both
    // alive until it has ended, whatever happens to the node meanwhile.
    const QSharedPointer<AbsIOSMessageDb> database = node->database;
    MsgDataPtr data = node->data;
    bool liveMessagesRead = false;
    bool recovered = false;
    {
        ProgressForm form(QString(), this);
        IOSLoadDeletedMessagesThread worker(database.data(), data, &form, this);
        recovered = runWorker(form, worker); // the source is shown with whatever was read
        liveMessagesRead = worker.liveMessagesRead();
    }
    if (hold.gone())
        return;
    mainModel->rebuildChatNodes(node);
    // Read by the worker: the selection only shows them.
    node->liveMessagesRead = liveMessagesRead && node->data == data && node->database == database;
    boundLiveMessages(node);
    // After a failure that was shown, selecting would read the messages again
    // at once and show the same failure a second time.
    if (recovered || node->liveMessagesRead)
        selectNode(node);
}

void MainWindow::openFetchedPhone(const IOSDevice &phone, const DeviceRoad &road)
{
    _IOSDeviceItemNode *node = nullptr;
    try {
        const QSharedPointer<AbsIOSMessageDb> database =
            openSourceDatabase(phone.cacheDir(), phone.mobileSubscriberCountryCode);
        node = mainModel->addDeviceNode(database, &phone);
    } catch (const std::exception &e) {
        qWarning("MainWindow::iosDeviceConnected, %s", e.what());
        showErrorAndReport(QString::fromUtf8(e.what()));
        return;
    }
    SourceHold hold(this, node);
    // Detached while the database was opened: the hold's end removes the node.
    if (road.detached())
        removeSourceNode(node);
    if (hold.gone())
        return;
    try {
        recoverSource(node, hold);
    } catch (const std::exception &e) {
        qWarning("MainWindow::iosDeviceConnected, %s", e.what());
        showErrorAndReport(QString::fromUtf8(e.what()));
    }
}

void MainWindow::iosDeviceDisconnected(void *device)
{
    if (!device)
        return;
    if (m_busyDevices.contains(device))
        m_detachedDevices.insert(device);
    const QList<AbsTreeItemModel::_ItemNode *> phones = mainModel->deviceRoot()->children;
    for (AbsTreeItemModel::_ItemNode *child : phones) {
        if (child->type != kDeviceNode)
            continue;
        auto *phone = static_cast<_IOSDeviceItemNode *>(child);
        if (phone->device.amDevice == device && !isSourceGone(phone)) {
            removeSourceNode(phone);
            return;
        }
    }
}

void MainWindow::miUnmoutDevice()
{
    AbsTreeItemModel::_ItemNode *node = firstSelectedNode();
    if (node && node->type == kDeviceNode)
        removeSourceNode(static_cast<_AbsDBItemNode *>(node));
}

#include "mainwindowdevice.moc"
