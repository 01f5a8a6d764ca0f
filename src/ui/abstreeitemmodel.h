#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QString>

// A tree of typed nodes served to Qt's item views. The model owns its root
// nodes and every node owns its children. Subclasses give the column count
// and the data; this class answers index, parent and row count from the tree
// and removes nodes with the row-removal signals the views need.
class AbsTreeItemModel : public QAbstractItemModel
{
public:
    // One node. Creating a node does not put it into any list: its creator
    // appends it to its parent's children (or to the model's roots).
    class _ItemNode
    {
    public:
        _ItemNode(int type, const QString &text, _ItemNode *parent);
        virtual ~_ItemNode();

        int type;
        QString text;
        // The last index handed out for this node: a hint only, since a removal
        // before the node moves it without touching the hint.
        int row = -1;
        int column = -1;
        _ItemNode *pointer = nullptr;
        QAbstractItemModel *model = nullptr;
        _ItemNode *parent;
        QList<_ItemNode *> children;

    private:
        Q_DISABLE_COPY(_ItemNode)
    };

    explicit AbsTreeItemModel(QObject *parent = nullptr);
    ~AbsTreeItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;

    // The node an index of this model carries, or null.
    static _ItemNode *nodeOf(const QModelIndex &index);

    void emitLayoutChanged();
    // The index of the node in column 0; invalid for null or a node that
    // stands in no list of this model.
    QModelIndex indexOf(_ItemNode *node) const;
    // Deletes the node's children (the roots for null), announced as the
    // removal of their rows; nothing is emitted when there are none.
    void removeChildren(_ItemNode *node);
    // Deletes the node with its subtree: its children's rows first, then its own.
    void removeNode(_ItemNode *node);

protected:
    // Appends the node to its parent's children (the roots for a root node),
    // announced by layoutAboutToBeChanged() and layoutChanged().
    void appendNode(_ItemNode *node);
    // Inserts the node at the row of its parent's children (the roots for a
    // root node), announced as the insertion of that row.
    void insertNode(int row, _ItemNode *node);
    const QList<_ItemNode *> &roots() const { return m_roots; }
    // The list that holds the node: its parent's children or the roots.
    const QList<_ItemNode *> &siblingsOf(const _ItemNode *node) const;
    // The node's position in that list, -1 when it is not there.
    int rowOf(const _ItemNode *node) const;

private:
    QList<_ItemNode *> m_roots;
};
