#pragma once

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QTest>
#include <QTreeView>

namespace uitest {

// A right click at viewport point pos as the window system delivers it: the
// press (which chooses the row and runs what the choice runs), then the
// context-menu request at the same point, then the release.
inline void rightClickAt(QTreeView *view, const QPoint &pos)
{
    QWidget *viewport = view->viewport();
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, pos);
    QContextMenuEvent request(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    QCoreApplication::sendEvent(viewport, &request);
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, pos);
}

// The same on the row of index (at viewport point pos).
inline void rightClick(QTreeView *view, const QModelIndex &index)
{
    view->scrollTo(index);
    rightClickAt(view, view->visualRect(index).center());
}

// The Menu key pressed in widget, as the window system's key becomes a menu
// request: at the point the widget gives for its cursor, from the keyboard.
inline void menuKey(QWidget *widget)
{
    const QPoint pos = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, pos, widget->mapToGlobal(pos));
    QCoreApplication::sendEvent(widget, &request);
}

} // namespace uitest
