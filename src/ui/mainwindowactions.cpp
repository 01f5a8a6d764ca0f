/*
 * The actions that take messages out of a source: export to files, merging into an iTunes backup,
 * setting numbers on recovered messages, and the cache folder commands. Each action picks its list
 * (the selected rows, the chat shown, or the whole current source) and passes it to one worker
 * function. The export and number functions take a SourceHold on the current source before any
 * modal dialog, because the list borrows that source's records. They check hold.gone() after each
 * dialog and run their thread behind a ProgressForm through runWorker. Clearing the cache spares
 * the folders of sources that are loaded or held.
 */
#include "mainwindow.h"

#include "aboutusform.h"
#include "backupmanifest.h"
#include "datafolder.h"
#include "devicebackup.h"
#include "errorreport.h"
#include "exportmessagesthread.h"
#include "exporttarget.h"
#include "ios5messagedb.h"
#include "ios6messagedb.h"
#include "ios6restoremessagesthread.h"
#include "iosloaddeletedmessagesthread.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "itunescachesmsthread.h"
#include "loaditunesbackupdlg.h"
#include "messagebox.h"
#include "progressform.h"
#include "restoreresult.h"
#include "setmsgnumdialog.h"
#include "sourcenodes.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLocale>

#include <exception>

// ---- which messages an action takes ----

void MainWindow::miExport() { exportToFile(selectedMessages(true, true)); }
// Takes every message the list model shows, selected or not.
void MainWindow::miExportChat() { exportToFile(smsModel->messages()); }
void MainWindow::miExportAll()
{
    // A source read without a message is told so.
    bool read = false;
    // read stays false for no source, a failed read (already told) or a cancel; nothing is
    // exported then and no second box appears.
    const MsgMessageList list = messagesOfCurrentNode(&read);
    if (read)
        exportToFile(list);
}
void MainWindow::miExportToolbar() { runToolbarAction(&MainWindow::miExport, &MainWindow::miExportChat, &MainWindow::miExportAll); }

void MainWindow::miExport2ITunesBK() { exportToITunesBackup(selectedMessages(true, true)); }
void MainWindow::miExport2ITunesBKChat() { exportToITunesBackup(smsModel->messages()); }
void MainWindow::miExport2ITunesBKAll()
{
    bool read = false;
    const MsgMessageList list = messagesOfCurrentNode(&read);
    if (read)
        exportToITunesBackup(list);
}
void MainWindow::miExport2ITunesBKToolbar()
{
    runToolbarAction(&MainWindow::miExport2ITunesBK, &MainWindow::miExport2ITunesBKChat,
                     &MainWindow::miExport2ITunesBKAll);
}


// Any selected message row wins and runs `selected`. Otherwise a conversation node as current runs
// `shown`, and any other node runs `all`. With no current node nothing happens. Example: no row
// selected and a phone folder current gives miExportAll.
void MainWindow::runToolbarAction(void (MainWindow::*selected)(), void (MainWindow::*shown)(),
                                  void (MainWindow::*all)())
{
    if (!ui->treeViewSMS->selectionModel()->selectedRows().isEmpty()) {
        (this->*selected)();
        return;
    }
    AbsTreeItemModel::_ItemNode *node = currentNode();
    if (!node)
        return;
    if (node->type == kChatSessionNode)
        (this->*shown)();
    else
        (this->*all)();
}

// ---- export to files ----

void MainWindow::exportToFile(const MsgMessageList &list)
{
    // An export of nothing would only leave an empty folder behind.
    if (list.isEmpty()) {
        showInfoMsg(tr("IDS_CAN_NOT_FOUND_AND_MESSAGES"));
        return;
    }
    // The messages are borrowed from the current source: it stays until the
    // worker has ended.
    SourceHold hold(this, sourceNodeOf(currentNode()));
    // The C locale keeps the digits unlocalized; exports made in different seconds get different
    // default names.
    const QString name =
        QString("messages(%1)").arg(QLocale::c().toString(QDateTime::currentDateTime(), "yyyyMMdd-hhmmss"));
    QString filter;
    const QString chosen = QFileDialog::getSaveFileName(this, tr("IDS_SEL_EXPORT_MESSAGES_PATH"),
                                                        QDir::home().absoluteFilePath(name),
                                                        exportFilters().join(";;"), &filter);
    // A source removed while the save dialog was open takes the list's records with it, so nothing
    // is exported.
    if (chosen.isEmpty() || hold.gone())
        return;
    const ExportTarget target = exportTarget(chosen, filter);
    // A negative format ends the export without a box.
    if (target.format < 0)
        return;
    ProgressForm form(QString(), this);
    ExportMessagesThread worker(list, target.path, uint(target.format), &form, this);
    runWorker(form, worker); // the worker reports its own result
}

// ---- export into a backup and restore to a phone ----

QSharedPointer<IOS6MessageDb> MainWindow::cacheBackupForMerge(BackupManifest *backup, const QString &mcc,
                                                              const SourceHold &hold)
{
    // Null when the caching worker failed or was cancelled, or when the hold's source went
    // meanwhile.
    ProgressForm form(QString(), this);
    ITunesCacheSMSThread worker(backup, &form, this);
    if (!runWorker(form, worker) || hold.gone())
        return QSharedPointer<IOS6MessageDb>();
    return QSharedPointer<IOS6MessageDb>(new IOS6MessageDb(worker.cacheDir(), mcc, false));
}

bool MainWindow::mergeIntoBackup(const MsgMessageList &list, const QString &mcc, IOS6MessageDb *database,
                                 const QDir &backupDir, RestoreCounts *counts)
{
    // The worker takes the list by pointer, so it gets a local copy and the caller's list stays as
    // it was.
    MsgMessageList chosen = list;
    ProgressForm form(QString(), this);
    IOS6RestoreMessagesThread worker(mcc, &chosen, database, backupDir, &form, this);
    if (!runWorker(form, worker))
        return false;
    // The counts are filled only after the worker succeeded; on failure they stay untouched and
    // false is returned.
    counts->taken = worker.restoredCount;
    counts->present = worker.presentCount;
    counts->unknown = worker.unknownChatCount;
    counts->unknownLive = worker.unknownLiveCount;
    counts->systemItems = worker.systemItemSkippedCount;
    counts->attachmentsLeftOut = worker.attachmentsLeftOut;
    return true;
}

void MainWindow::exportToITunesBackup(const MsgMessageList &list)
{
    if (list.isEmpty()) {
        showInfoMsg(tr("IDS_CAN_NOT_FOUND_AND_MESSAGES"));
        return;
    }
    SourceHold hold(this, sourceNodeOf(currentNode()));
    LoadItunesBackupDlg chooser(this);
    if (chooser.exec() != QDialog::Accepted || hold.gone())
        return;
    const QSharedPointer<BackupManifest> backup = chooser.selectedBackup;
    // Encrypted backups are refused before anything of them is loaded.
    if (backup->info.isEncrypted) {
        showWarningMsg(tr("IDS_CANT_EXPORT_ITUNES_BACKUP_IS_ENCRYPT"));
        return;
    }
    try {
        backup->load();
    } catch (const std::exception &e) {
        showErrorAndReport(QString::fromUtf8(e.what()));
        return;
    }
    // The empty code is passed both to the cache and to the merge.
    const QSharedPointer<IOS6MessageDb> database = cacheBackupForMerge(backup.data(), QString(), hold);
    if (!database)
        return;
    RestoreCounts counts;
    // The result box appears only after a merge that succeeded.
    if (mergeIntoBackup(list, QString(), database.data(), backup->backupDir, &counts))
        showInfoMsg(restoreResultText(counts, RestoreTarget::Backup));
}

// ---- contact info of recovered messages ----

void MainWindow::miMsgSetNumber()
{
    // Recovered messages only: existing ones have no number to set.
    const MsgMessageList list = selectedMessages(true, false);
    if (!list.isEmpty())
        setMessagesNumber(list);
}

void MainWindow::miChatMsgSetNumber()
{
    MsgMessageList recovered;
    // Keeps the deleted (recovered) messages of the shown chat; null entries are skipped.
    for (_MsgMessage *message : smsModel->messages()) {
        if (message && message->isDeleted)
            recovered << message;
    }
    setMessagesNumber(recovered);
}

void MainWindow::setMessagesNumber(const MsgMessageList &list)
{
    // The dialog would set a number on nothing.
    if (list.isEmpty()) {
        showInfoMsg(tr("IDS_CAN_NOT_FOUND_AND_MESSAGES"));
        return;
    }
    _AbsDBItemNode *node = sourceNodeOf(currentNode());
    // No source, or a source without an open database, ends the action quietly.
    if (!node || !node->database)
        return;
    SourceHold hold(this, node);
    // These shared copies keep the database and the records alive through the dialog, even if the
    // node lets go of them.
    const QSharedPointer<AbsIOSMessageDb> database = node->database;
    const MsgDataPtr data = node->data; // the list borrows from these records
    MessageRecycleDb *recycle = nullptr;
    // The recycle database comes from the version-5 or version-6 class; any other version ends
    // quietly.
    if (database->iosVersion() == 5)
        recycle = static_cast<IOS5MessageDb *>(database.data())->recycleDb();
    else if (database->iosVersion() == 6)
        recycle = static_cast<IOS6MessageDb *>(database.data())->recycleDb();
    if (!recycle)
        return;
    SetMsgNumDialog dialog(list, data->handles.values(), recycle, this);
    if (dialog.exec() != QDialog::Accepted || hold.gone())
        return;
    showInfoMsg(tr("IDS_SET_MSG_NUMBER_SUC"));
    // The info box is modal too, so the source can go while it is open.
    if (hold.gone())
        return;
    // Clears the tree's current index before the records are replaced; selectNode below sets it
    // again.
    ui->treeViewDS->setCurrentIndex(QModelIndex());
    releaseSource(node, false);
    // The records are read again off the GUI thread, live messages too, as
    // the source's recovery reads them; the deleted rows are not scanned.
    MsgDataPtr fresh = node->data;
    bool liveMessagesRead = false;
    {
        ProgressForm form(QString(), this);
        IOSLoadDeletedMessagesThread worker(database.data(), fresh, &form, this, false);
        runWorker(form, worker); // a failure was shown; the source shows what was read
        liveMessagesRead = worker.liveMessagesRead();
    }
    if (hold.gone())
        return;
    mainModel->rebuildChatNodes(node);
    // True only when the worker read the live messages and the node still holds these same
    // records. If the data was replaced meanwhile, the flag would describe other records.
    node->liveMessagesRead = liveMessagesRead && node->data == fresh;
    // Marks this source used and may give back the live messages of sources used longer ago.
    boundLiveMessages(node);
    selectNode(node);
}

// ---- cache and About ----

QStringList MainWindow::cacheFoldersInUse() const
{
    // A phone or backup counts as in use when its database is open or a road holds it. Paths are
    // cleaned so that miClearCache can compare them with its own cleaned entry paths.
    QStringList folders;
    const QDir dataDir = appDataDir();
    for (AbsTreeItemModel::_ItemNode *child : mainModel->deviceRoot()->children) {
        const auto *phone = static_cast<_IOSDeviceItemNode *>(child);
        // m_sourceHolds keys are non-const node pointers, hence the const_cast for the lookup.
        if (phone->database || m_sourceHolds.contains(const_cast<_IOSDeviceItemNode *>(phone)))
            folders << QDir::cleanPath(phone->device.cacheDir().absolutePath());
    }
    for (AbsTreeItemModel::_ItemNode *child : mainModel->backupRoot()->children) {
        const auto *backup = static_cast<_ITunesBKItemNode *>(child);
        if (backup->database || m_sourceHolds.contains(const_cast<_ITunesBKItemNode *>(backup)))
            folders << QDir::cleanPath(dataDir.absoluteFilePath("itunes_cache/" + backup->backup->cacheKey()));
    }
    return folders;
}

void MainWindow::miClearCache()
{
    // The cache folders of loaded sources stay: their databases (recycle.db
    // with the user's numbers among them) are open, and a folder removed
    // under an open database loses everything written to it afterwards.
    const QStringList inUse = cacheFoldersInUse();
    const QDir dataDir = appDataDir();
    for (const char *name : {"ios_cache", "itunes_cache"}) {
        const QDir root(dataDir.absoluteFilePath(QString::fromLatin1(name)));
        if (!root.exists())
            continue;
        bool kept = false;
        const QFileInfoList entries =
            root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo &entry : entries) {
            const QString path = QDir::cleanPath(entry.absoluteFilePath());
            if (inUse.contains(path)) {
                kept = true;
                continue;
            }
            // A symlinked folder is removed as a link; its target is not entered.
            if (entry.isDir() && !entry.isSymLink())
                removeDirRecursively(path);
            else
                QFile::remove(path);
        }
        // The root goes only when nothing in it was kept.
        if (!kept)
            removeDirRecursively(root.absolutePath());
    }
    removeTempBackupDir();
    showInfoMsg(tr("IDS_SUC_CLEAR_CACHE"));
}

void MainWindow::miViewCache()
{
    AbsTreeItemModel::_ItemNode *node = firstSelectedNode();
    if (!node)
        return;
    // Only phone and backup nodes have a cache folder; for other node types nothing is opened.
    if (node->type == kDeviceNode) {
        // A phone folder's cache holds the copy of its databases.
        openFolderInExplorer(static_cast<_IOSDeviceItemNode *>(node)->device.cacheDir().absolutePath());
    } else if (node->type == kBackupNode) {
        // Built the same way as the path that cacheFoldersInUse spares.
        const QString key = static_cast<_ITunesBKItemNode *>(node)->backup->cacheKey();
        openFolderInExplorer(appDataDir().absoluteFilePath("itunes_cache/" + key));
    }
}

void MainWindow::miAbout()
{
    AboutUsForm about(this);
    about.exec();
}
