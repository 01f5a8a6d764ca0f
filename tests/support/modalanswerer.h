#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

// Answers the modal dialogs, file dialogs and popup menus that a step opens in
// its nested event loops, in the order the test queued the answers. Each
// answer goes to the next window of its class that becomes the active modal
// widget (or popup) and has not been answered since it showed. When an answer is not
// taken within the time bound, or a window stays open that long with no
// answer for it, the miss is recorded and that window is closed (rejected),
// so the step goes on and the test fails instead of hanging. Message boxes are not
// windows here: MessageBoxSink answers them. GUI thread only.
class ModalAnswerer : public QObject
{
public:
    explicit ModalAnswerer(int timeoutMs = 60000);
    ~ModalAnswerer() override;

    // The next window that inherits className (a QObject class name) gets act.
    void expect(const QString &className, const std::function<void(QWidget *)> &act);

    void acceptDialog(const QString &className);
    void rejectDialog(const QString &className);
    // The next file dialog: the name filter (when given) and the path are
    // chosen and the dialog accepted; an empty path cancels it.
    void chooseFile(const QString &path, const QString &nameFilter = QString());
    // The next popup menu: its entry with this text (without "&") is chosen;
    // an empty text closes the menu without a choice.
    void chooseMenuEntry(const QString &text);

    // Answers still waiting for their window.
    int pending() const { return m_answers.size(); }
    // What went wrong: answers never taken and windows nobody expected.
    QStringList misses;
    // Class names of the windows answered, in order.
    QStringList answered;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Answer
    {
        QString className;
        std::function<void(QWidget *)> act;
    };

    void poll();
    void giveUp(QWidget *open, const QString &why);

    QList<Answer> m_answers;
    QList<QPointer<QWidget>> m_seen;
    QTimer m_timer;
    QElapsedTimer m_sinceProgress;
    int m_timeoutMs;
};
