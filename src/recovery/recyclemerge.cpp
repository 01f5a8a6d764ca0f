/*
 * Attaches recovered messages to a message container, giving each one a chat and a sender.
 * attachRecycledMessages indexes the container's chats by identifier, split into iMessage and
 * other services. It copies each record into a new message and finds its chat, or makes one with a
 * single handle under an id from MadeUpIds. It then picks the sender and keeps one recovered
 * message per GUID in each chat. A record whose row id the container already holds is skipped, so
 * a second run over the same list adds nothing.
 */
#include "recyclemerge.h"

#include "messagerecycledb.h"
#include "msgidentifiers.h"

#include <QHash>
#include <QRegularExpression>

#include <stdexcept>

namespace {

// Hands out the ids of made-up conversations, skipping every id that the
// container's chats or handles hold, so a made-up record never displaces one.
class MadeUpIds
{
public:
    explicit MadeUpIds(const MsgData &data) : m_data(data) {}

    qint64 next(bool addressed)
    {
        // Two independent counters, each counting down from its own first id. The reference makes
        // the decrement below persist between calls.
        qint64 &id = addressed ? m_nextAddressed : m_nextUnaddressed;
        // A made-up chat and its handle share the id, so the id must be free among both chats and
        // handles.
        while (m_data.chats.contains(id) || m_data.handles.contains(id))
            --id;
        // Below this the range test "without an address" would claim the id.
        if (addressed && id < kMadeUpAddressedLastId)
            throw std::runtime_error("MessageRecycleDb::attachRecycledMessages, no free id left for a made-up "
                                     "conversation.");
        // Returns the free id and moves past it. If the first id is held by a chat, the call
        // returns the next lower id and the following call starts one below that.
        return id--;
    }

private:
    const MsgData &m_data;
    qint64 m_nextAddressed = kMadeUpAddressedFirstId;
    qint64 m_nextUnaddressed = kMadeUpUnaddressedFirstId;
};

bool isIMessage(const QString &service)
{
    return service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0;
}

// The account id is the message's account GUID when it has the 8-4-4-4-12 shape, otherwise a GUID
// built by guidFromHash from the identifier.
_MsgChat *makeSyntheticIMessageChat(MsgData &data, qint64 id, const _MsgMessage &message,
                                    const QString &chatIdentifier, const QRegularExpression &guidShape)
{
    auto *chat = new _MsgChat;
    chat->rowid = id;
    chat->guid = QString("iMessage;-;%1").arg(chatIdentifier);
    chat->style = 45;
    chat->state = 3;
    chat->account_id = guidShape.match(message.account_guid).hasMatch() ? message.account_guid.toString()
                                                                          : guidFromHash(chatIdentifier.toUtf8());
    chat->chat_identifier = chatIdentifier;
    chat->service_name = QStringLiteral("iMessage");
    chat->account_login = message.traits().account;
    chat->_last = 0;
    data.putChat(chat);

    auto *handle = new _MsgHandle;
    handle->rowid = id;
    handle->id = chatIdentifier;
    handle->service = QStringLiteral("iMessage");
    data.putHandle(handle);
    // The handle is keyed by its address, so senderIn finds it by key.
    chat->handles.insert(chatIdentifier, handle);
    return chat;
}

// The sender among the chat's participants. A group chat of an iOS 6 source
// keys its participants by row id, so the address is matched as well.
_MsgHandle *senderIn(const _MsgChat *chat, const QString &address)
{
    // A lone participant is taken as the sender whatever the address, even an empty one.
    if (chat->handles.size() == 1)
        return chat->handles.constBegin().value();
    if (chat->handles.isEmpty())
        return nullptr;
    if (_MsgHandle *byKey = chat->handles.value(address, nullptr))
        return byKey;
    if (address.isEmpty())
        return nullptr;
    for (_MsgHandle *participant : chat->sortedHandles()) {
        if (participant->id == address)
            return participant;
    }
    return nullptr;
}

} // namespace

// Builds the same shape as the iMessage one, with no account id and the account login "E:".
_MsgChat *makeSyntheticSmsChat(const MsgDataPtr &data, qint64 id, const QString &address)
{
    auto *chat = new _MsgChat;
    chat->rowid = id;
    chat->guid = QString("SMS;-;%1").arg(address);
    chat->style = 45;
    chat->state = 3;
    chat->chat_identifier = address;
    chat->service_name = QStringLiteral("SMS");
    chat->account_login = QStringLiteral("E:");
    chat->_last = 0;
    data->putChat(chat);

    auto *handle = new _MsgHandle;
    handle->rowid = id;
    handle->id = address;
    handle->service = QStringLiteral("SMS");
    data->putHandle(handle);
    chat->handles.insert(address, handle);
    return chat;
}

void MessageRecycleDb::attachRecycledMessages(const MsgDataPtr &data, const QList<RecycledMessage> &list)
{
    MsgData &container = *data;
    // Decides whether a record's account GUID is reused for a made-up iMessage chat.
    const QRegularExpression guidShape(
        "^[a-zA-Z0-9]{8}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{12}$");

    // The split keeps an iMessage chat and an SMS chat with the same identifier apart. When two
    // chats share an identifier within one service family, the later one in chatList wins.
    QHash<QString, _MsgChat *> iMessageChats;
    QHash<QString, _MsgChat *> otherChats;
    for (_MsgChat *chat : container.chatList()) {
        if (!chat)
            continue;
        if (isIMessage(chat->service_name))
            iMessageChats.insert(chat->chat_identifier, chat);
        else
            otherChats.insert(chat->chat_identifier, chat);
    }

    // A chat holds one recovered message per GUID: a later one of the same
    // GUID takes the place of the earlier. Each chat's GUIDs are gathered at
    // its first use here.
    QHash<_MsgChat *, QHash<QString, qint64>> recoveredGuids;
    auto guidsOf = [&recoveredGuids](_MsgChat *chat) -> QHash<QString, qint64> & {
        auto found = recoveredGuids.find(chat);
        if (found == recoveredGuids.end()) {
            found = recoveredGuids.insert(chat, {});
            // Only messages marked deleted are gathered, so a live message with the same GUID is
            // never replaced.
            for (const _MsgMessage *held : qAsConst(chat->messages)) {
                if (held->isDeleted)
                    found->insert(held->guid, held->rowid);
            }
        }
        return *found;
    };

    // Live handles by address, gathered at the first sender that no chat lists.
    QHash<QString, _MsgHandle *> handlesByAddress;
    auto liveHandleOf = [&container, &handlesByAddress](const QString &address) -> _MsgHandle * {
        if (handlesByAddress.isEmpty()) {
            // The lowest row id of an address wins.
            for (_MsgHandle *handle : qAsConst(container.handles)) {
                if (!handle)
                    continue;
                // operator[] inserts a null entry for a new address, which the test below then
                // fills.
                _MsgHandle *&held = handlesByAddress[handle->id];
                if (!held || handle->rowid < held->rowid)
                    held = handle;
            }
        }
        return handlesByAddress.value(address, nullptr);
    };

    MadeUpIds madeUpIds(container);
    for (const RecycledMessage &record : list) {
        if (container.messages.contains(record.rowid))
            continue; // merged into this container before

        // Copies the message part of the record. The links and attachments are cleared, and the
        // chat and sender are set anew below.
        auto *message = new _MsgMessage(static_cast<const _MsgMessage &>(record));
        message->handle = nullptr;
        message->chat = nullptr;
        message->otherHandle = nullptr;
        message->attachments.clear();
        // The key is the negated row id, so row 42 gets key -42.
        message->key = -record.rowid;
        // Shared already where the records were read from the database.
        message->completeRow();
        container.putMessage(message);

        _MsgChat *chat = nullptr;
        const bool unaddressed = record.chatIdentifier.isEmpty();
        if (unaddressed) {
            // Records without an address are grouped by handle id: handle_id 7 goes to the chat
            // "unknown7".
            const QString lookup = QString("%1%2").arg(QStringLiteral("unknown"), QString::number(record.handle_id));
            chat = otherChats.value(lookup, nullptr);
            if (!chat) {
                // Unaddressed chats draw from their own id range, which has no lower bound check.
                chat = makeSyntheticSmsChat(data, madeUpIds.next(false), lookup);
                otherChats.insert(lookup, chat);
            }
        } else if (isIMessage(record.traits().service)) {
            chat = iMessageChats.value(record.chatIdentifier, nullptr);
            if (!chat) {
                chat = makeSyntheticIMessageChat(container, madeUpIds.next(true), record, record.chatIdentifier,
                                                 guidShape);
                iMessageChats.insert(record.chatIdentifier, chat);
            }
        } else {
            chat = otherChats.value(record.chatIdentifier, nullptr);
            if (!chat) {
                chat = makeSyntheticSmsChat(data, madeUpIds.next(true), record.chatIdentifier);
                otherChats.insert(record.chatIdentifier, chat);
            }
        }

        message->chat = chat;
        // _last ends as the newest date among the messages attached to the chat here.
        if (message->date > chat->_last)
            chat->_last = message->date;
        if (unaddressed) {
            const QList<_MsgHandle *> participants = chat->sortedHandles();
            // Uses the first of the sorted participants, or no sender when the chat has none.
            message->handle = participants.isEmpty() ? nullptr : participants.first();
        } else {
            message->handle = senderIn(chat, record.handle);
            // A sender whose live handle the chat does not list (one who left it).
            if (!message->handle && !record.handle.isEmpty())
                message->handle = liveHandleOf(record.handle);
        }
        QHash<QString, qint64> &guids = guidsOf(chat);
        const auto earlier = guids.constFind(message->guid);
        // Removes the earlier message from the chat only; it stays in the container.
        if (earlier != guids.constEnd())
            chat->messages.remove(earlier.value());
        guids.insert(message->guid, message->rowid);
        chat->messages.insert(message->rowid, message);
    }
}
