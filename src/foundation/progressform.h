#pragma once

#include "winmovable.h"

#include <QDialog>
#include <QString>

#include <atomic>

namespace Ui {
class ProgressForm;
}
class QThread;

// The modal dialog behind every long task, and the only channel between its
// worker thread and the user. Workers call the post... invokers (thread-safe)
// and read failed() as their cancel flag; everything else is GUI thread only.
// The window system's close request leaves the form open: it closes only when
// the worker reports success or an error, or the user cancels, with the Cancel
// button or Esc. A form that offers no Cancel ignores Esc.
class ProgressForm : public QDialog
{
    Q_OBJECT

public:
    explicit ProgressForm(const QString &title, QWidget *parent = nullptr);
    ~ProgressForm() override;

    // True when the form last finished rejected: the cancel flag of workers.
    bool failed() const { return m_failed.load(); }

    // Closes the form as failed when `worker` ends without having posted a
    // final report, so that a silent worker cannot leave it open for ever.
    // Call before starting the thread.
    void watchWorker(QThread *worker);

    void postUpdateProgress(const QString &status, int curProgress, const QString &progressText);
    void postError(const QString &err);
    void postSucceed(const QString &tipsStr);
    void postTipsWait(const QString &info);
    void setCancelEnabled(bool enabled);
    void setCancelShown(bool shown);
    // For a task that cannot count its steps: shows `status`, a bar that runs
    // without a measure and no percentage. GUI thread only.
    void setBusy(const QString &status);

    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

signals:
    void userCacel();

public slots:
    void updateProgress(QString status, int curProgress, QString progressText);
    void errorOccurred(QString err);
    void succeed(QString tipsStr);
    void onFinish(int result);
    void tipsWait(QString info);
    void cancel();

private slots:
    void workerFinished();

private:
    std::atomic<bool> m_failed{false};
    // Set by postTipsWait on a worker, cleared by tipsWait on the GUI thread.
    std::atomic<bool> m_waiting{false};
    WinMovable m_movable;
    Ui::ProgressForm *ui;
    // Set by postError and postSucceed, from any thread.
    std::atomic<bool> m_finalReportPosted{false};
    bool m_finished = false;
};
