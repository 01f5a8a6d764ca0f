#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

// The application style sheet and the one way the program shows a message box:
// modal, frameless, draggable, styled and titled with the product title.

// The text of ":style.css", read once; empty (and read again next time) while
// the resource cannot be opened.
QString appStyleSheet();

// Shows `text` (plain or rich text, unchanged) with the QMessageBox icon
// `icon` (1 information, 2 warning, 3 critical, 4 question) and those of Yes,
// No, Ok and Cancel that are set in `buttons`, in that order. Returns the
// standard button that closed the box.
int showMessageBox(int icon, const QString &text, QMessageBox::StandardButtons buttons);
void showInfoMsg(const QString &text);
void showWarningMsg(const QString &text);
// True only when Yes closed the box (No and Esc give false).
bool askYesNo(const QString &text);

// Test seam: while a sink exists, showMessageBox records each box in it and
// returns its answer instead of showing anything. One sink at a time, made and
// used on the GUI thread.
class MessageBoxSink
{
public:
    struct Box
    {
        int icon;
        QString text;
        int buttons;
    };

    MessageBoxSink();
    ~MessageBoxSink();
    MessageBoxSink(const MessageBoxSink &) = delete;
    MessageBoxSink &operator=(const MessageBoxSink &) = delete;

    QList<Box> boxes;
    // Gives the button that closes a box; unset, the first of Yes, No, Ok and
    // Cancel that the box has, or Ok when it has none of them.
    std::function<int(const Box &)> answer;

    static MessageBoxSink *current();
};
