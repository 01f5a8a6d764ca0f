#pragma once

#include "filerelayarchive.h"

#include <QString>
#include <QStringList>
#include <QThread>

class IOSDevice;
class ProgressForm;

// Starts the phone's file_relay service; throws the device layer's texts.
void mobiledevice_file_relay_start(void *device, int *socket);
// Asks the service for the sources and checks that it acknowledges; throws
// "invalid feedback." with the reply otherwise.
void mobiledevice_file_relay_request(int socket, const QStringList &sources);

// Fetches a phone's user databases through file_relay into its cache folder:
// the archive is stored as "file-relay.cpio", unpacked into "file-relay"
// beside it, and removed. After a cancel the archive stays; a failure
// removes it and whatever the unpacking wrote. A phone that sends more than
// the limits allow fails the fetch.
class IOSLoadFileRelayThread : public QThread
{
    Q_OBJECT

public:
    IOSLoadFileRelayThread(IOSDevice *device, ProgressForm *progress, QObject *parent = nullptr);
    ~IOSLoadFileRelayThread() override;

    // Set before start(); the defaults are the named bounds.
    void setLimits(const FileRelayLimits &limits) { m_limits = limits; }

protected:
    void run() override;

private:
    void fetch(int &socket);
    void download(int socket, const QString &archivePath);

    IOSDevice *device;
    ProgressForm *progress;
    FileRelayLimits m_limits;
};
