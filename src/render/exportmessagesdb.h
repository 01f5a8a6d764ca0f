#pragma once

#include "exportformats.h"
#include "ios6messagedb.h"

#include <QDir>
#include <QHash>
#include <QString>

class ExportOutputs;

// Writes messages with their chats, handles and attachments into the message
// database of an output folder laid out like a source folder
// ("file-relay/var/mobile/Library/SMS/sms.db" and the attachment files under
// "file-relay"). The whole run is one transaction; matching by guid and
// logic hash makes a repeated export add nothing. Every message is written,
// recovered ones in their made-up chats too; message dates go in the unit the
// database already uses.
class ExportMessagesDb : public AbsFormatExport<_MsgMessage>
{
public:
    ExportMessagesDb(const QDir &folder, const QString &mcc, ExportOutputs *outputs = nullptr);
    void begin() override;
    void exportMessage(const _MsgMessage *msg) override;
    void end() override;

    // Messages that the database could not hold and that were left out: system
    // items, when its message table has no item_type column.
    int skippedSystemItems() const { return m_skippedSystemItems; }
    // Messages that the database held already (same logic hash or guid) and
    // that were not written again.
    int alreadyPresent() const { return m_alreadyPresent; }

private:
    void writeMessage(const _MsgMessage *msg, qint64 chatId);
    qint64 handleInChat(qint64 chatId, const _MsgHandle *handle);
    // The handle's row, joined to the chat unless chatId is 0.
    qint64 handleIn(qint64 chatId, const _MsgHandle *handle);
    void copyAttachmentFile(const _MsgAttachment *attachment);
    // Keeps the newest date written into each chat, for end() to store.
    void noteChatLast(qint64 chatId, int date);
    // The first message row (lowest row id) of that logic hash, as the
    // database's own lookup finds it, from a map read once per run; 0 for
    // an empty hash.
    qint64 messageIdByLogicHash(const QString &logicHash);
    void loadLogicHashes();
    // The message row of that guid: from the rows this run wrote when the
    // table held none before it, else from the database.
    qint64 messageIdByGuid(const QString &guid);

    ExportOutputs *m_outputs;
    IOS6MessageDb m_db;
    int m_skippedSystemItems = 0;
    int m_alreadyPresent = 0;
    QHash<qint64, int> m_chatLast;
    QHash<qint64, QString> m_lastAddressedHandle;
    // What this run found or wrote, so that each message does not look up
    // its chat and handles again: chat ids by guid, and the handle ids of
    // each chat by handle record.
    QHash<QString, qint64> m_chatIds;
    QHash<qint64, QHash<const _MsgHandle *, qint64>> m_chatHandleIds;
    // Message row ids by logic hash: the rows before the run, then those it writes.
    QHash<QString, qint64> m_messageIdByHash;
    bool m_logicHashesLoaded = false;
    // Message row ids by guid, of the rows this run wrote into a table that
    // held none before it: then every row is here.
    bool m_messagesAllWrittenByRun = false;
    QHash<QString, qint64> m_messageIdByGuid;
};
