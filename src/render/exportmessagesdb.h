#pragma once

#include "exportformats.h"
#include "ios6messagedb.h"

#include <QDir>
#include <QString>

class ExportOutputs;

// Writes messages with their chats, handles and attachments into the message
// database of an output folder laid out like a source folder
// ("file-relay/var/mobile/Library/SMS/sms.db" and the attachment files under
// "file-relay"). The whole run is one transaction; matching by guid and
// logic hash makes a repeated export add nothing.
class ExportMessagesDb : public AbsFormatExport<_MsgMessage>
{
public:
    ExportMessagesDb(const QDir &folder, const QString &mcc, ExportOutputs *outputs = nullptr);
    void begin() override;
    void exportMessage(const _MsgMessage *msg) override;
    void end() override;

private:
    qint64 handleInChat(qint64 chatId, const _MsgHandle *handle);
    void copyAttachmentFile(const _MsgAttachment *attachment);

    ExportOutputs *m_outputs;
    IOS6MessageDb m_db;
};
