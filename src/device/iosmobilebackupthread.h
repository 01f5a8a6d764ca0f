#pragma once

#include <QDir>
#include <QString>
#include <QThread>

class IOSDevice;
class ProgressForm;
class backup2tool;

// Backs a phone up with the command-line backup tool into the temporary
// backup root, in the folder named by its unique device id. A finished
// backup of the same phone and iOS version there is updated; anything else
// there is removed first, and a failed backup removes its folder.
class IOSMobileBackupThread : public QThread
{
    Q_OBJECT

public:
    IOSMobileBackupThread(IOSDevice *device, ProgressForm *form, QObject *parent = nullptr);
    ~IOSMobileBackupThread() override;

    // The temporary backup root; the phone's backup lies in its subfolder
    // named by the unique device id.
    QDir backupDir() const { return tempDir; }

public slots:
    void backupUpdate(double pg, QString status1, QString status2);

protected:
    void run() override;

private:
    IOSDevice *device;
    ProgressForm *form;
    QDir tempDir;
    backup2tool *tool;
};
