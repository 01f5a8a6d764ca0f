#pragma once

#include "msgdata.h"

#include <QDir>
#include <QString>

// Builds conversations in a MsgData for the rendering and export tests, the
// way the readers link them: messages point to their chat and handle, chats
// hold their handles and messages, attachments hang off their message.
class ConversationBuilder
{
public:
    explicit ConversationBuilder(MsgData &data) : m_data(data) {}

    _MsgHandle *handle(qint64 rowid, const QString &address, const QString &name = QString());
    _MsgChat *chat(qint64 rowid, const QString &identifier, const QList<_MsgHandle *> &handles);
    // date in seconds since 2001; from is the sender (null for a sent message).
    _MsgMessage *message(_MsgChat *chat, qint64 rowid, int date, const QString &text, _MsgHandle *from);
    _MsgMessage *systemItem(_MsgChat *chat, qint64 rowid, int date, int itemType, _MsgHandle *actor);
    _MsgAttachment *attachment(_MsgMessage *message, qint64 rowid, const QString &mimeType, const QString &localPath);

private:
    MsgData &m_data;
};

// 2013-03-05 09:05:00 UTC in seconds since 2001 (10:05 in the tests' time zone).
constexpr int sampleDate = 384167100;

// A group chat "team" of Anne and Bob with an emoji in a received and a sent
// text, a JPEG picture and a vCard, whose files are written into folder.
struct SampleConversation
{
    _MsgChat *chat = nullptr;
    _MsgHandle *anne = nullptr;
    _MsgHandle *bob = nullptr;
    MsgMessageList messages;
};
SampleConversation sampleGroupConversation(ConversationBuilder &b, const QDir &folder);
