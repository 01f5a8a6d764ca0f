/*
 * Reports selection changes and context-menu requests as signals, each emitted before the base
 * class handles the event.
 */
#include "mylistview.h"

MyListView::MyListView(QWidget *parent)
    : QListView(parent)
{
}

void MyListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    emit onSelectionChanged(selected, deselected);
    QListView::selectionChanged(selected, deselected);
}

void MyListView::contextMenuEvent(QContextMenuEvent *event)
{
    emit createContextMenu();
    // The scroll area's handler runs after the signal, so receivers act before the event is passed
    // on.
    QAbstractScrollArea::contextMenuEvent(event);
}
