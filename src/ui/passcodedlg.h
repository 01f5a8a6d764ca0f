#pragma once

#include "winmovable.h"

#include <QDialog>

class BackupManifest;

namespace Ui {
class PasscodeDlg;
}

// Asks for the password of an encrypted backup and tries it on the backup's
// keybag at once: the dialog ends accepted exactly when the keybag unlocked.
// The password is never logged, and the field is emptied after each try.
class PasscodeDlg : public QDialog
{
    Q_OBJECT

public:
    // The backup must outlive the dialog.
    explicit PasscodeDlg(BackupManifest *backup, QWidget *parent = nullptr);
    ~PasscodeDlg() override;

public slots:
    void btnOKPressed();

private:
    Ui::PasscodeDlg *ui;
    WinMovable m_movable;
    BackupManifest *m_backup; // not owned
};
