/*
 * Restores a phone from a backup root on a worker thread through the command-line backup tool,
 * which the constructor builds for the phone's id and root and the destructor releases. The run
 * refuses an unusable device id, wires the tool's progress to the form and the form's cancel to
 * the tool, runs the restore and posts success or an error text made by restoreErrorText. Nothing
 * in the backup root is removed, on failure either.
 */
#include "iosmobilerestorethread.h"

#include "backup2tool.h"
#include "devicebackup.h"
#include "iosdevice.h"
#include "progressform.h"

#include <exception>

IOSMobileRestoreThread::IOSMobileRestoreThread(IOSDevice *device, const QDir &backupDir, ProgressForm *form,
                                               QObject *parent)
    : QThread(parent)
    , device(device)
    , backupDir(backupDir)
    , form(form)
    , tool(new backup2tool(device->amDevice, device->uniqueDeviceID, backupDir))
{
}

IOSMobileRestoreThread::~IOSMobileRestoreThread()
{
    // deleteLater, not delete: the tool is a QObject whose connections may still have queued
    // calls, so it goes when its thread's event loop next runs.
    tool->deleteLater();
}

void IOSMobileRestoreThread::backupUpdate(double pg, QString, QString)
{
    // The tool's fraction is cut to an int, so 42.9 shows as 42; both status texts are dropped.
    form->postUpdateProgress(QString(), int(pg), QString());
}

void IOSMobileRestoreThread::run()
{
    form->postUpdateProgress(QStringLiteral("Transferring data to Device..."), 0, QString());
    if (!IOSDevice::isValidDeviceId(device->uniqueDeviceID)) {
        form->postError(restoreErrorText(refusedDeviceIdText()));
        return;
    }
    // Connected before anything slow, and a cancel that came before is
    // passed on: the form has closed and waits for this thread.
    connect(tool, &backup2tool::update, this, &IOSMobileRestoreThread::backupUpdate, Qt::AutoConnection);
    connect(form, &ProgressForm::userCacel, tool, &backup2tool::cancel, Qt::AutoConnection);
    // A cancel pressed before the connect above would be lost otherwise.
    if (form->failed())
        tool->cancel();
    try {
        Backup2ToolOptions options;
        options.op = backup2tool_restore;
        tool->run(options);
        form->postSucceed(QString());
    } catch (const std::exception &e) {
        form->postError(restoreErrorText(QString::fromUtf8(e.what())));
    } catch (...) {
        form->postError(restoreErrorText(QStringLiteral("IOSMobileRestoreThread::run, unknown failure.")));
    }
}
