/*
 * Shows a modal progress form, runs the work on a QThread made for it, and blocks in the form's
 * exec() until the worker calls postSucceed on the form or Cancel closes it. The worker catches
 * any exception into the failure text, and the GUI thread reads that text only after waiting for
 * the thread.
 */
#include "workerbox.h"

#include "progressform.h"

#include <QThread>

#include <exception>
#include <memory>

WorkerBox::Outcome WorkerBox::run(QWidget *parent, const QString &status, bool cancellable, const Work &work,
                                  QString *error)
{
    ProgressForm form(QString(), parent);
    form.setBusy(status);
    form.setCancelEnabled(cancellable);
    form.setCancelShown(cancellable);
    std::atomic<bool> cancelled{false};
    QObject::connect(&form, &ProgressForm::userCacel, [&cancelled] { cancelled = true; });
    QString failure;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            failure = work(cancelled);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("WorkerBox::run, unknown failure.");
        }
        form.postSucceed(QString());
    }));
    form.watchWorker(worker.get());
    worker->start();
    form.exec();
    // Cancel can end exec() while the work is still running; reading failure or returning before
    // this wait would race the worker, which still writes failure and uses the form.
    worker->wait();
    if (error)
        *error = failure;
    // Work that stopped on the flag may report the stop as a failure.
    if (cancelled)
        return Outcome::Cancelled;
    return failure.isEmpty() ? Outcome::Done : Outcome::Failed;
}
