#pragma once

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QTest>
#include <QTreeView>

namespace uitest {

// A right click on the row of index as the window system delivers it: the
// press (which chooses the row and runs what the choice runs), then the
// context-menu request at the same point, then the release.
inline void rightClick(QTreeView *view, const QModelIndex &index)
{
    view->scrollTo(index);
    const QPoint pos = view->visualRect(index).center();
    QWidget *viewport = view->viewport();
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, pos);
    QContextMenuEvent request(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    QCoreApplication::sendEvent(viewport, &request);
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, pos);
}

} // namespace uitest
