/*
 * Builds and renders the source tree. The constructor creates the two roots in a fixed order, and
 * the add methods append phone and backup nodes under them. rebuildChatNodes swaps a source's
 * conversation children for fresh ones built from its records, and setNothingReadable marks a
 * source whose data cannot be read. data and decoration turn each node's type and state into its
 * text, tooltip, picture, colour and height. A source marked unreadable has its name and tooltip
 * rewritten to say so.
 */
#include "itemmodelmain.h"

#include "backupmanifest.h"
#include "msgorder.h"
#include "uiresources.h"

#include <QColor>
#include <QImage>
#include <QSize>

namespace {

const int kIconSize = 18;
const int kRowHeight = 25;

// A picture of the compiled-in resources at the width of a tree row's icon.
QImage resourcePicture(const QString &path)
{
    const QImage picture(path);
    // A resource that fails to load gives a null image, which is returned as is instead of being
    // scaled.
    return picture.isNull() ? picture : picture.scaledToWidth(kIconSize, Qt::FastTransformation);
}

QImage contactPhoto(const QByteArray &bytes)
{
    QImage photo;
    if (bytes.isEmpty())
        return photo;
    // JPEG is tried first, then PNG. If both fail the image stays null, and decoration falls back
    // to the generic contact picture.
    if (!photo.loadFromData(bytes, "JPEG"))
        photo.loadFromData(bytes, "PNG");
    return photo;
}

} // namespace

ItemModelMain::ItemModelMain(QObject *parent)
    : AbsTreeItemModel(parent)
{
    initUiResources();
    // Devices is appended before iTunes Backup, so they are rows 0 and 1.
    m_deviceRoot = new _RootDeviceItemNode(tr("IDS_ROOT_DEVICE"));
    appendNode(m_deviceRoot);
    m_backupRoot = new _RootiTunesBKItemNode(tr("IDS_ROOT_ITUNES_BK"));
    appendNode(m_backupRoot);
}

int ItemModelMain::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ItemModelMain::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

_IOSDeviceItemNode *ItemModelMain::addDeviceNode(const QSharedPointer<AbsIOSMessageDb> &database,
                                                 const IOSDevice *device)
{
    auto *node = new _IOSDeviceItemNode(m_deviceRoot, device, database);
    appendNode(node);
    return node;
}

_ITunesBKItemNode *ItemModelMain::addITunesBackupNode(const QSharedPointer<AbsIOSMessageDb> &database,
                                                     const QSharedPointer<BackupManifest> &backup)
{
    auto *node = new _ITunesBKItemNode(m_backupRoot, backup, database);
    appendNode(node);
    return node;
}

_ITunesBKItemNode *ItemModelMain::findBackupNode(const QSharedPointer<BackupManifest> &backup) const
{
    // A null manifest, whether passed in or held by a node, never matches.
    if (!backup)
        return nullptr;
    const QString key = backup->cacheKey();
    for (_ItemNode *child : m_backupRoot->children) {
        auto *node = static_cast<_ITunesBKItemNode *>(child);
        if (node->backup && node->backup->cacheKey() == key)
            return node;
    }
    return nullptr;
}

void ItemModelMain::rebuildChatNodes(_AbsDBItemNode *node)
{
    if (!node)
        return;
    // New chat nodes follow changed records: the live messages are read again.
    node->liveMessagesRead = false;
    // The old children are removed first. The new ones are appended straight to children between
    // layoutAboutToBeChanged and layoutChanged, not through row insertion signals.
    removeChildren(node);
    QList<ChatGroup> groups = groupChatsByIdentifier(node->data);
    // The sort is stable, so groups that are equal under chatGroupLessThan keep the order
    // groupChatsByIdentifier gave them.
    stableSort(groups, chatGroupLessThan);
    emit layoutAboutToBeChanged();
    for (const ChatGroup &group : groups)
        node->children.append(new _ChatSessionItemNode(node, group));
    emit layoutChanged();
}

void ItemModelMain::setNothingReadable(_AbsDBItemNode *node, const QString &reason)
{
    if (!node)
        return;
    node->nothingReadable = reason;
    // If the node has no valid index, only the field changes and no signal is sent.
    const QModelIndex index = indexOf(node);
    if (index.isValid())
        emit dataChanged(index, index);
}

int ItemModelMain::countChildrenOfType(const _ItemNode *node, int type) const
{
    if (!node)
        return 0;
    int count = 0;
    for (const _ItemNode *child : node->children) {
        // Only direct children are counted, not deeper descendants; a null node counts as zero.
        if (child->type == type)
            ++count;
    }
    return count;
}

namespace {

const _AbsDBItemNode *unreadableSource(const AbsTreeItemModel::_ItemNode *node)
{
    // Only phone and backup nodes carry a nothingReadable reason, so roots and chats never show as
    // unreadable.
    if (node->type != kDeviceNode && node->type != kBackupNode)
        return nullptr;
    const auto *source = static_cast<const _AbsDBItemNode *>(node);
    return source->nothingReadable.isEmpty() ? nullptr : source;
}

} // namespace

QVariant ItemModelMain::data(const QModelIndex &index, int role) const
{
    // Indexes with a negative row or column, or with no model, are rejected before nodeOf reads
    // them.
    if (index.row() < 0 || index.column() < 0 || !index.model())
        return QVariant();
    const _ItemNode *node = nodeOf(index);
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // For an unreadable source named "Backup A", the shown name becomes "Backup A (nothing
        // readable)".
        if (const _AbsDBItemNode *source = unreadableSource(node))
            return tr("%1 (nothing readable)").arg(source->text);
        return node->text;
    case Qt::ToolTipRole:
        if (const _AbsDBItemNode *source = unreadableSource(node))
            return tr("%1: nothing readable, %2").arg(source->text, source->nothingReadable);
        // A backup's tip adds its folder path, so backups of one name can be told apart.
        if (node->type == kBackupNode) {
            const auto *backupNode = static_cast<const _ITunesBKItemNode *>(node);
            if (backupNode->backup)
                return QStringLiteral("%1 (%2)").arg(node->text, backupNode->backup->backupDir.absolutePath());
        }
        return node->text;
    case Qt::DecorationRole:
        return decoration(node);
    case Qt::ForegroundRole:
        if (node->type == kChatSessionNode) {
            const auto *chatNode = static_cast<const _ChatSessionItemNode *>(node);
            // Red is for recovered messages only.
            if (chatNode->madeUpForRecovered)
                return QColor(255, 0, 0, 255);
        }
        return QVariant();
    case Qt::SizeHintRole:
        return QSize(0, kRowHeight);
    default:
        return QVariant();
    }
}

QVariant ItemModelMain::decoration(const _ItemNode *node) const
{
    switch (node->type) {
    case kRootDeviceNode:
        return resourcePicture(QStringLiteral(":res/devices.png"));
    case kRootBackupNode:
        return resourcePicture(QStringLiteral(":res/bk.png"));
    case kDeviceNode:
    case kBackupNode:
        return resourcePicture(QStringLiteral(":res/iphone.png"));
    case kChatSessionNode:
        break;
    default:
        return QVariant();
    }
    const auto *chatNode = static_cast<const _ChatSessionItemNode *>(node);
    // A conversation node with no chats gets no picture.
    if (chatNode->chats.isEmpty())
        return QVariant();
    // The picture shows whom the name names: the group, or its one person
    // (also where the chat lists nobody).
    const _MsgChat *chat = chatNode->chats.first();
    if (chat->isGroup())
        return resourcePicture(QStringLiteral(":res/group.png"));
    const QList<_MsgHandle *> people = chat->people();
    // Only the first person's photo is tried. With no people, or a photo that fails to decode, the
    // contact picture is used.
    const QImage photo = people.isEmpty() ? QImage() : contactPhoto(people.first()->_photo);
    if (photo.isNull())
        return resourcePicture(QStringLiteral(":res/contact.png"));
    // Photos are scaled by height to the icon size, while resource pictures are scaled by width.
    return photo.scaledToHeight(kIconSize, Qt::FastTransformation);
}
