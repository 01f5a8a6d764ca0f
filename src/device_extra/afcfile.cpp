/*
 * Reads, writes and closes one device file through the socket and handle that AFCClient::open put
 * into it, turning any exception into -1.
 */
#include "afcfile.h"

#include "afcwire.h"

#include <exception>

AFCFile::AFCFile() = default;

AFCFile::~AFCFile()
{
    close();
}

int AFCFile::read(char *buffer, quint32 length)
{
    try {
        return mobiledevice_afc_file_read(m_socket, m_handle, buffer, length);
    } catch (const std::exception &) {
        return -1;
    }
}

int AFCFile::write(const char *data, quint32 length)
{
    try {
        return mobiledevice_afc_file_write(m_socket, m_handle, data, length);
    } catch (const std::exception &) {
        return -1;
    }
}

void AFCFile::close()
{
    if (m_handle == 0)
        return;
    try {
        mobiledevice_afc_file_close(m_socket, m_handle);
    } catch (const std::exception &) {
        // The handle is given up whether or not the device heard it.
    }
    // Reset to 0 so that a later close, or the destructor, sends nothing.
    m_handle = 0;
}
