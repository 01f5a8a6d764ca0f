#include "passcodedlg.h"

#include "backupmanifest.h"
#include "messagebox.h"
#include "progressform.h"
#include "ui_passcodedlg.h"

#include <QThread>

#include <atomic>
#include <exception>
#include <memory>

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
    ProgressForm form(QString(), this);
    // The key derivation cannot stop halfway; the keybag's iteration count
    // is bounded, so the wait is too.
    form.setCancelEnabled(false);
    std::atomic<bool> unlocked{false};
    std::unique_ptr<QThread> worker(QThread::create([this, &password, &unlocked, &form] {
        try {
            if (m_unlockHook)
                m_unlockHook();
            unlocked = m_backup->unlock(password);
        } catch (const std::exception &e) {
            qWarning("PasscodeDlg::unlockOnWorker, %s", e.what());
        } catch (...) {
            qWarning("PasscodeDlg::unlockOnWorker, unknown failure.");
        }
        form.postSucceed(QString());
    }));
    form.watchWorker(worker.get());
    worker->start();
    form.exec();
    worker->wait();
    return unlocked;
}
