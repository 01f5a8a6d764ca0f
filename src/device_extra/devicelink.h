#pragma once

#include "cftype.h"

#include <QString>

// DeviceLink: messages that are property-list arrays whose element 0 names
// them, carried as framed messages on a service socket. The builders and
// readers work on values; the mobiledevice_link_sc_ functions talk on the
// socket (60000 ms per wait), throw std::runtime_error and leave the socket
// open on failure.

// Stands in for an empty or absent parameter of a message array.
extern const char *const kEmptyParameterString;
constexpr int kDeviceLinkTimeoutMs = 60000;

// The text of element 0; empty for anything but a non-empty array.
QString dl_message_name(const CFType &message);
// True for a name that begins with "DL", case ignored.
bool dl_is_devicelink_name(const QString &name);
// ["DLMessageVersionExchange", "DLVersionsOk"]
CFType dl_version_answer_message();
// ["DLMessageProcessMessage", dictionary]
CFType dl_process_message(const CFType &dictionary);
// ["DLMessageDisconnect", text or the empty-parameter text]
CFType dl_disconnect_message(const QString &text);
// The XML of a value, for error texts.
QString dl_xml(const CFType &value);

void mobiledevice_link_sc_version_exchange(int socket);
// Returns an owned copy of the array sent, the context for a later receive.
CFType mobiledevice_link_sc_send_process_message(int socket, const CFType &dictionary);
void mobiledevice_link_sc_recv_dlmessaeg(int socket, CFType &message, QString &name, const CFType &request);
// The owned copy of element 1 of a "DLMessageProcessMessage" (null when
// absent); the whole message goes to `message` when given.
CFType mobiledevice_link_sc_recv_process_message(int socket, const CFType &request, CFType *message);
void mobiledevice_link_sc_disconnect(int socket, const QString &text);
