/*
 * Drives the DeviceLink handshake and message exchange on a service socket, building messages with
 * the devicelink builders and reading them through its name helpers. The version exchange comes
 * first; process messages are then sent and received, each receive taking the sent message as
 * context, and a disconnect message ends the session without closing the socket. Each unexpected
 * message throws std::runtime_error, with its XML in the error text or the debug log.
 */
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

void mobiledevice_link_sc_version_exchange(int socket)
{
    CFType message = mobiledevice_recmsg(socket, CFType(), kDeviceLinkTimeoutMs);
    // A device that opens with DLMessageDeviceReady needs no version answer, so the exchange ends
    // at once.
    if (dl_message_name(message) == QLatin1String("DLMessageDeviceReady"))
        return;

    // The phone's versions are not looked at: any opening gets the same answer.
    const CFType answer = dl_version_answer_message();
    mobiledevice_sendmsg(socket, answer, false, kDeviceLinkTimeoutMs);
    message = mobiledevice_recmsg(socket, answer, kDeviceLinkTimeoutMs);
    // Any reply other than DLMessageDeviceReady after the answer fails, with the reply's XML in
    // the text.
    if (dl_message_name(message) != QLatin1String("DLMessageDeviceReady"))
        fail(QStringLiteral("invalid feedback after send DLMessageVersionExchange.\n%1").arg(dl_xml(message)));
}

CFType mobiledevice_link_sc_send_process_message(int socket, const CFType &dictionary)
{
    const CFType message = dl_process_message(dictionary);
    mobiledevice_sendmsg(socket, message, true, kDeviceLinkTimeoutMs);
    // A clone is returned so the caller holds its own copy to pass as the request of a later
    // receive.
    return CFType::clone(message);
}

void mobiledevice_link_sc_recv_dlmessaeg(int socket, CFType &message, QString &name, const CFType &request)
{
    message = mobiledevice_recmsg(socket, request, kDeviceLinkTimeoutMs);
    name = dl_message_name(message);
    // Any name not starting with "DL", including the empty name of a non-array, is logged and
    // rejected.
    if (!dl_is_devicelink_name(name)) {
        qDebug("mobiledevice_link_sc_recv_dlmessaeg recv invalid msg:\n%s", dl_xml(message).toUtf8().constData());
        fail(QStringLiteral("Did not receive a DL* message as expected."));
    }
}

CFType mobiledevice_link_sc_recv_process_message(int socket, const CFType &request, CFType *message)
{
    CFType received;
    QString name;
    mobiledevice_link_sc_recv_dlmessaeg(socket, received, name, request);
    // Other DL messages, such as a disconnect, pass the check above but are rejected here.
    if (name != QLatin1String("DLMessageProcessMessage")) {
        qDebug("mobiledevice_link_sc_recv_process_message recv invalid msg:\n%s", dl_xml(received).toUtf8().constData());
        fail(QStringLiteral("Did not receive DLMessageProcessMessage as expected."));
    }
    if (message)
        *message = received;
    // Element 1 is the dictionary carried; it is cloned so the caller owns it apart from the whole
    // message.
    return CFType::clone(received.at(1));
}

void mobiledevice_link_sc_disconnect(int socket, const QString &text)
{
    mobiledevice_sendmsg(socket, dl_disconnect_message(text), true, kDeviceLinkTimeoutMs);
}
