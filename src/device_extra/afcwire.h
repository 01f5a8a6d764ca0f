#pragma once

#include "afcpacket.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The AFC requests on a service socket, each sent and answered in turn with
// every wait bounded by 60000 ms. Failures throw std::runtime_error with a
// readable text; those of the socket and message layer pass through.

constexpr int kAfcTimeoutMs = 60000;

void mobiledevice_afc_send_packet(int socket, const AFCPacketHeader &header, const char *block, int length);
// The reply's payload; `statusCode`, when given, takes a status reply's code
// instead of a non-zero code failing.
QByteArray mobiledevice_afc_recv_packet(int socket, AFCPacketHeader &header, quint32 *statusCode = nullptr);
// The device's file handle; 0 when the reply held none.
quint64 mobiledevice_afc_file_open(int socket, const QString &path, qint32 mode);
void mobiledevice_afc_file_close(int socket, quint64 handle);
// Reads up to `length` bytes into `buffer`, which holds at least that many;
// stops early at an empty reply. Returns the bytes read.
int mobiledevice_afc_file_read(int socket, quint64 handle, char *buffer, quint32 length);
// Writes `length` bytes in chunks; returns the bytes written.
int mobiledevice_afc_file_write(int socket, quint64 handle, const char *data, quint32 length);
// The status code of the reply (0 when it is not a status), not a failure.
quint32 mobiledevice_afc_file_lock(int socket, quint64 handle, qint32 operation);
void mobiledevice_afc_remove_path(int socket, const QString &path);
void mobiledevice_afc_rename_path(int socket, const QString &from, const QString &to);
void mobiledevice_afc_make_directory(int socket, const QString &path);
// Entry names in the device's order, "." and ".." included.
QStringList mobiledevice_afc_read_directory(int socket, const QString &path);
QMap<QString, QString> mobiledevice_afc_get_file_info(int socket, const QString &path);
// Hands the socket of a started house_arrest service over to the container
// of an application, after which it carries AFC requests.
void mobiledevice_house_arrest_vend_container(int socket, const QString &appId);
