#pragma once

#include <QString>

#include <atomic>
#include <functional>

class QWidget;

// Runs one piece of work on a worker thread behind a modal progress form that
// names it and shows a running bar, and waits for it. The one Cancel rule:
// Cancel is offered only for work that can stop; pressing it sets the flag
// the work reads and closes the form, and the work must then end promptly,
// because the GUI thread waits for it. Work that cannot stop is shown without
// Cancel, so no press is ever taken and ignored.
class WorkerBox
{
public:
    enum class Outcome { Done, Failed, Cancelled };
    // Runs on the worker; reads `cancelled` when it can stop. Returns an error
    // text for a person, empty when it succeeded; an exception counts as one.
    using Work = std::function<QString(const std::atomic<bool> &cancelled)>;

    // `error` (optional) receives the work's error text. Nothing is shown for
    // an error: the caller says it in its own words.
    static Outcome run(QWidget *parent, const QString &status, bool cancellable, const Work &work,
                       QString *error = nullptr);
};
