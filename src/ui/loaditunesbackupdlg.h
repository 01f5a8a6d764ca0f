#pragma once

#include "itemmodelloadbk.h"
#include "winmovable.h"

#include <QDialog>
#include <QSharedPointer>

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
    // Reads the folder's Manifest.plist and lists it; false (reported) when
    // that fails.
    ItemModelLoadBk::_BKItemNode *addBackupFolder(const QString &folder);

    Ui::LoadItunesBackupDlg *ui;
    WinMovable m_movable;
    ItemModelLoadBk m_model;
};
