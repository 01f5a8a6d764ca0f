#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

// Counts the progress forms that show, wherever they are made.
class ProgressFormCounter : public QObject
{
public:
    ProgressFormCounter() { qApp->installEventFilter(this); }
    ~ProgressFormCounter() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->inherits("ProgressForm"))
            ++shown;
        return false;
    }
};
