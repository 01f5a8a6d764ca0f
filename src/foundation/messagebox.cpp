/*
 * Builds each message box of the program or, while a MessageBoxSink exists, records the box in it
 * and returns a chosen answer without showing anything. Boxes get the style sheet read from the
 * foundation resource, which is registered once before its first read. Buttons always follow the
 * order Yes, No, Ok, Cancel, whichever flags are given.
 */
#include "messagebox.h"

#include "productinfo.h"
#include "winmovable.h"

#include <QFile>

static void initFoundationResources()
{
    // Q_INIT_RESOURCE runs at most once per process.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(foundation);
        done = true;
    }
}

namespace {

// Filled on the GUI thread at the first successful read.
QString g_styleSheet;

MessageBoxSink *g_sink = nullptr;

// Shared by real boxes and the sink's default answer, so that answer is the first button a real
// box would show.
const QMessageBox::StandardButton kButtonOrder[] = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok,
                                                    QMessageBox::Cancel};

int sinkAnswer(MessageBoxSink &sink, const MessageBoxSink::Box &box)
{
    sink.boxes.append(box);
    if (sink.answer)
        return sink.answer(box);
    // Ok|Cancel gives Ok, Yes|No gives Yes, and a box with none of the four gives Ok.
    for (QMessageBox::StandardButton button : kButtonOrder) {
        if (box.buttons & button)
            return button;
    }
    return QMessageBox::Ok;
}

} // namespace

QString appStyleSheet()
{
    if (!g_styleSheet.isEmpty())
        return g_styleSheet;
    initFoundationResources();
    QFile file(QStringLiteral(":style.css"));
    // Nothing is cached on failure, so the next call tries the resource again.
    if (!file.open(QIODevice::ReadOnly))
        return g_styleSheet;
    QByteArray bytes = file.readAll();
    // Everything from the first NUL byte on is dropped.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    g_styleSheet = QString::fromLatin1(bytes);
    return g_styleSheet;
}

int showMessageBox(int icon, const QString &text, QMessageBox::StandardButtons buttons)
{
    if (g_sink)
        return sinkAnswer(*g_sink, MessageBoxSink::Box{icon, text, int(buttons)});

    QMessageBox box(QMessageBox::Icon(icon), productTitle(), text, QMessageBox::NoButton, nullptr);
    WinMovable movable(&box);
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setStyleSheet(appStyleSheet());
    // The box was made with no buttons, so only these appear, in kButtonOrder.
    for (QMessageBox::StandardButton button : kButtonOrder) {
        if (buttons & button)
            box.addButton(button);
    }
    return box.exec();
}

void showInfoMsg(const QString &text)
{
    showMessageBox(QMessageBox::Information, text, QMessageBox::Ok);
}

void showWarningMsg(const QString &text)
{
    showMessageBox(QMessageBox::Warning, text, QMessageBox::Ok);
}

bool askYesNo(const QString &text)
{
    return showMessageBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

MessageBoxSink::MessageBoxSink()
{
    // Only one sink at a time; the destructor clears the pointer whichever sink is current.
    Q_ASSERT(!g_sink);
    g_sink = this;
}

MessageBoxSink::~MessageBoxSink()
{
    g_sink = nullptr;
}

MessageBoxSink *MessageBoxSink::current()
{
    return g_sink;
}
