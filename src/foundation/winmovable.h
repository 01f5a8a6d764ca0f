#pragma once

#include <QObject>

class QWidget;

// Lets the left mouse button drag a frameless window by its background. It
// watches the window's own mouse events as an event filter and never consumes
// one; windows keep one as a member.
class WinMovable : public QObject
{
    Q_OBJECT

public:
    explicit WinMovable(QWidget *widget);

    bool eventFilter(QObject *object, QEvent *event) override;

private:
    QWidget *m_widget; // not owned
    int m_pressX = 0;
    int m_pressY = 0;
    bool m_dragging = false;
};
