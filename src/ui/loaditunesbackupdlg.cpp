/*
 * Lists iTunes backups for the user to choose from. The constructor scans the default backup root
 * and passes each folder holding both Manifest.mbdb and Manifest.plist to addBackupFolder, which
 * reads the backup's info into the model. Folders holding only a Manifest.plist that
 * isManifestDbBackup accepts are gathered and refused together in one warning. The add link reads
 * one more folder unless the model already holds its cacheKey. Load copies the current node's
 * backup into selectedBackup and accepts the dialog.
 */
#include "loaditunesbackupdlg.h"

#include "backupmanifest.h"
#include "errorreport.h"
#include "messagebox.h"
#include "ui_loaditunesbackupdlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QtDebug>

#include <exception>

LoadItunesBackupDlg::LoadItunesBackupDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::LoadItunesBackupDlg)
    , m_movable(this)
{
    ui->setupUi(this);
    connect(ui->lbAddOther, &QLabel::linkActivated, this, &LoadItunesBackupDlg::btnAddOtherClicked);
    connect(ui->btnLoad, &QPushButton::pressed, this, &LoadItunesBackupDlg::btnLoadClicked);
    connect(ui->listBackups, &QTreeView::doubleClicked, this, &LoadItunesBackupDlg::btnLoadClicked);
    connect(ui->btnCancel, &QPushButton::pressed, this, &LoadItunesBackupDlg::reject);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());
    ui->listBackups->setModel(&m_model);
    listBackups();
    // Starts with no current row, so Load warns until the user picks a backup.
    ui->listBackups->setCurrentIndex(QModelIndex());
}

LoadItunesBackupDlg::~LoadItunesBackupDlg()
{
    delete ui;
}

ItemModelLoadBk::_BKItemNode *LoadItunesBackupDlg::addBackupFolder(const QString &folder)
{
    // This is checked before the try, so such a backup is refused with the warning rather than
    // read.
    if (BackupManifest::isManifestDbBackup(QDir(folder))) {
        refuseManifestDbBackups({folder});
        return nullptr;
    }
    try {
        QSharedPointer<BackupManifest> backup(new BackupManifest(folder));
        backup->loadInfo();
        return m_model.addBackup(backup);
    } catch (const std::exception &e) {
        qWarning("LoadItunesBackupDlg, %s", e.what());
        // The folder is HTML-escaped because this text is shown as markup.
        showErrorAndReport(QString("load %1 error. %2").arg(folder.toHtmlEscaped(), QString::fromUtf8(e.what())));
        return nullptr;
    }
}

void LoadItunesBackupDlg::listBackups()
{
    const QDir root = BackupManifest::defaultBackupRoot();
    // QDir::Time sorts newest first and Reversed turns that around, so folders reach the model
    // oldest change first.
    const QFileInfoList folders =
        root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
    QStringList refused;
    for (const QFileInfo &folder : folders) {
        const QDir dir(folder.absoluteFilePath());
        // Folders that match neither test are skipped without any message.
        if (dir.exists("Manifest.mbdb") && dir.exists("Manifest.plist"))
            addBackupFolder(folder.absoluteFilePath());
        else if (dir.exists("Manifest.plist") && BackupManifest::isManifestDbBackup(dir))
            refused.append(folder.absoluteFilePath());
    }
    // One box for all of them, after the list is made.
    if (!refused.isEmpty())
        refuseManifestDbBackups(refused);
}

void LoadItunesBackupDlg::refuseManifestDbBackups(const QStringList &folders)
{
    QStringList shown;
    for (const QString &folder : folders)
        shown.append(QDir::toNativeSeparators(folder).toHtmlEscaped());
    showWarningMsg(tr("IDS_BACKUP_NEEDS_MANIFEST_MBDB_%0").arg(shown.join(QStringLiteral("<br/>"))));
}

void LoadItunesBackupDlg::btnLoadClicked()
{
    auto *node = static_cast<ItemModelLoadBk::_BKItemNode *>(AbsTreeItemModel::nodeOf(ui->listBackups->currentIndex()));
    // No node for the current index keeps the dialog open and asks the user to pick one.
    if (!node) {
        showWarningMsg(tr("IDS_PLEASE_SELECT_ONE_ITUNES_BACKUP"));
        return;
    }
    selectedBackup = node->backup;
    accept();
}

void LoadItunesBackupDlg::btnAddOtherClicked(const QString &)
{
    const QString folder =
        QFileDialog::getExistingDirectory(nullptr, QString(), QDir::home().absolutePath(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    // A temporary BackupManifest serves only for its cache key: a duplicate is found before
    // loadInfo runs.
    if (m_model.findBackup(BackupManifest(folder).cacheKey())) {
        showWarningMsg(tr("IDS_LOAD_BK_EXISTS"));
        return;
    }
    ItemModelLoadBk::_BKItemNode *node = addBackupFolder(folder);
    // A null node was already reported, so the current row stays as it was.
    if (node)
        ui->listBackups->setCurrentIndex(m_model.indexOf(node));
}

void LoadItunesBackupDlg::resizeEvent(QResizeEvent *event)
{
    Q_UNUSED(event)
    const int x = width() - 80;
    QHeaderView *header = ui->listBackups->header();
    header->resizeSection(0, int(x * 0.4));
    header->resizeSection(1, int(x * 0.25));
    header->resizeSection(2, int(x * 0.35));
}
