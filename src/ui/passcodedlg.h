#pragma once

#include "winmovable.h"

#include <QDialog>

#include <functional>

class BackupManifest;

namespace Ui {
class PasscodeDlg;
}

// Asks for the password of an encrypted backup and tries it on the backup's
// keybag at once: the dialog ends accepted exactly when the keybag unlocked.
// The key derivation runs on a worker behind a progress form, so that a
// keybag asking for many iterations never stops the window from drawing.
// The password is never logged, and the field is emptied after each try.
class PasscodeDlg : public QDialog
{
    Q_OBJECT

public:
    // The backup must outlive the dialog.
    explicit PasscodeDlg(BackupManifest *backup, QWidget *parent = nullptr);
    ~PasscodeDlg() override;

    // Called on the unlocking thread before each try; tests see there on
    // which thread, and while the progress form shows, the unlock runs.
    void setUnlockHook(std::function<void()> hook) { m_unlockHook = std::move(hook); }

public slots:
    void btnOKPressed();

private:
    Ui::PasscodeDlg *ui;
    WinMovable m_movable;
    bool unlockOnWorker(const QString &password);

    BackupManifest *m_backup; // not owned
    std::function<void()> m_unlockHook;
};
