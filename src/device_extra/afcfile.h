#pragma once

#include <QtGlobal>

class AFCClient;

// One file opened by an AFCClient. It borrows the client's socket, so it is
// closed before its client. Reads and writes report -1 on any failure, also
// after some chunks went through.
class AFCFile
{
public:
    AFCFile();
    ~AFCFile();
    AFCFile(const AFCFile &) = delete;
    AFCFile &operator=(const AFCFile &) = delete;

    bool isOpen() const { return m_handle != 0; }
    int socket() const { return m_socket; }
    quint64 handle() const { return m_handle; }

    // `buffer` holds at least `length` bytes. Returns the bytes read.
    int read(char *buffer, quint32 length);
    int write(const char *data, quint32 length);
    // Closes the device's handle; a failure is ignored, the file is closed.
    void close();

private:
    friend class AFCClient;

    int m_socket = -1;
    quint64 m_handle = 0;
};
