#include "passcodedlg.h"

#include "backupmanifest.h"
#include "messagebox.h"
#include "ui_passcodedlg.h"
#include "workerbox.h"

#include <atomic>

PasscodeDlg::PasscodeDlg(BackupManifest *backup, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::PasscodeDlg)
    , m_movable(this)
    , m_backup(backup)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());
    connect(ui->btnOK, &QPushButton::pressed, this, &PasscodeDlg::btnOKPressed);
    connect(ui->btnCancel, &QPushButton::pressed, this, &PasscodeDlg::reject);
}

PasscodeDlg::~PasscodeDlg()
{
    delete ui;
}

void PasscodeDlg::btnOKPressed()
{
    // Taken as typed: a space is a character of the password.
    QString password = ui->txtPasscode->text();
    if (password.isEmpty()) {
        showWarningMsg(tr("IDS_PWD_IS_NULL"));
        return;
    }
    const bool unlocked = unlockOnWorker(password);
    // The text's copy in the field goes at once; ours when the function ends.
    ui->txtPasscode->clear();
    password.fill(QChar(0));
    if (unlocked) {
        accept();
        return;
    }
    showWarningMsg(tr("IDS_INVALID_PASSWORD"));
}

bool PasscodeDlg::unlockOnWorker(const QString &password)
{
    // The key derivation cannot stop halfway, so no Cancel is offered; the
    // keybag's iteration count is bounded, so the wait is too.
    std::atomic<bool> unlocked{false};
    QString failure;
    WorkerBox::run(
        this, tr("Checking the password..."), false,
        [this, &password, &unlocked](const std::atomic<bool> &) {
            if (m_unlockHook)
                m_unlockHook();
            unlocked = m_backup->unlock(password);
            return QString();
        },
        &failure);
    if (!failure.isEmpty())
        qWarning("PasscodeDlg::unlockOnWorker, %s", qUtf8Printable(failure));
    return unlocked;
}
