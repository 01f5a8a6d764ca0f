#include "mainwindow.h"

#include "backupmanifest.h"
#include "countryselform.h"
#include "errorreport.h"
#include "itemmodelmain.h"
#include "itunescachesmsthread.h"
#include "loaditunesbackupdlg.h"
#include "messagebox.h"
#include "passcodedlg.h"
#include "progressform.h"
#include "sourcenodes.h"

#include <QtDebug>

#include <exception>

void MainWindow::miLoadiTunesBK()
{
    LoadItunesBackupDlg chooser(this);
    if (chooser.exec() != QDialog::Accepted)
        return;
    const QSharedPointer<BackupManifest> backup = chooser.selectedBackup;
    // One node per backup folder: a new load replaces the old node.
    if (_ITunesBKItemNode *old = mainModel->findBackupNode(backup))
        removeSourceNode(old);
    _ITunesBKItemNode *node = mainModel->addITunesBackupNode(QSharedPointer<AbsIOSMessageDb>(), backup);
    loadITunesBackupNode(node);
}

WorkerBox::Outcome MainWindow::loadITunesBackupNode(_AbsDBItemNode *source)
{
    if (!source || source->type != kBackupNode)
        return WorkerBox::Outcome::Failed;
    auto *node = static_cast<_ITunesBKItemNode *>(source);
    SourceHold hold(this, node);
    const QSharedPointer<BackupManifest> backup = node->backup;
    if (backup->info.isEncrypted) {
        PasscodeDlg passcode(backup.data(), this);
        if (passcode.exec() != QDialog::Accepted)
            return WorkerBox::Outcome::Cancelled;
        if (hold.gone())
            return WorkerBox::Outcome::Failed;
    }
    try {
        backup->load(BackupManifest::Purpose::Read);
    } catch (const std::exception &e) {
        showErrorAndReport(QString::fromUtf8(e.what()));
        return WorkerBox::Outcome::Failed;
    }
    if (!backup->journalNote().isEmpty())
        showWarningMsg(backup->journalNote());
    // The code stays with the manifest: a node loaded again does not ask.
    if (backup->mcc.isEmpty()) {
        CountrySelForm countries(this);
        if (countries.exec() == QDialog::Accepted)
            backup->mcc = countries.selectedCode;
        if (hold.gone())
            return WorkerBox::Outcome::Failed;
    }
    QDir cacheDir;
    {
        ProgressForm form(QString(), this);
        bool cancelled = false;
        connect(&form, &ProgressForm::userCacel, [&cancelled] { cancelled = true; });
        ITunesCacheSMSThread worker(backup.data(), &form, this);
        if (!runWorker(form, worker))
            return cancelled ? WorkerBox::Outcome::Cancelled : WorkerBox::Outcome::Failed;
        if (hold.gone())
            return WorkerBox::Outcome::Failed;
        cacheDir = worker.cacheDir();
    }
    try {
        const QSharedPointer<AbsIOSMessageDb> database = openSourceDatabase(cacheDir, backup->mcc);
        // Records of an earlier load go with the views that show them.
        releaseSource(node, false);
        node->database = database;
        recoverSource(node, hold);
    } catch (const std::exception &e) {
        qWarning("MainWindow::loadITunesBackupNode, %s", e.what());
        showErrorAndReport(QString::fromUtf8(e.what()));
    }
    return node->database && !hold.gone() ? WorkerBox::Outcome::Done : WorkerBox::Outcome::Failed;
}
