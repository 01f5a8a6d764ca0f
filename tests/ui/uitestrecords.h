/*
 * Builds hand-made message records for the UI tests: handles, chats that point at their handles,
 * and messages that point at a chat and its first handle. Each record is allocated here and handed
 * to the MsgData through its put call. Build in that order, handles, then chats, then messages,
 * because each record refers to the ones before it.
 */
#pragma once

#include "itemmodelmain.h"
#include "msgdata.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

// Hand-made message records for the ui tests: chats with participants and
// messages put into a MsgData, which owns them.
namespace uitest {

inline _MsgHandle *addHandle(MsgData &data, qint64 rowid, const QString &address, const QByteArray &photo = {})
{
    auto *handle = new _MsgHandle;
    handle->rowid = rowid;
    handle->id = address;
    handle->_photo = photo;
    data.putHandle(handle);
    return handle;
}

inline _MsgChat *addChat(MsgData &data, qint64 rowid, const QString &identifier, const QList<_MsgHandle *> &handles,
                         int last = 0, const QString &displayName = {})
{
    auto *chat = new _MsgChat;
    chat->rowid = rowid;
    chat->chat_identifier = identifier;
    // The guid is built from the identifier, so two chats given the same identifier also share a
    // guid.
    chat->guid = QStringLiteral("SMS;-;%1").arg(identifier);
    chat->display_name = displayName;
    chat->_last = last;
    chat->service_name = QStringLiteral("SMS");
    for (_MsgHandle *handle : handles)
        chat->handles.insert(QString::number(handle->rowid), handle);
    data.putChat(chat);
    return chat;
}

inline _MsgMessage *addMessage(MsgData &data, _MsgChat *chat, qint64 key, int date, const QString &text,
                               bool fromMe = false, bool recovered = false)
{
    auto *message = new _MsgMessage;
    // A recovered message with key 5 gets rowid -5 and key 2047483653, and is marked deleted.
    message->rowid = recovered ? -key : key;
    message->key = recovered ? 2047483648LL + key : key;
    message->date = date;
    message->text = text;
    message->is_from_me = fromMe ? 1 : 0;
    message->isDeleted = recovered;
    message->editTraits().service = QStringLiteral("SMS");
    message->chat = chat;
    // Takes the first handle in the chat's map, or none when there is no chat or it has no
    // handles, in which case handle_id stays 0.
    message->handle = chat && !chat->handles.isEmpty() ? chat->handles.begin().value() : nullptr;
    message->handle_id = message->handle ? message->handle->rowid : 0;
    data.putMessage(message);
    // A chat-less message is still put into the MsgData.
    if (chat)
        chat->messages.insert(message->rowid, message);
    return message;
}

// A phone node without a database whose records the test fills.
inline _IOSDeviceItemNode *addPhoneNode(ItemModelMain &model, const QString &name)
{
    IOSDevice device;
    device.deviceName = name;
    device.uniqueDeviceID = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    // The null database pointer means the node's records come only from what the test adds.
    return model.addDeviceNode(QSharedPointer<AbsIOSMessageDb>(), &device);
}

inline QByteArray pictureBytes(const char *format, const QColor &colour)
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Returns a 40 by 20 picture of one colour, encoded in the format named.
    image.save(&buffer, format);
    return bytes;
}

} // namespace uitest
