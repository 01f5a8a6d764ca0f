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
    // Nothing was pointed at: the current row is not the one meant.
    if (!onRow)
        return false;
    // The row pointed at may be gone (the choice removed it) or may not have
    // become current (its choice was cancelled, or it takes no selection).
    const QModelIndex current = currentIndex();
    return pointed.isValid() && current.isValid()
        && pointed.sibling(pointed.row(), 0) == current.sibling(current.row(), 0);
}

QPoint MyTreeView::currentRowPosition()
{
    const QModelIndex current = currentIndex();
    QPoint pos;
    if (current.isValid()) {
        scrollTo(current);
        const QRect row = visualRect(current);
        // Below the row's text, as a menu drops from it.
        pos = QPoint(row.left() + qMin(row.width(), row.height()), row.bottom());
    }
    const QRect area = viewport()->rect();
    pos.setX(qBound(area.left(), pos.x(), area.right()));
    pos.setY(qBound(area.top(), pos.y(), area.bottom()));
    return viewport()->mapToGlobal(pos);
}

void MyTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    m_menuPosition = event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : currentRowPosition();
    if (menuOnCurrentRow(event))
        emit createContextMenu();
    QAbstractScrollArea::contextMenuEvent(event);
}
