#include "mytreeview.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

MyTreeView::MyTreeView(QWidget *parent)
    : QTreeView(parent)
{
}

void MyTreeView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    emit onSelectionChanged(selected, deselected);
    QTreeView::selectionChanged(selected, deselected);
}

void MyTreeView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        m_rightPressRow = indexAt(event->pos());
        m_rightPressOnRow = m_rightPressRow.isValid();
        m_rightPressed = true;
    }
    QTreeView::mousePressEvent(event);
}

bool MyTreeView::menuOnCurrentRow(const QContextMenuEvent *event)
{
    const bool pressed = m_rightPressed;
    m_rightPressed = false;
    // From the keyboard the menu is the current row's.
    if (event->reason() != QContextMenuEvent::Mouse)
        return true;
    const QModelIndex pointed = pressed ? QModelIndex(m_rightPressRow) : indexAt(event->pos());
    const bool onRow = pressed ? m_rightPressOnRow : pointed.isValid();
    if (!onRow)
        return true;
    // The row pointed at may be gone (the choice removed it) or may not have
    // become current (its choice was cancelled, or it takes no selection).
    const QModelIndex current = currentIndex();
    return pointed.isValid() && current.isValid()
        && pointed.sibling(pointed.row(), 0) == current.sibling(current.row(), 0);
}

void MyTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    if (menuOnCurrentRow(event))
        emit createContextMenu();
    QAbstractScrollArea::contextMenuEvent(event);
}
