#pragma once

#include "itemmodelloadbk.h"
#include "winmovable.h"

#include <QDialog>
#include <QSharedPointer>
#include <QStringList>

class BackupManifest;

namespace Ui {
class LoadItunesBackupDlg;
}

// Lets the user pick an iTunes backup: every backup folder of the default
// backup root, newest first, plus folders the user adds from elsewhere. After
// exec() returned Accepted, selectedBackup holds the chosen backup with its
// Manifest.plist read. Nothing is written anywhere.
class LoadItunesBackupDlg : public QDialog
{
    Q_OBJECT

public:
    explicit LoadItunesBackupDlg(QWidget *parent = nullptr);
    ~LoadItunesBackupDlg() override;

    QSharedPointer<BackupManifest> selectedBackup;

public slots:
    void btnLoadClicked();
    void btnAddOtherClicked(const QString &link);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void listBackups();
    // Reads the folder's Manifest.plist and lists it; null (reported) when
    // that fails or the backup is of a kind this program does not read.
    ItemModelLoadBk::_BKItemNode *addBackupFolder(const QString &folder);
    // Tells the user that these backups of iOS 10 or later cannot be read.
    void refuseManifestDbBackups(const QStringList &folders);

    Ui::LoadItunesBackupDlg *ui;
    WinMovable m_movable;
    ItemModelLoadBk m_model;
};
