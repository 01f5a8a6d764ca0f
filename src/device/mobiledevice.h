#pragma once

#include "cftype.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The program's conversation with a phone through the mobile-device
// framework: attach and detach events, lockdown sessions and values, device
// services, and property-list messages on a service socket, each framed by a
// 4-byte big-endian length. Every operation that needs a session opens and
// closes its own. Failures throw std::runtime_error with a readable UTF-8
// text; a framework function that does not resolve is never called.

// Who receives attach and detach events: a receiver and the names of its two
// slots (without signature), each taking the device handle as `void*`.
struct DeviceNotificationTarget
{
    DeviceNotificationTarget();
    DeviceNotificationTarget(QObject *receiver, const char *connectedSlot, const char *disconnectedSlot);

    QObject *receiver;
    const char *connectedSlot;
    const char *disconnectedSlot;
};

// The one target; the framework keeps its address for the run.
extern DeviceNotificationTarget deviceNotificationTarget;

// The wait for a reply's length; fixed, lowered only by tests.
extern int mobiledevice_length_timeout_ms;
// Longest message body a peer may announce.
constexpr quint32 kMaxPeerMessageBytes = 64u * 1024 * 1024;

// 0 when a session is open; otherwise the failing call's code with `error`
// set to the text for the user.
int mobiledevice_open_session(void *device, QString &error);
void mobiledevice_close_session(void *device);
// One owned value per key (empty key: the whole domain; empty domain: the
// general domain), in the order of the keys.
QList<CFType> mobiledevice_copy_values(void *device, const QStringList &keys, const QString &domain);
int mobiledevice_set_value(void *device, const QString &domain, const QString &key, const CFType &value);
QString mobiledevice_copy_device_identifier(void *device);
// Starts a service; the caller owns `*socket` and closes it with socket_close.
void mobiledevice_start_service(void *device, const char *serviceName, int *socket);

int mobiledevice_subscribe(DeviceNotificationTarget *target);
void mobiledevice_notification_callback(const AMDeviceNotificationInfo *info, void *user);

// Readiness wait, whole-buffer send and receive; see os::socketWait & co.
int socket_wait(int socket, int timeoutMs, bool forRead);
int socket_send(int socket, const char *data, int length, int timeoutMs);
int socket_receive(int socket, char *buffer, int length, int timeoutMs);
// Up to `length` bytes, fewer when the peer stops or closes; memory is taken
// as the bytes arrive, not for the whole length at once.
QByteArray socket_receive_bytes(int socket, int length, int timeoutMs);
void socket_close(int socket);

// One framed message; binary (200) or XML (100). Throws when not all of it
// goes out.
void mobiledevice_sendmsg(int socket, const CFType &message, bool binary, int timeoutMs);
// One framed reply, parsed (null when the body does not parse or is empty).
// `request`, when not null, is quoted in the error text.
CFType mobiledevice_recmsg(int socket, const CFType &request, int timeoutMs);
