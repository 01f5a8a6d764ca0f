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
    // Told once, when it failed: its name tells it again.
    if (!node->nothingReadable.isEmpty())
        return WorkerBox::Outcome::Failed;
    SourceHold hold(this, node);
    // After the box that said why: marked, its entries off, as a source whose
    // messages cannot be read.
    const auto failed = [this, node, &hold](const QString &reason) {
        if (!hold.gone()) {
            mainModel->setNothingReadable(node, reason);
            updateActions();
        }
        return WorkerBox::Outcome::Failed;
    };
    const QString loadFailed = tr("its loading failed; load it again to try once more");
    const QSharedPointer<BackupManifest> backup = node->backup;
    // Its message database cannot be read at all: one box in words.
    const auto nothingReadable = [this, &failed, &backup](const QString &reason) {
        showWarningMsg(tr("Nothing of the backup %1 can be read: %2.")
                           .arg(QDir::toNativeSeparators(backup->backupDir.absolutePath()).toHtmlEscaped(), reason));
        return failed(reason);
    };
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
        return failed(loadFailed);
    }
    if (!backup->journalNote().isEmpty())
        showWarningMsg(backup->journalNote());
    // A folder or a file this user may not read where the backup stores its
    // message database: named before anything is copied.
    const QString stored = ITunesCacheSMSThread::storedMessageDatabase(*backup);
    const QString refused =
        stored.isEmpty() ? QString() : AbsIOSMessageDb::unreadableReason(AbsIOSMessageDb::readEntry(stored));
    if (!refused.isEmpty())
        return nothingReadable(refused);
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
            return cancelled ? WorkerBox::Outcome::Cancelled : failed(loadFailed);
        if (hold.gone())
            return WorkerBox::Outcome::Failed;
        cacheDir = worker.cacheDir();
    }
    const QString unreadable = unreadableSourceDatabase(cacheDir);
    if (!unreadable.isEmpty())
        return nothingReadable(unreadable);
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
    if (hold.gone())
        return WorkerBox::Outcome::Failed;
    return node->database ? WorkerBox::Outcome::Done : failed(loadFailed);
}
