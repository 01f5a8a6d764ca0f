/*
 * Answers test windows from a 10 ms timer. poll takes the active popup, else the active modal
 * widget, and hands it to the first queued answer when its class matches and it is not in m_seen.
 * An answered window gets this object as event filter, so its Hide takes it out of m_seen.
 * m_sinceProgress restarts on each answer taken, on each answer queued while none waited, and on
 * each idle poll. Once it passes the time bound, giveUp records a miss, drops every queued answer
 * and rejects or closes the window.
 */
#include "modalanswerer.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWidget>

ModalAnswerer::ModalAnswerer(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start(10);
    m_sinceProgress.start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::expect(const QString &className, const std::function<void(QWidget *)> &act)
{
    // Time before this answer, such as an unexpected window staying open, then does not count
    // against it.
    if (m_answers.isEmpty())
        m_sinceProgress.restart();
    m_answers.append(Answer{className, act});
}

void ModalAnswerer::acceptDialog(const QString &className)
{
    expect(className, [](QWidget *w) { static_cast<QDialog *>(w)->accept(); });
}

void ModalAnswerer::rejectDialog(const QString &className)
{
    expect(className, [](QWidget *w) { static_cast<QDialog *>(w)->reject(); });
}

void ModalAnswerer::chooseFile(const QString &path, const QString &nameFilter)
{
    expect("QFileDialog", [path, nameFilter](QWidget *w) {
        auto *dialog = static_cast<QFileDialog *>(w);
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        if (!nameFilter.isEmpty())
            dialog->selectNameFilter(nameFilter);
        // The dialog takes a selected row of its views before the typed name,
        // and its folder model fills in later; so no row stays selected and
        // the whole path is typed.
        for (QAbstractItemView *view : dialog->findChildren<QAbstractItemView *>())
            view->clearSelection();
        // The name edit is typed into when it exists; selectFile is the fallback.
        auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
        if (edit)
            edit->setText(path);
        else
            dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept is protected
    });
}

void ModalAnswerer::chooseMenuEntry(const QString &text)
{
    expect("QMenu", [this, text](QWidget *w) {
        auto *menu = static_cast<QMenu *>(w);
        if (text.isEmpty()) {
            menu->close();
            return;
        }
        for (QAction *action : menu->actions()) {
            // Texts are compared with their "&" marks removed, and a disabled match is passed
            // over, so it ends as a miss.
            if (QString(action->text()).remove('&') == text && action->isEnabled()) {
                menu->setActiveAction(action);
                // Once this answer has returned: the entry's slot may open
                // windows that the next answers are for.
                QTimer::singleShot(0, menu, [menu] { QTest::keyClick(menu, Qt::Key_Return); });
                return;
            }
        }
        misses.append(QString("menu entry \"%1\" not found or disabled").arg(text));
        menu->close();
    });
}

void ModalAnswerer::poll()
{
    QWidget *open = QApplication::activePopupWidget();
    if (!open)
        open = QApplication::activeModalWidget();
    // A hidden popup or modal widget counts as no window.
    if (open && !open->isVisible())
        open = nullptr;

    // Only the first queued answer is tried, so a window of another class waits until the time
    // bound runs out.
    if (open && !m_seen.contains(QPointer<QWidget>(open)) && !m_answers.isEmpty()
        && open->inherits(m_answers.first().className.toLatin1().constData())) {
        const Answer answer = m_answers.takeFirst();
        m_seen.append(open);
        open->installEventFilter(this);
        answered.append(answer.className);
        m_sinceProgress.restart();
        // The window is marked seen before act runs, so a poll reached from a nested loop inside
        // act does not answer it twice.
        answer.act(open);
        return;
    }
    if (m_answers.isEmpty() && !open) {
        m_sinceProgress.restart(); // idle
        return;
    }
    // A window or answer still waiting is left alone until the time bound passes since the last
    // progress.
    if (m_sinceProgress.elapsed() <= m_timeoutMs)
        return;
    if (!m_answers.isEmpty())
        giveUp(open, QString("no %1 showed within %2 ms").arg(m_answers.first().className).arg(m_timeoutMs));
    else
        giveUp(open, QString("%1 stayed open unanswered").arg(open->metaObject()->className()));
}

bool ModalAnswerer::eventFilter(QObject *watched, QEvent *event)
{
    // A window that closes may show again (a menu or dialog run twice): it
    // is then a new window to answer.
    if (event->type() == QEvent::Hide) {
        m_seen.removeAll(QPointer<QWidget>(static_cast<QWidget *>(watched)));
        watched->removeEventFilter(this);
    }
    return false;
}

void ModalAnswerer::giveUp(QWidget *open, const QString &why)
{
    misses.append(why);
    m_answers.clear();
    m_sinceProgress.restart();
    if (!open)
        return;
    // A dialog is ended with done(Rejected) so its exec returns; other windows, such as menus, are
    // closed.
    if (auto *dialog = qobject_cast<QDialog *>(open))
        dialog->done(QDialog::Rejected);
    else
        open->close();
}
