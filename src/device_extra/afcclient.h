#pragma once

#include "afcfileinfo.h"

#include <QList>
#include <QString>

class AFCFile;

// A connection to the phone's file service, or through house_arrest to one
// application's container. It owns its socket (-1 while not connected).
// Besides connect, every member reports failure by its result.
class AFCClient
{
public:
    explicit AFCClient(void *device);
    ~AFCClient();
    AFCClient(const AFCClient &) = delete;
    AFCClient &operator=(const AFCClient &) = delete;

    // An empty application id opens the file service itself. Throws
    // std::runtime_error; a socket already started stays until close(). A
    // socket held before is closed once the new service has started.
    void connect(const QString &appId = QString());
    void close();

    int socket() const { return m_socket; }

    bool mkdir(const QString &path);
    bool remove(const QString &path);
    bool rename(const QString &from, const QString &to);
    // On success the file holds this client's socket and its handle; on
    // failure or handle 0 it is left as it was.
    bool open(const QString &path, qint32 mode, AFCFile &file);
    bool openRead(const QString &path, AFCFile &file);
    bool openWrite(const QString &path, AFCFile &file);
    // The files and folders of a folder, in the device's order; entries of
    // other kinds and entries whose information fails are left out.
    QList<AFCFileInfo> list(const QString &folder);

private:
    void *m_device;
    int m_socket = -1;
};
