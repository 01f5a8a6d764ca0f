#pragma once

#include "cftype.h"

#include <QString>

// A client of the phone's backup service "com.apple.mobilebackup2": the
// DeviceLink start, the "Hello" version exchange, requests and responses as
// DeviceLink process messages, status responses, the iCloud backup switch and
// the backup request. The caller owns the socket that start stores and closes
// it; no function here closes it. Failures throw std::runtime_error; those of
// the socket and DeviceLink layers pass through.

// The dictionary of a request, without its "MessageName": "TargetIdentifier"
// always, "SourceIdentifier" when not empty, "Options" when given, and the
// options' "Password" for "Unback" and "CloudBackupState" for
// "EnableCloudBackup".
CFType backup2_request_dictionary(const QString &request, const QString &targetId, const QString &sourceId,
                                  const CFType &options);
// {"SupportedProtocolVersions": the versions as reals}; none for count <= 0.
CFType backup2_hello_dictionary(const double *versions, qint8 count);
// ["DLMessageStatusResponse", code, text, dictionary], the empty-parameter
// text for an empty text or an absent dictionary.
CFType backup2_status_response_message(int statusCode, const QString &statusText, const CFType &dictionary);
// Throws unless the received process message's dictionary is a "Response";
// `message` is the whole array, quoted in the error.
void backup2_check_response(const CFType &dictionary, const CFType &message);

void mobiledevice_backup2_start(void *device, int *socket);
// The device's protocol version; 0 when the response names none.
double mobiledevice_backup2_version_exchange(int socket, const double *versions, qint8 count);
// Sets "MessageName" in the caller's dictionary and sends it; returns a copy
// of the array sent.
CFType mobiledevice_backup2_send_message(int socket, const QString &name, CFType &dictionary);
void mobiledevice_backup2_recv_message(int socket, CFType &message, QString &name);
// A copy of the response dictionary; its "ErrorCode" (0 when absent) goes to
// `errorCode`, the whole array to `message` when given.
CFType mobiledevice_backup2_recv_response(int socket, int &errorCode, const CFType &request,
                                          CFType *message = nullptr);
CFType mobiledevice_backup2_send_request(int socket, const QString &request, const QString &targetId,
                                         const QString &sourceId, const CFType &options);
CFType mobiledevice_backup2_send_status_response(int socket, int statusCode, const QString &statusText,
                                                 const CFType &dictionary);
void mobiledevice_backup2_set_cloud_backup(int socket, const QString &deviceId, bool on);
// Sends the "Backup" request and returns; nothing of the backup is read.
void mobiledevice_backup2_request_backup(int socket, const QString &deviceId, bool full);
