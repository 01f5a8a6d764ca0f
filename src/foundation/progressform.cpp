#include "progressform.h"

#include "errorreport.h"
#include "messagebox.h"
#include "ui_progressform.h"

#include <QKeyEvent>
#include <QThread>
#include <QtDebug>

ProgressForm::ProgressForm(const QString &title, QWidget *parent)
    : QDialog(parent)
    , m_movable(this)
    , ui(new Ui::ProgressForm)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());
    connect(this, &QDialog::finished, this, &ProgressForm::onFinish);
    connect(ui->btnCancel, &QPushButton::pressed, this, &ProgressForm::cancel);
    setWindowTitle(title);
    ui->lbStatus->setText(title);
}

ProgressForm::~ProgressForm()
{
    delete ui;
}

void ProgressForm::watchWorker(QThread *worker)
{
    connect(worker, &QThread::finished, this, &ProgressForm::workerFinished);
}

void ProgressForm::postUpdateProgress(const QString &status, int curProgress, const QString &progressText)
{
    QMetaObject::invokeMethod(this, "updateProgress", Qt::AutoConnection, Q_ARG(QString, status),
                              Q_ARG(int, curProgress), Q_ARG(QString, progressText));
}

void ProgressForm::postError(const QString &err)
{
    m_finalReportPosted = true;
    QMetaObject::invokeMethod(this, "errorOccurred", Qt::AutoConnection, Q_ARG(QString, err));
}

void ProgressForm::postSucceed(const QString &tipsStr)
{
    m_finalReportPosted = true;
    QMetaObject::invokeMethod(this, "succeed", Qt::AutoConnection, Q_ARG(QString, tipsStr));
}

void ProgressForm::postTipsWait(const QString &info)
{
    m_waiting = true;
    QMetaObject::invokeMethod(this, "tipsWait", Qt::AutoConnection, Q_ARG(QString, info));
}

void ProgressForm::setCancelEnabled(bool enabled)
{
    ui->btnCancel->setEnabled(enabled);
}

void ProgressForm::setCancelShown(bool shown)
{
    ui->btnCancel->setVisible(shown);
}

void ProgressForm::setBusy(const QString &status)
{
    ui->lbStatus->setText(status);
    // A range of 0 to 0 makes the bar move on its own.
    ui->progressBar->setRange(0, 0);
    ui->progressBar->setTextVisible(false);
    ui->lbProgress->clear();
}

void ProgressForm::accept()
{
}

void ProgressForm::reject()
{
}

void ProgressForm::keyPressEvent(QKeyEvent *event)
{
    // Esc does what the Cancel button does, when the form offers it.
    if (event->matches(QKeySequence::Cancel)) {
        if (!ui->btnCancel->isHidden() && ui->btnCancel->isEnabled() && !m_finished)
            cancel();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ProgressForm::updateProgress(QString status, int curProgress, QString progressText)
{
    if (!status.isEmpty())
        ui->lbStatus->setText(status);
    if (curProgress < 0)
        curProgress = ui->progressBar->value();
    ui->progressBar->setValue(curProgress);
    if (progressText.isEmpty())
        progressText = QStringLiteral("Progress:%1%").arg(curProgress);
    ui->lbProgress->setText(progressText);
}

void ProgressForm::errorOccurred(QString err)
{
    // A report that arrives after a cancel closed the form must neither show a
    // box nor clear the failed flag that the worker polls.
    if (m_finished) {
        qWarning("ProgressForm::errorOccurred, the form was already closed: %s", qUtf8Printable(err));
        return;
    }
    showErrorAndReport(err);
    done(0);
}

void ProgressForm::succeed(QString tipsStr)
{
    if (m_finished) {
        qWarning("ProgressForm::succeed, the form was already closed.");
        return;
    }
    if (!tipsStr.isEmpty())
        showInfoMsg(tipsStr);
    done(1);
}

void ProgressForm::onFinish(int result)
{
    m_finished = true;
    m_failed = result == 0;
}

void ProgressForm::tipsWait(QString info)
{
    showInfoMsg(info);
    m_waiting = false;
}

void ProgressForm::cancel()
{
    emit userCacel();
    done(0);
}

void ProgressForm::workerFinished()
{
    // The success and error slots show a modal box before they close the
    // form, and this call may arrive inside that box: the posted flag keeps
    // it from closing the form under them.
    if (m_finalReportPosted || m_finished)
        return;
    qWarning("ProgressForm: the task \"%s\" ended without reporting success or an error.",
             qUtf8Printable(ui->lbStatus->text()));
    done(0);
}
