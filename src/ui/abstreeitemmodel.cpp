/*
 * Serves a tree of _ItemNode objects to Qt views. Each index carries its node as the internal
 * pointer, so index() steps down from the parent index's node and parent() steps up through the
 * node's parent pointer. Rows are found through rowOf, which trusts the row cached by the last
 * index() call only while the sibling list still holds the node there. Inserts are announced as
 * row insertions and appends as a layout change, and removals delete the subtree between the begin
 * and end removal signals.
 */
#include "abstreeitemmodel.h"

AbsTreeItemModel::_ItemNode::_ItemNode(int type, const QString &text, _ItemNode *parent)
    : type(type)
    , text(text)
    , parent(parent)
{
}

AbsTreeItemModel::_ItemNode::~_ItemNode()
{
    qDeleteAll(children);
}

AbsTreeItemModel::AbsTreeItemModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

AbsTreeItemModel::~AbsTreeItemModel()
{
    qDeleteAll(m_roots);
}

AbsTreeItemModel::_ItemNode *AbsTreeItemModel::nodeOf(const QModelIndex &index)
{
    // An invalid index stands for the invisible root, which has no node.
    return index.isValid() ? static_cast<_ItemNode *>(index.internalPointer()) : nullptr;
}

QModelIndex AbsTreeItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    _ItemNode *parentNode = nodeOf(parent);
    // hasIndex has already checked the row against rowCount, so the lookup is in range.
    _ItemNode *node = parentNode ? parentNode->children.at(row) : m_roots.at(row);
    // The node records the last row and column handed out; rowOf uses that row as a fast path.
    node->row = row;
    node->column = column;
    node->pointer = node;
    node->model = const_cast<AbsTreeItemModel *>(this);
    return createIndex(row, column, node);
}

QModelIndex AbsTreeItemModel::parent(const QModelIndex &index) const
{
    const _ItemNode *node = nodeOf(index);
    if (!node || !node->parent)
        return QModelIndex();
    return indexOf(node->parent);
}

int AbsTreeItemModel::rowCount(const QModelIndex &parent) const
{
    const _ItemNode *node = nodeOf(parent);
    return node ? node->children.size() : m_roots.size();
}

void AbsTreeItemModel::emitLayoutChanged()
{
    emit layoutChanged();
}

const QList<AbsTreeItemModel::_ItemNode *> &AbsTreeItemModel::siblingsOf(const _ItemNode *node) const
{
    return node->parent ? node->parent->children : m_roots;
}

int AbsTreeItemModel::rowOf(const _ItemNode *node) const
{
    const QList<_ItemNode *> &list = siblingsOf(node);
    // The cached row is right unless a removal has moved the node since.
    if (node->row >= 0 && node->row < list.size() && list.at(node->row) == node)
        return node->row;
    // A stale hint falls back to a linear search over the siblings.
    return list.indexOf(const_cast<_ItemNode *>(node));
}

QModelIndex AbsTreeItemModel::indexOf(_ItemNode *node) const
{
    if (!node)
        return QModelIndex();
    const int row = rowOf(node);
    if (row < 0)
        return QModelIndex();
    return createIndex(row, 0, node);
}

void AbsTreeItemModel::appendNode(_ItemNode *node)
{
    // An append is announced as a layout change, not as a row insertion, so views query the tree
    // again.
    emit layoutAboutToBeChanged();
    if (node->parent)
        node->parent->children.append(node);
    else
        m_roots.append(node);
    emit layoutChanged();
}

void AbsTreeItemModel::insertNode(int row, _ItemNode *node)
{
    QList<_ItemNode *> &list = node->parent ? node->parent->children : m_roots;
    // Example: row 99 on a list of 3 becomes 3, an append, and -5 becomes 0.
    row = qBound(0, row, list.size());
    beginInsertRows(indexOf(node->parent), row, row);
    list.insert(row, node);
    endInsertRows();
}

void AbsTreeItemModel::removeChildren(_ItemNode *node)
{
    QList<_ItemNode *> &list = node ? node->children : m_roots;
    if (list.isEmpty())
        return;
    beginRemoveRows(indexOf(node), 0, list.size() - 1);
    // The list is emptied before the nodes are deleted, so the model never lists a deleted node.
    const QList<_ItemNode *> doomed = list;
    list.clear();
    qDeleteAll(doomed);
    endRemoveRows();
}

void AbsTreeItemModel::removeNode(_ItemNode *node)
{
    if (!node)
        return;
    // The children are removed first as their own removal, so views drop the subtree rows before
    // the node's own row goes.
    removeChildren(node);
    const int row = rowOf(node);
    // A node that stands in no list is left undeleted, though its children are already gone.
    if (row < 0)
        return;
    beginRemoveRows(indexOf(node->parent), row, row);
    QList<_ItemNode *> &list = node->parent ? node->parent->children : m_roots;
    list.removeAt(row);
    delete node;
    endRemoveRows();
}
