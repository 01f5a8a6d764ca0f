#pragma once

#include <QHash>
#include <QList>
#include <QSharedPointer>

#include "msgrecords.h"

// The container of one source's messages. It owns every record of its four
// hashes and every record that a put displaced from them, and destroys each of
// them exactly once with itself. Lookups never insert, so no hash holds a null.
// Add records with the put functions: they take ownership, and a record put
// under an id that is already taken displaces the record there, which stays
// alive (messages may still point to it) until the container goes.
class MsgData
{
public:
    MsgData() = default;
    ~MsgData();

    // Each puts the record under its rowid and returns the record it displaced
    // (still owned by the container), or null. Null records are ignored.
    _MsgChat *putChat(_MsgChat *chat);
    _MsgHandle *putHandle(_MsgHandle *handle);
    _MsgMessage *putMessage(_MsgMessage *message);
    _MsgAttachment *putAttachment(_MsgAttachment *attachment);

    // Null when the id is not held; never inserts.
    _MsgChat *chat(qint64 id) const { return chats.value(id, nullptr); }
    _MsgHandle *handle(qint64 id) const { return handles.value(id, nullptr); }
    _MsgMessage *message(qint64 id) const { return messages.value(id, nullptr); }
    _MsgAttachment *attachment(qint64 id) const { return attachments.value(id, nullptr); }

    // Destroys every live message (one not read back from the recovery
    // database) and takes it out of the hashes and the chats; chats, handles,
    // attachments and recovered messages stay. A reader's messages() puts the
    // live ones back. Returns how many went. Any list that borrows them must
    // be dropped first.
    int releaseLiveMessages();
    // The messages held that were not read back from the recovery database.
    int liveMessageCount() const;

    // The chats and messages in ascending id order (a stable order for people).
    QList<_MsgChat *> chatList() const;
    MsgMessageList messageList() const;

    QHash<qint64, _MsgChat *> chats;
    QHash<qint64, _MsgHandle *> handles;
    RowidHash<_MsgMessage> messages; // by rowid
    QHash<qint64, _MsgAttachment *> attachments;

    // Records displaced from the hashes; owned, destroyed with the container.
    QList<_MsgChat *> displacedChats;
    QList<_MsgHandle *> displacedHandles;
    QList<_MsgMessage *> displacedMessages;
    QList<_MsgAttachment *> displacedAttachments;

private:
    Q_DISABLE_COPY(MsgData)
};

// A shared MsgData that is never null: the default constructor makes a new,
// empty container; the last copy destroys it with all its records.
class MsgDataPtr : public QSharedPointer<MsgData>
{
public:
    MsgDataPtr() : QSharedPointer<MsgData>(new MsgData) {}
};

// The messages of the chats, chat after chat in the given order, each chat's
// messages in ascending row-id order. Callers sort the result.
MsgMessageList messagesOfChats(const QList<_MsgChat *> &chats);

// The data's chats grouped by exact chat_identifier; groups in the order of
// their first chat in chatList(), each group's chats in that order too.
QList<ChatGroup> groupChatsByIdentifier(const MsgData &data);
QList<ChatGroup> groupChatsByIdentifier(const MsgDataPtr &data);
