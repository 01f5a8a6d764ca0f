#include "winmovable.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

WinMovable::WinMovable(QWidget *widget)
    : m_widget(widget)
{
    m_widget->installEventFilter(this);
}

bool WinMovable::eventFilter(QObject *object, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        m_pressX = mouse->pos().x();
        m_pressY = mouse->pos().y();
        m_dragging = mouse->button() == Qt::LeftButton;
        break;
    }
    case QEvent::MouseMove: {
        // A press at 0, 0 counts as no press.
        if ((m_pressX != 0 || m_pressY != 0) && m_dragging) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            QWindow *window = m_widget->windowHandle();
            // Wayland windows cannot place themselves; the compositor moves
            // them and sends no further moves or the release to us.
            if (window && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
                m_dragging = false;
                window->startSystemMove();
            } else {
                m_widget->move(m_widget->pos() + mouse->pos() - QPoint(m_pressX, m_pressY));
            }
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(object, event);
}
