#pragma once

#include "cftype.h"

#include <QList>
#include <QString>

// A client of the phone's synchronisation service "com.apple.mobilesync" for
// one data class at a time. Every message is an array named by element 0,
// sent as XML; every reply is read with the message it answers as the error
// context. The caller owns the socket that start stores and closes it; no
// function here closes it. Failures throw std::runtime_error; those of the
// socket and DeviceLink layers pass through.

// The start parameters, passed to the device in this order.
class MobileSyncParams
{
public:
    MobileSyncParams(const QString &dataClass, const QString &deviceAnchor, const QString &computerAnchor);

    QString dataClass;
    QString deviceAnchor;
    QString computerAnchor;
};

// ["SDMessageSyncDataClassWithDevice", data class, device anchor, computer
// anchor, 106]
CFType sync_start_message(const MobileSyncParams &params);
// [name, then the given elements]; a null element is left out.
CFType sync_message(const QString &name, const QList<CFType> &elements = {});
// The tethered-sync lockdown value: {"DisableTethered": disabled}.
CFType sync_tethered_value(bool disabled);
// Throws the "invalid feedback" text of `requestName` unless `reply` is named
// `expectedName`.
void sync_expect_reply(const CFType &reply, const QString &expectedName, const QString &requestName);

constexpr int kSyncTimeoutMs = 60000;
// The reply that ends a synchronisation may take an hour.
constexpr int kSyncFinishTimeoutMs = 3600000;

// The framework's result code of the lockdown write (0 for success).
int mobiledevice_sync_set_tethered_disabled(void *device, const QString &dataClass, bool disabled);
void mobiledevice_sync_start(void *device, const MobileSyncParams &params, int *socket, bool ping);
// One copied record dictionary per batch, in the order they came.
QList<CFType> mobiledevice_sync_get_all_records(int socket, const QString &dataClass);
// A copy of the reply's remapped identifiers (element 2).
CFType mobiledevice_sync_process_changes(int socket, const CFType &records, const QString &dataClass,
                                         const CFType &actions);
void mobiledevice_sync_clear_all_records(int socket, const QString &dataClass);
void mobiledevice_sync_finish(int socket, const QString &dataClass);
