#include "iosmobilebackupthread.h"

#include "backup2tool.h"
#include "datafolder.h"
#include "devicebackup.h"
#include "iosdevice.h"
#include "progressform.h"

#include <QFileInfo>

#include <exception>

IOSMobileBackupThread::IOSMobileBackupThread(IOSDevice *device, ProgressForm *form, QObject *parent)
    : QThread(parent)
    , device(device)
    , form(form)
    , tempDir(tempBackupDir())
    , tool(new backup2tool(device->amDevice, device->uniqueDeviceID, tempDir))
{
}

IOSMobileBackupThread::~IOSMobileBackupThread()
{
    tool->deleteLater();
}

void IOSMobileBackupThread::backupUpdate(double pg, QString, QString)
{
    form->postUpdateProgress(QString(), int(pg), QString());
}

void IOSMobileBackupThread::run()
{
    form->postUpdateProgress(QStringLiteral("Loading data from Device..."), 0, QString());
    // The id names a folder that is removed on failure: an id that may not
    // name one stops the run before anything is touched.
    if (!IOSDevice::isValidDeviceId(device->uniqueDeviceID)) {
        form->postError(backupErrorText(refusedDeviceIdText()));
        return;
    }
    const QString deviceDir = tempDir.absoluteFilePath(device->uniqueDeviceID);
    // Connected before anything slow, and a cancel that came before is
    // passed on: the form has closed and waits for this thread.
    connect(tool, &backup2tool::update, this, &IOSMobileBackupThread::backupUpdate, Qt::AutoConnection);
    connect(form, &ProgressForm::userCacel, tool, &backup2tool::cancel, Qt::AutoConnection);
    if (form->failed())
        tool->cancel();
    try {
        if (QFileInfo::exists(deviceDir) && !isReusableDeviceBackup(QDir(deviceDir), device->productVersion))
            removeDirRecursively(deviceDir);
        Backup2ToolOptions options;
        options.op = backup2tool_backup;
        tool->run(options);
        form->postSucceed(QString());
    } catch (const std::exception &e) {
        removeDirRecursively(deviceDir);
        form->postError(backupErrorText(QString::fromUtf8(e.what())));
    } catch (...) {
        removeDirRecursively(deviceDir);
        form->postError(backupErrorText(QStringLiteral("IOSMobileBackupThread::run, unknown failure.")));
    }
}
