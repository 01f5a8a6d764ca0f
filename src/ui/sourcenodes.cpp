/*
 * Constructs the source tree's nodes. Root nodes have no parent. Phone and backup nodes hand their
 * database to the shared source part, taking their text from the device record or the manifest, or
 * leaving it empty when that is null. A conversation node copies its group's chat list and date,
 * and decides madeUpForRecovered once. sourceNodeOf maps any node to its source.
 */
#include "sourcenodes.h"

#include "backupmanifest.h"

_RootDeviceItemNode::_RootDeviceItemNode(const QString &text)
    : _ItemNode(kRootDeviceNode, text, nullptr)
{
}

_RootDeviceItemNode::~_RootDeviceItemNode() = default;

_RootiTunesBKItemNode::_RootiTunesBKItemNode(const QString &text)
    : _ItemNode(kRootBackupNode, text, nullptr)
{
}

_RootiTunesBKItemNode::~_RootiTunesBKItemNode() = default;

_AbsDBItemNode::_AbsDBItemNode(int type, const QString &text, _ItemNode *parent,
                               const QSharedPointer<AbsIOSMessageDb> &database)
    : _ItemNode(type, text, parent)
    , database(database)
{
}

_AbsDBItemNode::~_AbsDBItemNode()
{
    data.reset();
    database.reset();
}

_IOSDeviceItemNode::_IOSDeviceItemNode(_ItemNode *parent, const IOSDevice *device,
                                       const QSharedPointer<AbsIOSMessageDb> &database)
    : _AbsDBItemNode(kDeviceNode, device ? device->deviceName : QString(), parent, database)
    , device(device ? *device : IOSDevice())
{
}

_IOSDeviceItemNode::~_IOSDeviceItemNode() = default;

_ITunesBKItemNode::_ITunesBKItemNode(_ItemNode *parent, const QSharedPointer<BackupManifest> &backup,
                                     const QSharedPointer<AbsIOSMessageDb> &database)
    : _AbsDBItemNode(kBackupNode, backup ? backup->info.deviceName : QString(), parent, database)
    , backup(backup)
{
}

_ITunesBKItemNode::~_ITunesBKItemNode()
{
    backup.reset();
}

_ChatSessionItemNode::_ChatSessionItemNode(_ItemNode *parent, const ChatGroup &group)
    : _ItemNode(kChatSessionNode, QString(), parent)
    , chats(group.chats)
    , newestDate(group.last)
{
    // The text is the first chat's display name; an empty group or a null first chat leaves it
    // empty.
    if (!chats.isEmpty() && chats.first())
        text = chats.first()->displayName(false);
    if (!chats.isEmpty() && isMadeUpChat(chats.first())) {
        for (const _MsgMessage *message : qAsConst(chats.first()->messages)) {
            // One deleted message is enough; the scan stops at the first.
            if (message && message->isDeleted) {
                madeUpForRecovered = true;
                break;
            }
        }
    }
}

_ChatSessionItemNode::~_ChatSessionItemNode() = default;

_AbsDBItemNode *sourceNodeOf(AbsTreeItemModel::_ItemNode *node)
{
    // A conversation steps up one level to its parent. Only phone and backup nodes then qualify;
    // roots give null.
    if (node && node->type == kChatSessionNode)
        node = node->parent;
    if (node && (node->type == kDeviceNode || node->type == kBackupNode))
        return static_cast<_AbsDBItemNode *>(node);
    return nullptr;
}
