/*
 * Runs a mobilebackup2 session on top of DeviceLink. Start opens the service and does the
 * DeviceLink version exchange; the "Hello" exchange then agrees on a protocol version. After that,
 * requests go out as process messages and responses come back checked as "Response" dictionaries.
 * Each request dictionary gets its "MessageName" before sending, and the returned copy of the sent
 * array is the context for reading the reply. The cloud switch throws on a non-zero ErrorCode,
 * while the backup request only sends and leaves reading to the caller.
 */
#include "mobilebackup2.h"

#include "devicelink.h"
#include "mobiledevice.h"

#include <QtDebug>

#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

} // namespace

void mobiledevice_backup2_start(void *device, int *socket)
{
    mobiledevice_start_service(device, "com.apple.mobilebackup2", socket);
    // The DeviceLink handshake must finish before any backup message, so it runs right after the
    // service socket opens.
    mobiledevice_link_sc_version_exchange(*socket);
}

double mobiledevice_backup2_version_exchange(int socket, const double *versions, qint8 count)
{
    CFType hello = backup2_hello_dictionary(versions, count);
    // The returned copy of the sent array becomes the context passed to the receive below.
    const CFType sent = mobiledevice_backup2_send_message(socket, QStringLiteral("Hello"), hello);
    int errorCode = 0;
    const CFType response = mobiledevice_backup2_recv_response(socket, errorCode, sent);
    // ErrorCode 1 gets its own text; any other non-zero code is reported as a reply that is not
    // OK.
    if (errorCode == 1)
        fail(QStringLiteral("mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_NO_COMMON_VERSION"));
    if (errorCode != 0)
        fail(QStringLiteral("mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_REPLY_NOT_OK"));
    return response.valueForKey(QStringLiteral("ProtocolVersion")).toDouble(0);
}

CFType mobiledevice_backup2_send_message(int socket, const QString &name, CFType &dictionary)
{
    // The caller's dictionary is changed in place and keeps the "MessageName" after the call.
    dictionary.setValue(CFType::fromString(QStringLiteral("MessageName")), CFType::fromString(name));
    return mobiledevice_link_sc_send_process_message(socket, dictionary);
}

void mobiledevice_backup2_recv_message(int socket, CFType &message, QString &name)
{
    // A null request gives the receive no context; any DL-named message is accepted and handed
    // back with its name.
    mobiledevice_link_sc_recv_dlmessaeg(socket, message, name, CFType());
}

CFType mobiledevice_backup2_recv_response(int socket, int &errorCode, const CFType &request, CFType *message)
{
    CFType received;
    const CFType dictionary = mobiledevice_link_sc_recv_process_message(socket, request, &received);
    // The whole array is passed so that an error quotes exactly what arrived.
    backup2_check_response(dictionary, received);
    // This is read only after the name check, so a message that is not a response never sets
    // `errorCode`.
    errorCode = dictionary.valueForKey(QStringLiteral("ErrorCode")).toInt(0);
    if (message)
        *message = received;
    return CFType::clone(dictionary);
}

CFType mobiledevice_backup2_send_request(int socket, const QString &request, const QString &targetId,
                                         const QString &sourceId, const CFType &options)
{
    CFType dictionary = backup2_request_dictionary(request, targetId, sourceId, options);
    return mobiledevice_backup2_send_message(socket, request, dictionary);
}

CFType mobiledevice_backup2_send_status_response(int socket, int statusCode, const QString &statusText,
                                                 const CFType &dictionary)
{
    const CFType message = backup2_status_response_message(statusCode, statusText, dictionary);
    // Sent as its own DeviceLink array, not wrapped in a process message.
    mobiledevice_sendmsg(socket, message, true, kDeviceLinkTimeoutMs);
    return CFType::clone(message);
}

void mobiledevice_backup2_set_cloud_backup(int socket, const QString &deviceId, bool on)
{
    qDebug("Set EnableCloudBackup: %d", on ? 1 : 0);
    CFType options = CFType::newDictionary();
    options.setValue(CFType::fromString(QStringLiteral("CloudBackupState")), CFType::fromBool(on));
    // The one device identifier fills both target and source.
    mobiledevice_backup2_send_request(socket, QStringLiteral("EnableCloudBackup"), deviceId, deviceId, options);
    int errorCode = 0;
    // The response is read with no request context.
    mobiledevice_backup2_recv_response(socket, errorCode, CFType());
    if (errorCode != 0)
        fail(QStringLiteral("Set EnableCloudBackup error code: %1").arg(errorCode));
}

void mobiledevice_backup2_request_backup(int socket, const QString &deviceId, bool full)
{
    qDebug("Requesting backup from device, %s", full ? "Full backup mode" : "Incremental backup mode");
    // An incremental backup leaves the options null, so the request dictionary gets no "Options"
    // key.
    CFType options;
    if (full) {
        options = CFType::newDictionary();
        options.setValue(CFType::fromString(QStringLiteral("ForceFullBackup")), CFType::fromBool(true));
    }
    mobiledevice_backup2_send_request(socket, QStringLiteral("Backup"), deviceId, deviceId, options);
}
