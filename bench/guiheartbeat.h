#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <utility>

// A 10 ms timer on the GUI thread: the longest gap between two of its ticks is
// the longest time the thread did not get back to its event loop. Once done()
// was called and the thread then stayed quiet for a second, it calls quit.
class GuiHeartbeat
{
public:
    explicit GuiHeartbeat(std::function<void()> quit)
        : m_quit(std::move(quit))
    {
        m_clock.start();
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = elapsed();
            m_longest = qMax(m_longest, now - m_last);
            m_last = now;
            if (m_doneAt >= 0 && now - m_doneAt > 1000)
                m_quit();
        });
    }

    // Milliseconds since the heartbeat was made.
    qint64 elapsed() const { return m_clock.elapsed(); }
    void start()
    {
        m_last = elapsed();
        m_timer.start();
    }
    // Ends one measure and begins the next; gives the longest gap of the
    // ended one, the time since the last tick included.
    qint64 restart()
    {
        const qint64 now = elapsed();
        const qint64 longest = qMax(m_longest, now - m_last);
        m_longest = 0;
        m_last = now;
        return longest;
    }
    qint64 longest() const { return m_longest; }
    void done() { m_doneAt = elapsed(); }
    // When done() was called, or -1.
    qint64 doneAt() const { return m_doneAt; }

private:
    std::function<void()> m_quit;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_doneAt = -1;
};
