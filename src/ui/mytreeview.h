#pragma once

#include <QItemSelection>
#include <QTreeView>

// The main window's tree view (the source tree and the message list). It
// reports selection changes and context-menu requests as signals, before the
// base class handles them.
class MyTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit MyTreeView(QWidget *parent = nullptr);

signals:
    void onSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void createContextMenu();

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};
