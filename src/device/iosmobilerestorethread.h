#pragma once

#include <QDir>
#include <QString>
#include <QThread>

class IOSDevice;
class ProgressForm;
class backup2tool;

// Restores the phone's backup from a backup root (its subfolder named by the
// unique device id) with the command-line backup tool, and turns the tool's
// failures into texts that tell the user what to do. The backup stays.
class IOSMobileRestoreThread : public QThread
{
    Q_OBJECT

public:
    IOSMobileRestoreThread(IOSDevice *device, const QDir &backupDir, ProgressForm *form, QObject *parent = nullptr);
    ~IOSMobileRestoreThread() override;

public slots:
    void backupUpdate(double pg, QString status1, QString status2);

protected:
    void run() override;

private:
    IOSDevice *device;
    QDir backupDir;
    ProgressForm *form;
    backup2tool *tool;
};
