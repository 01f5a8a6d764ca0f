/*
 * Runs a mobilesync session for one data class. Start opens the service, does the DeviceLink
 * version exchange and asks the device to sync the class, expecting the computer-side answer.
 * Records are then pulled in acknowledged batches, changes pushed, records cleared, and finish
 * ends the session. Each message is built by sync_message and sent as XML, and each reply is read
 * with its request as context and checked by sync_expect_reply. The tethered-sync switch goes
 * through lockdown and needs no socket.
 */
#include "mobilesync.h"

#include "devicelink.h"
#include "mobiledevice.h"

namespace {

// Sends `request` as XML and returns the reply to it.
CFType exchange(int socket, const CFType &request, int replyTimeoutMs = kSyncTimeoutMs)
{
    // The send always uses the normal timeout; only the wait for the reply uses `replyTimeoutMs`.
    mobiledevice_sendmsg(socket, request, false, kSyncTimeoutMs);
    return mobiledevice_recmsg(socket, request, replyTimeoutMs);
}

CFType dataClassMessage(const char *name, const QString &dataClass)
{
    return sync_message(QString::fromLatin1(name), {CFType::fromString(dataClass)});
}

} // namespace

int mobiledevice_sync_set_tethered_disabled(void *device, const QString &dataClass, bool disabled)
{
    return mobiledevice_set_value(device, QStringLiteral("com.apple.mobile.tethered_sync"), dataClass,
                                  sync_tethered_value(disabled));
}

void mobiledevice_sync_start(void *device, const MobileSyncParams &params, int *socket, bool ping)
{
    mobiledevice_start_service(device, "com.apple.mobilesync", socket);
    mobiledevice_link_sc_version_exchange(*socket);
    const CFType reply = exchange(*socket, sync_start_message(params));
    // The device accepts by answering SDMessageSyncDataClassWithComputer; any other reply throws.
    sync_expect_reply(reply, QStringLiteral("SDMessageSyncDataClassWithComputer"),
                      QStringLiteral("SDMessageSyncDataClassWithDevice"));
    // The ping is sent without reading a reply.
    if (ping) {
        const CFType message = sync_message(QStringLiteral("DLMessagePing"),
                                            {CFType::fromString(QStringLiteral("Preparing to get changes for device"))});
        mobiledevice_sendmsg(*socket, message, false, kSyncTimeoutMs);
    }
}

QList<CFType> mobiledevice_sync_get_all_records(int socket, const QString &dataClass)
{
    // The request is sent once; the device then sends batches, and each is acknowledged before the
    // next is read.
    const CFType request = dataClassMessage("SDMessageGetAllRecordsFromDevice", dataClass);
    mobiledevice_sendmsg(socket, request, false, kSyncTimeoutMs);
    QList<CFType> records;
    // Ends on the device's ready message, an unexpected one or a failed receive.
    for (;;) {
        const CFType reply = mobiledevice_recmsg(socket, request, kSyncTimeoutMs);
        const QString name = dl_message_name(reply);
        // The ready message returns the batches gathered so far, which may be none.
        if (name == QLatin1String("SDMessageDeviceReadyToReceiveChanges"))
            return records;
        sync_expect_reply(reply, QStringLiteral("SDMessageProcessChanges"),
                          QStringLiteral("SDMessageGetAllRecordsFromDevice"));
        // Element 2 holds the batch; a value that is not a dictionary is skipped but still
        // acknowledged.
        const CFType batch = reply.at(2);
        if (batch.isDictionary())
            records.append(CFType::clone(batch));
        mobiledevice_sendmsg(socket, dataClassMessage("SDMessageAcknowledgeChangesFromDevice", dataClass), false,
                             kSyncTimeoutMs);
    }
}

CFType mobiledevice_sync_process_changes(int socket, const CFType &records, const QString &dataClass,
                                         const CFType &actions)
{
    const CFType request = sync_message(QStringLiteral("SDMessageProcessChanges"),
                                        {CFType::fromString(dataClass), records, CFType::fromBool(false), actions});
    const CFType reply = exchange(socket, request);
    sync_expect_reply(reply, QStringLiteral("SDMessageRemapRecordIdentifiers"),
                      QStringLiteral("SDMessageProcessChanges"));
    // Element 2 of the remap reply is cloned so the caller owns it apart from the reply.
    return CFType::clone(reply.at(2));
}

void mobiledevice_sync_clear_all_records(int socket, const QString &dataClass)
{
    // The placeholder fills the second slot, which has no value in this request.
    const CFType request = sync_message(QStringLiteral("SDMessageClearAllRecordsOnDevice"),
                                        {CFType::fromString(dataClass),
                                         CFType::fromString(QString::fromLatin1(kEmptyParameterString))});
    sync_expect_reply(exchange(socket, request), QStringLiteral("SDMessageDeviceWillClearAllRecords"),
                      QStringLiteral("SDMessageClearAllRecordsOnDevice"));
}

void mobiledevice_sync_finish(int socket, const QString &dataClass)
{
    // Whatever the device answers ends the synchronisation.
    exchange(socket, dataClassMessage("SDMessageFinishSessionOnDevice", dataClass), kSyncFinishTimeoutMs);
}
