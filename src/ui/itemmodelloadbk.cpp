#include "itemmodelloadbk.h"

#include "backupmanifest.h"
#include "uiresources.h"

#include <QBrush>
#include <QColor>
#include <QLocale>
#include <QPixmap>
#include <QSize>

ItemModelLoadBk::_BKItemNode::_BKItemNode(_ItemNode *parent, const QSharedPointer<BackupManifest> &backup)
    : _ItemNode(0, backup->displayName, parent)
    , backup(backup)
{
}

ItemModelLoadBk::_BKItemNode::~_BKItemNode() = default;

ItemModelLoadBk::ItemModelLoadBk(QObject *parent)
    : AbsTreeItemModel(parent)
{
    initUiResources();
}

ItemModelLoadBk::~ItemModelLoadBk() = default;

int ItemModelLoadBk::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant ItemModelLoadBk::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    switch (section) {
    case 0:
        return QString("Name");
    case 1:
        return QString("Backup Date");
    case 2:
        return QString("Path");
    default:
        return QVariant();
    }
}

QVariant ItemModelLoadBk::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _BKItemNode *>(nodeOf(index));
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case 0:
            return node->backup->displayName;
        case 1:
            return QLocale::system().toString(node->backup->info.date.toLocalTime(), QLocale::ShortFormat);
        case 2:
            return node->backup->backupDir.absolutePath();
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        return QPixmap(":res/iphone.png").scaledToWidth(18, Qt::FastTransformation);
    case Qt::BackgroundRole:
        return index.row() % 2 ? QBrush(QColor(255, 255, 255)) : QBrush(QColor(250, 250, 250));
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return QVariant();
    }
}

ItemModelLoadBk::_BKItemNode *ItemModelLoadBk::addBackup(const QSharedPointer<BackupManifest> &backup)
{
    int row = 0;
    const QList<_ItemNode *> &list = roots();
    while (row < list.size() && !(static_cast<_BKItemNode *>(list.at(row))->backup->info.date < backup->info.date))
        ++row;
    auto *node = new _BKItemNode(nullptr, backup);
    insertNode(row, node);
    return node;
}

ItemModelLoadBk::_BKItemNode *ItemModelLoadBk::findBackup(const QString &cacheKey) const
{
    for (_ItemNode *node : roots()) {
        auto *backupNode = static_cast<_BKItemNode *>(node);
        if (backupNode->backup->cacheKey() == cacheKey)
            return backupNode;
    }
    return nullptr;
}
