#pragma once

#include <QItemSelection>
#include <QPersistentModelIndex>
#include <QTreeView>

// The main window's tree view (the source tree and the message list). It
// reports selection changes and context-menu requests as signals, before the
// base class handles them. A menu is requested only for the current row: a
// right press on no row, or whose choice ended on another row (as when its
// read or password was cancelled), asks for none. A menu asked for from the
// keyboard opens at the current row, one asked for by the mouse at the
// pointer: menuPosition().
class MyTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit MyTreeView(QWidget *parent = nullptr);

    // Where the menu last requested opens, in global coordinates.
    QPoint menuPosition() const { return m_menuPosition; }

signals:
    void onSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void createContextMenu();

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    bool menuOnCurrentRow(const QContextMenuEvent *event);
    QPoint currentRowPosition();

    // The row under the last right press, kept by its node: the choice the
    // press makes may move rows before the menu event comes.
    QPersistentModelIndex m_rightPressRow;
    bool m_rightPressed = false;
    bool m_rightPressOnRow = false;
    QPoint m_menuPosition;
};
