/*
 * Wraps one connection to the device's file service: connect starts either the plain file service
 * or, given an application id, house_arrest, and asks it for that application's container. The
 * other calls pass m_socket to the afcwire requests and turn any exception into false or an empty
 * list. open hands the socket and the device's handle to an AFCFile, which then talks on that same
 * socket. list asks the device once more for each name it gets back.
 */
#include "afcclient.h"

#include "afcfile.h"
#include "afcwire.h"
#include "mobiledevice.h"

#include <exception>

namespace {
// The device's own open modes.
constexpr qint32 kModeRead = 1;
constexpr qint32 kModeWrite = 3;
} // namespace

AFCClient::AFCClient(void *device) : m_device(device) {}

AFCClient::~AFCClient()
{
    close();
}

void AFCClient::connect(const QString &appId)
{
    int socket = -1;
    // The new service starts before the old socket is closed, so a throw here leaves the earlier
    // connection as it was.
    mobiledevice_start_service(m_device, appId.isEmpty() ? "com.apple.afc" : "com.apple.mobile.house_arrest",
                               &socket);
    // A socket this client already held would otherwise be lost open.
    close();
    m_socket = socket;
    // If vending the container throws, m_socket already holds the new socket, and it stays open
    // until close().
    if (!appId.isEmpty())
        mobiledevice_house_arrest_vend_container(m_socket, appId);
}

void AFCClient::close()
{
    // -1 marks no socket, so a second close, or the destructor after an explicit close, sends
    // nothing.
    if (m_socket == -1)
        return;
    socket_close(m_socket);
    m_socket = -1;
}

bool AFCClient::mkdir(const QString &path)
{
    try {
        mobiledevice_afc_make_directory(m_socket, path);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool AFCClient::remove(const QString &path)
{
    try {
        mobiledevice_afc_remove_path(m_socket, path);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool AFCClient::rename(const QString &from, const QString &to)
{
    try {
        mobiledevice_afc_rename_path(m_socket, from, to);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool AFCClient::open(const QString &path, qint32 mode, AFCFile &file)
{
    quint64 handle = 0;
    try {
        handle = mobiledevice_afc_file_open(m_socket, path, mode);
    } catch (const std::exception &) {
        return false;
    }
    // A handle of 0 counts as failure because AFCFile uses 0 to mean not open.
    if (handle == 0)
        return false;
    file.m_socket = m_socket;
    file.m_handle = handle;
    return true;
}

bool AFCClient::openRead(const QString &path, AFCFile &file)
{
    return open(path, kModeRead, file);
}

bool AFCClient::openWrite(const QString &path, AFCFile &file)
{
    return open(path, kModeWrite, file);
}

QList<AFCFileInfo> AFCClient::list(const QString &folder)
{
    QStringList names;
    try {
        names = mobiledevice_afc_read_directory(m_socket, folder);
    } catch (const std::exception &) {
        // A folder that cannot be read looks the same as an empty one.
        return {};
    }
    QList<AFCFileInfo> entries;
    for (const QString &name : qAsConst(names)) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // One information request per entry; one that fails gives the empty record, whose empty
        // type is neither file nor folder, so the entry is dropped.
        const AFCFileInfo info(*this, afc_join_path(folder, name));
        if (info.isFile() || info.isDir())
            entries.append(info);
    }
    return entries;
}
