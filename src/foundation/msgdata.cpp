/*
 * Owns the records read from a message database (chats, handles, messages and attachments), each
 * kind in a hash keyed by rowid plus a list of the records a later record of the same rowid
 * displaced. Records enter only through the put methods and stay owned here; the destructor
 * deletes each distinct record once, whether it sits in the hash, the list or both.
 * releaseLiveMessages frees the messages not marked deleted, unlinking them from every chat first.
 * The list functions return records in ascending rowid order, and groupChatsByIdentifier merges
 * chats that share an identifier.
 */
#include "msgdata.h"

#include "msgorder.h"

#include <QSet>

namespace {

// Deletes each distinct non-null record once, however often it appears.
template <typename Record>
void deleteOnce(QSet<Record *> &done, const QList<Record *> &records)
{
    // One done set serves both the hash and the displaced list, so a pointer found in both is
    // deleted once.
    for (Record *record : records) {
        if (record && !done.contains(record)) {
            done.insert(record);
            delete record;
        }
    }
}

// Puts record under its rowid; what it displaces moves to displaced.
template <typename Hash, typename Record>
Record *putRecord(Hash &hash, QList<Record *> &displaced, Record *record)
{
    if (!record)
        return nullptr;
    // A displaced record put back leaves the list, so it is kept in one place.
    displaced.removeAll(record);
    Record *previous = hash.value(record->rowid, nullptr);
    hash.insert(record->rowid, record);
    // Putting the same pointer again displaces nothing.
    if (!previous || previous == record)
        return nullptr;
    // The same record may still sit under another id; then it is not displaced.
    for (Record *held : hash) {
        if (held == previous)
            return nullptr;
    }
    // The displaced record is returned to the caller but stays owned here.
    displaced.append(previous);
    return previous;
}

template <typename Record, typename Hash>
QList<Record *> valuesByKey(const Hash &hash)
{
    // Keys {9, 2, 5} give the records of 2, 5 and 9, in that order.
    QList<qint64> keys = hash.keys();
    stableSort(keys, [](qint64 a, qint64 b) { return a < b; });
    QList<Record *> values;
    values.reserve(keys.size());
    for (qint64 key : keys)
        values.append(hash.value(key));
    return values;
}

} // namespace

MsgData::~MsgData()
{
    QSet<_MsgAttachment *> attachmentsDone;
    deleteOnce(attachmentsDone, attachments.values());
    deleteOnce(attachmentsDone, displacedAttachments);
    // When fatal checks are on, a message still holding its row open stops the program before any
    // message is deleted.
    if (MsgRowCheck::fatal()) {
        for (const QList<_MsgMessage *> &held : {messages.values(), displacedMessages}) {
            for (const _MsgMessage *message : held) {
                if (message && message->rowOpen())
                    qFatal("MsgData: message %lld was held with its row open (no completeRow())", message->rowid);
            }
        }
    }
    QSet<_MsgMessage *> messagesDone;
    deleteOnce(messagesDone, messages.values());
    deleteOnce(messagesDone, displacedMessages);
    QSet<_MsgHandle *> handlesDone;
    deleteOnce(handlesDone, handles.values());
    deleteOnce(handlesDone, displacedHandles);
    QSet<_MsgChat *> chatsDone;
    deleteOnce(chatsDone, chats.values());
    deleteOnce(chatsDone, displacedChats);
}

_MsgChat *MsgData::putChat(_MsgChat *chat)
{
    return putRecord(chats, displacedChats, chat);
}

_MsgHandle *MsgData::putHandle(_MsgHandle *handle)
{
    return putRecord(handles, displacedHandles, handle);
}

_MsgMessage *MsgData::putMessage(_MsgMessage *message)
{
    return putRecord(messages, displacedMessages, message);
}

_MsgAttachment *MsgData::putAttachment(_MsgAttachment *attachment)
{
    return putRecord(attachments, displacedAttachments, attachment);
}

int MsgData::releaseLiveMessages()
{
    QSet<_MsgMessage *> live;
    for (auto it = messages.begin(); it != messages.end();) {
        // Deleted messages stay; live ones leave the hash and the list, and the set counts a
        // message held under several ids once.
        if (it.value()->isDeleted) {
            ++it;
        } else {
            live.insert(it.value());
            it = messages.erase(it);
        }
    }
    for (auto it = displacedMessages.begin(); it != displacedMessages.end();) {
        if ((*it)->isDeleted) {
            ++it;
        } else {
            live.insert(*it);
            it = displacedMessages.erase(it);
        }
    }
    // Nothing live: chats are left as they are.
    if (live.isEmpty())
        return 0;
    // Each chat drops its pointers to the live messages before these are deleted, so no chat keeps
    // one to freed memory.
    auto dropFrom = [&live](_MsgChat *chat) {
        for (auto it = chat->messages.begin(); it != chat->messages.end();) {
            if (live.contains(it.value()))
                it = chat->messages.erase(it);
            else
                ++it;
        }
        chat->messages.squeeze();
    };
    for (_MsgChat *chat : qAsConst(chats))
        dropFrom(chat);
    for (_MsgChat *chat : qAsConst(displacedChats))
        dropFrom(chat);
    messages.squeeze();
    for (_MsgMessage *message : qAsConst(live))
        delete message;
    // The number of distinct messages freed.
    return live.size();
}

int MsgData::liveMessageCount() const
{
    int count = 0;
    // Counts hash entries: a message under two ids counts twice, and displaced messages are not
    // counted.
    for (const _MsgMessage *message : messages)
        count += message->isDeleted ? 0 : 1;
    return count;
}

QList<_MsgChat *> MsgData::chatList() const
{
    return valuesByKey<_MsgChat>(chats);
}

MsgMessageList MsgData::messageList() const
{
    return valuesByKey<_MsgMessage>(messages);
}

MsgMessageList messagesOfChats(const QList<_MsgChat *> &chats)
{
    MsgMessageList list;
    // Null chats are skipped; each chat's messages come together, in its sortedMessages order.
    for (const _MsgChat *chat : chats) {
        if (chat)
            list.append(chat->sortedMessages());
    }
    return list;
}

QList<ChatGroup> groupChatsByIdentifier(const MsgData &data)
{
    QList<ChatGroup> groups;
    QHash<QString, int> indexOf;
    // Chats come in rowid order, so groups follow the rowid of their first chat. Example: chats 3
    // ("a", last 10), 4 ("b") and 8 ("a", last 20) give group "a" with 3 and 8 and last 20, then
    // group "b" with 4.
    for (_MsgChat *chat : data.chatList()) {
        const auto found = indexOf.constFind(chat->chat_identifier);
        if (found == indexOf.constEnd()) {
            ChatGroup group;
            group.chats.append(chat);
            group.last = chat->_last;
            indexOf.insert(chat->chat_identifier, groups.size());
            groups.append(group);
        } else {
            ChatGroup &group = groups[found.value()];
            group.chats.append(chat);
            if (chat->_last > group.last)
                group.last = chat->_last;
        }
    }
    return groups;
}

QList<ChatGroup> groupChatsByIdentifier(const MsgDataPtr &data)
{
    // data must not be null: it is dereferenced unchecked.
    return groupChatsByIdentifier(*data);
}
