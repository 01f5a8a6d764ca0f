#pragma once

#include "abstreeitemmodel.h"
#include "absiosmessagedb.h"
#include "iosdevice.h"
#include "msgdata.h"

#include <QSharedPointer>

class BackupManifest;

// The node kinds of the source tree. A source node (a phone or a backup)
// holds its message database and its message records; a conversation node
// borrows the chats of one group from its source's records and is always
// deleted with or before its source node.

enum SourceNodeType {
    kRootDeviceNode = 1,
    kRootBackupNode = 2,
    kDeviceNode = 3,
    kBackupNode = 4,
    kChatSessionNode = 5,
};

class _RootDeviceItemNode : public AbsTreeItemModel::_ItemNode
{
public:
    explicit _RootDeviceItemNode(const QString &text);
    ~_RootDeviceItemNode() override;
};

class _RootiTunesBKItemNode : public AbsTreeItemModel::_ItemNode
{
public:
    explicit _RootiTunesBKItemNode(const QString &text);
    ~_RootiTunesBKItemNode() override;
};

// What a phone and a backup node share: the source's database (null for a
// backup that is not loaded yet) and its records.
class _AbsDBItemNode : public AbsTreeItemModel::_ItemNode
{
public:
    _AbsDBItemNode(int type, const QString &text, _ItemNode *parent,
                   const QSharedPointer<AbsIOSMessageDb> &database);
    // Releases the records first, then the database, then the children.
    ~_AbsDBItemNode() override;

    QSharedPointer<AbsIOSMessageDb> database;
    MsgDataPtr data;
    // The records hold every live message of the database: set when they have
    // been read, cleared whenever the records are replaced or rebuilt, so that
    // a large source is read once, not on each click of a conversation.
    bool liveMessagesRead = false;
    // Why nothing of the source can be read, in words (a phone folder whose
    // database has another layout); empty for a readable source. Such a
    // source shows no messages and its name says so.
    QString nothingReadable;
    // When the source was last loaded or shown (MainWindow's count of uses):
    // the sources used longest ago give their live messages back first.
    quint64 lastUse = 0;
};

// A connected or virtual phone: a copy of its record. Its text is the
// phone's device name.
class _IOSDeviceItemNode : public _AbsDBItemNode
{
public:
    _IOSDeviceItemNode(_ItemNode *parent, const IOSDevice *device,
                       const QSharedPointer<AbsIOSMessageDb> &database);
    ~_IOSDeviceItemNode() override;

    IOSDevice device;
};

// An iTunes backup. Its text is the device name of its Manifest.plist.
class _ITunesBKItemNode : public _AbsDBItemNode
{
public:
    _ITunesBKItemNode(_ItemNode *parent, const QSharedPointer<BackupManifest> &backup,
                      const QSharedPointer<AbsIOSMessageDb> &database);
    // Releases the backup before the source part.
    ~_ITunesBKItemNode() override;

    QSharedPointer<BackupManifest> backup;
};

// One conversation: the chats of one group, in the group's order. The first
// chat decides the node's text, picture and colour.
class _ChatSessionItemNode : public AbsTreeItemModel::_ItemNode
{
public:
    _ChatSessionItemNode(_ItemNode *parent, const ChatGroup &group);
    ~_ChatSessionItemNode() override;

    QList<_MsgChat *> chats;
    int newestDate;
    // The first chat is made up and holds recovered messages: their own
    // conversation is gone. A made-up chat of live messages that no chat
    // joins is not one. Recovered messages are merged in before the nodes
    // are built, so this is decided once.
    bool madeUpForRecovered = false;
};

// Made-up chats (for recovered messages whose chat is gone, and for live
// messages that no chat joins) have ids at or below this one.
constexpr qint64 kMadeUpChatIdLimit = -1947483647;

inline bool isMadeUpChat(const _MsgChat *chat)
{
    return chat && chat->rowid <= kMadeUpChatIdLimit;
}

// The source node (phone or backup) of a node: the node itself, or the parent
// of a conversation; null for anything else.
_AbsDBItemNode *sourceNodeOf(AbsTreeItemModel::_ItemNode *node);
