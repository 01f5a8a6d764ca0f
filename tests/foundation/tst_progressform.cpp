/*
 * Drives ProgressForm, a frameless dialog whose exec() runs on the GUI thread while a worker
 * thread reports into it through postUpdateProgress, postSucceed and postError. TestWorker runs a
 * test-given body against the form on its own thread, and watchWorker ties that thread's end to
 * the form. The tests read the status label, progress label and bar by object name, then check the
 * exec() result, failed() and the userCacel and finished signal counts. Cancelling by button,
 * Enter or Esc sets failed(), which the worker bodies poll to stop early. MessageBoxSink collects
 * the boxes the form raises, with icon and text, and can answer them from a test.
 */
#include "messagebox.h"
#include "progressform.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>

// A worker thread whose body is given by the test; nothing escapes run().
class TestWorker : public QThread
{
public:
    TestWorker(ProgressForm *form, std::function<void(ProgressForm *)> body)
        : m_form(form)
        , m_body(std::move(body))
    {
    }

protected:
    void run() override
    {
        try {
            m_body(m_form);
        } catch (...) {
        }
    }

private:
    // Not owned; every test waits for the thread to end before the form it points at is destroyed.
    ProgressForm *m_form;
    std::function<void(ProgressForm *)> m_body;
};

class TestProgressForm : public QObject
{
    Q_OBJECT

private slots:
    void startsWithTheTitle();
    void updateProgress_data();
    void updateProgress();
    void workerRoads_data();
    void workerRoads();
    void cancelStopsTheWorker();
    void silentEndAfterCancelClosesNothing();
    void reportAfterCancelIsDropped_data();
    void reportAfterCancelIsDropped();
    void keysAndCloseRequest_data();
    void keysAndCloseRequest();
    void escapeStopsTheWorker();
};

// The three helpers read child widgets by object name, so the tests depend on the form keeping
// exactly these names.
static QString statusText(ProgressForm &form)
{
    return form.findChild<QLabel *>("lbStatus")->text();
}

static QString progressText(ProgressForm &form)
{
    return form.findChild<QLabel *>("lbProgress")->text();
}

static int barValue(ProgressForm &form)
{
    return form.findChild<QProgressBar *>("progressBar")->value();
}

// A fresh form shows its title both as window title and as status text, with an empty progress
// label, the bar at 0, no failure, the app style sheet and a fixed 350 by 122 size.
void TestProgressForm::startsWithTheTitle()
{
    ProgressForm form("Loading backup");
    QCOMPARE(form.windowTitle(), QString("Loading backup"));
    QCOMPARE(statusText(form), QString("Loading backup"));
    QCOMPARE(progressText(form), QString());
    QCOMPARE(barValue(form), 0);
    QVERIFY(!form.failed());
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(form.styleSheet(), appStyleSheet());
    QCOMPARE(form.size(), QSize(350, 122));
}

void TestProgressForm::updateProgress_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expectedStatus");
    QTest::addColumn<int>("expectedBar");
    QTest::addColumn<QString>("expectedText");

    // Each row starts from status "Title" and the bar at 20.
    QTest::newRow("empty status, -1: keep both") << "" << -1 << "" << "Title" << 20 << "Progress:20%";
    // Worked rows: an empty status with -1 keeps "Title" and the bar at 20, yet the progress label
    // is still rebuilt as "Progress:20%" from the kept value; 0, unlike -1, does move the bar; a
    // non-empty text such as "3 of 6" replaces the percentage text.
    QTest::newRow("status and value") << "Reading" << 37 << "" << "Reading" << 37 << "Progress:37%";
    QTest::newRow("own progress text") << "" << 50 << "3 of 6" << "Title" << 50 << "3 of 6";
    QTest::newRow("back to 0") << "" << 0 << "" << "Title" << 0 << "Progress:0%";
}

void TestProgressForm::updateProgress()
{
    QFETCH(QString, status);
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(QString, expectedStatus);
    QFETCH(int, expectedBar);
    QFETCH(QString, expectedText);

    ProgressForm form("Title");
    // Calls the slot directly to put the bar at 20 first, so every row can show which of status,
    // value and text postUpdateProgress keeps.
    form.updateProgress(QString(), 20, QString());
    // From the GUI thread the invoker runs the slot at once.
    form.postUpdateProgress(status, value, text);
    QCOMPARE(statusText(form), expectedStatus);
    QCOMPARE(barValue(form), expectedBar);
    QCOMPARE(progressText(form), expectedText);
}

void TestProgressForm::workerRoads_data()
{
    QTest::addColumn<QString>("ending"); // "succeed", "error" or "silent"
    QTest::addColumn<QString>("finalText");
    QTest::addColumn<bool>("finishInsideBox"); // the thread's end arrives while the box is open
    QTest::addColumn<int>("expectedResult");
    QTest::addColumn<QList<int>>("expectedIcons");

    // Success without a text ends with result 1 and no box; success with a text shows an
    // Information box; an error shows a Critical box and gives 0; a silent end gives 0 and no box.
    QTest::newRow("success without a text") << "succeed" << "" << false << 1 << QList<int>();
    QTest::newRow("success with a text") << "succeed" << "All done." << false << 1
                                         << QList<int>{QMessageBox::Information};
    QTest::newRow("success, thread ends inside the box") << "succeed" << "All done." << true << 1
                                                         << QList<int>{QMessageBox::Information};
    QTest::newRow("error") << "error" << "Reading failed.<br/>Disk gone." << false << 0
                           << QList<int>{QMessageBox::Critical};
    QTest::newRow("error, thread ends inside the box") << "error" << "Reading failed." << true << 0
                                                       << QList<int>{QMessageBox::Critical};
    QTest::newRow("worker ends silently") << "silent" << "" << false << 0 << QList<int>();
}

void TestProgressForm::workerRoads()
{
    QFETCH(QString, ending);
    QFETCH(QString, finalText);
    QFETCH(bool, finishInsideBox);
    QFETCH(int, expectedResult);
    QFETCH(QList<int>, expectedIcons);

    qunsetenv("CHATRESCUE_WEB_HOST");
    // Braces, not parentheses: ProgressForm form(QString()) would declare a function instead of an
    // object.
    ProgressForm form{QString()};
    // The body sets status "Copying files" at 0, then four updates with an empty status to 25, 50,
    // 75 and 100 (done * 100 / 4), so every row ends with that status, a full bar and
    // "Progress:100%".
    TestWorker worker(&form, [ending, finalText](ProgressForm *f) {
        f->postUpdateProgress("Copying files", 0, QString());
        for (int done = 1; done <= 4; ++done)
            f->postUpdateProgress(QString(), done * 100 / 4, QString());
        if (ending == "succeed")
            f->postSucceed(finalText);
        else if (ending == "error")
            f->postError(finalText);
    });
    MessageBoxSink sink;
    if (finishInsideBox) {
        // The box's answer waits for the worker and flushes posted events, so the thread's end is
        // handled while the box is still open; the row then checks the dialog still finishes only
        // once.
        sink.answer = [&worker](const MessageBoxSink::Box &) {
            worker.wait();
            QCoreApplication::sendPostedEvents();
            return int(QMessageBox::Ok);
        };
    }
    // A worker that reports neither outcome makes the form log this warning; the test marks it as
    // expected.
    if (ending == "silent")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ended without reporting success or an error"));

    QSignalSpy finished(&form, &QDialog::finished);
    form.watchWorker(&worker);
    worker.start();
    // exec() runs the dialog's own event loop; the worker's posts are delivered through it, and it
    // returns once the form closes.
    const int result = form.exec();
    QVERIFY(worker.wait(30000));

    QCOMPARE(result, expectedResult);
    // failed() is expected to be true exactly when the result is 0, for error and silent rows
    // alike.
    QCOMPARE(form.failed(), expectedResult == 0);
    QCOMPARE(statusText(form), QString("Copying files"));
    QCOMPARE(barValue(form), 100);
    QCOMPARE(progressText(form), QString("Progress:100%"));
    QList<int> icons;
    for (const MessageBoxSink::Box &box : sink.boxes)
        icons << box.icon;
    QCOMPARE(icons, expectedIcons);
    // Every row with a non-empty finalText expects one box, so boxes[0] exists; contains() allows
    // the box text to hold more than finalText.
    if (!finalText.isEmpty())
        QVERIFY2(sink.boxes[0].text.contains(finalText), qPrintable(sink.boxes[0].text));
    // A second close never follows: the thread's end was already handled.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(form.result(), expectedResult);
    // One finished signal: the dialog closed once, even where the thread's end arrived inside the
    // box.
    QCOMPARE(finished.count(), 1);
}

void TestProgressForm::cancelStopsTheWorker()
{
    // On the heap so it can be deleted explicitly once the worker has ended.
    auto *form = new ProgressForm("Exporting");
    QSignalSpy cancelled(form, &ProgressForm::userCacel);
    std::atomic<bool> sawCancel{false};
    TestWorker worker(form, [&sawCancel](ProgressForm *f) {
        f->postUpdateProgress(QString(), 5, QString());
        // Polls failed() every millisecond; 100000 rounds cap the loop near 100 s, under the 120 s
        // wait, so a cancel that never lands still ends the thread and the checks fail instead of
        // hanging.
        for (int i = 0; i < 100000 && !f->failed(); ++i)
            QThread::msleep(1);
        sawCancel = f->failed();
        // Posted after the cancel: dropped with the form.
        f->postUpdateProgress("late", 99, QString());
    });
    form->watchWorker(&worker);
    MessageBoxSink sink;
    // A zero-delay timer fires only once exec() has started its loop, so the click reaches a
    // dialog that is already running.
    QTimer::singleShot(0, form, [form] {
        QTest::mouseClick(form->findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
    });
    worker.start();
    const int result = form->exec();
    QVERIFY(worker.wait(120000));

    QCOMPARE(result, 0);
    QVERIFY(form->failed());
    // sawCancel shows the worker read the flag set by the GUI thread; std::atomic makes the
    // cross-thread write and read defined.
    QVERIFY(sawCancel);
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(sink.boxes.isEmpty());
    // The form is deleted only after wait() confirmed the worker stopped, so the late post cannot
    // race the deletion; processEvents then drains what was queued.
    delete form;
    QCoreApplication::processEvents();
}

// The user cancelled and the worker then ends without a final report, as a
// cancelled worker does: the form is already closed and stays closed once.
void TestProgressForm::silentEndAfterCancelClosesNothing()
{
    ProgressForm form("Loading");
    QSignalSpy finished(&form, &QDialog::finished);
    TestWorker worker(&form, [](ProgressForm *f) {
        for (int i = 0; i < 100000 && !f->failed(); ++i)
            QThread::msleep(1);
    });
    form.watchWorker(&worker);
    QTimer::singleShot(0, &form, [&form] {
        QTest::mouseClick(form.findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
    });
    worker.start();
    // The click cancels, so exec() returns 0 while the worker may still be polling.
    QCOMPARE(form.exec(), 0);
    QVERIFY(worker.wait(30000));
    // Delivers what the thread's end queued after exec() returned; the form is already closed, so
    // finished must stay at one.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(finished.count(), 1);
    QVERIFY(form.failed());
}

void TestProgressForm::reportAfterCancelIsDropped_data()
{
    QTest::addColumn<bool>("success");
    QTest::newRow("success after cancel") << true;
    QTest::newRow("error after cancel") << false;
}

void TestProgressForm::reportAfterCancelIsDropped()
{
    QFETCH(bool, success);
    ProgressForm form("Loading");
    MessageBoxSink sink;
    QTimer::singleShot(0, &form, [&form] {
        QTest::mouseClick(form.findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
    });
    // No worker here: the cancel closes the form first, and the reports are posted afterwards from
    // the GUI thread.
    QCOMPARE(form.exec(), 0);
    QVERIFY(form.failed());

    // The worker's final report was already queued when the user cancelled.
    if (success)
        form.postSucceed("Done.");
    else
        form.postError("Failed.");
    // Lets the queued report run; it must neither clear failed() nor open a box.
    QCoreApplication::processEvents();
    QVERIFY2(form.failed(), "the cancel flag stays set");
    QVERIFY2(sink.boxes.isEmpty(), "no box after the form closed");
}

void TestProgressForm::keysAndCloseRequest_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("cancel"); // the Cancel button: "offered", "hidden" or "disabled"
    QTest::addColumn<bool>("closes");
    // Enter and Return press the Cancel button, so they close like Esc; Esc does nothing when
    // Cancel is hidden or disabled, and a close request never closes the form.
    QTest::newRow("Enter presses Cancel") << "return" << "offered" << true;
    QTest::newRow("keypad Enter presses Cancel") << "enter" << "offered" << true;
    QTest::newRow("Esc cancels") << "escape" << "offered" << true;
    QTest::newRow("Esc without Cancel leaves it open") << "escape" << "hidden" << false;
    QTest::newRow("Esc with Cancel disabled leaves it open") << "escape" << "disabled" << false;
    QTest::newRow("close request leaves it open") << "close" << "offered" << false;
    QTest::newRow("close request without Cancel leaves it open") << "close" << "hidden" << false;
}

void TestProgressForm::keysAndCloseRequest()
{
    QFETCH(QString, action);
    QFETCH(QString, cancel);
    QFETCH(bool, closes);

    ProgressForm form("Working");
    // Hidden means both disabled and not shown; disabled leaves the button visible.
    if (cancel == "hidden") {
        form.setCancelEnabled(false);
        form.setCancelShown(false);
    } else if (cancel == "disabled") {
        form.setCancelEnabled(false);
    }
    QSignalSpy cancelled(&form, &ProgressForm::userCacel);
    QSignalSpy finished(&form, &QDialog::finished);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Key clicks go to the exposed window; close() returns false when the form refuses the close
    // request.
    if (action == "return")
        QTest::keyClick(&form, Qt::Key_Return);
    else if (action == "enter")
        QTest::keyClick(&form, Qt::Key_Enter);
    else if (action == "escape")
        QTest::keyClick(&form, Qt::Key_Escape);
    else
        QVERIFY(!form.close());

    // All four checks hinge on closes: a closing action hides the form, emits userCacel and
    // finished once each and sets failed().
    QCOMPARE(form.isVisible(), !closes);
    QCOMPARE(cancelled.count(), closes ? 1 : 0);
    QCOMPARE(finished.count(), closes ? 1 : 0);
    QCOMPARE(form.failed(), closes);
}

// Esc stops a running worker as the Cancel button does: the form closes at
// once, rejected, and the worker sees the flag.
void TestProgressForm::escapeStopsTheWorker()
{
    ProgressForm form("Reading");
    QSignalSpy cancelled(&form, &ProgressForm::userCacel);
    std::atomic<bool> sawCancel{false};
    TestWorker worker(&form, [&sawCancel](ProgressForm *f) {
        for (int i = 0; i < 100000 && !f->failed(); ++i)
            QThread::msleep(1);
        sawCancel = f->failed();
    });
    form.watchWorker(&worker);
    MessageBoxSink sink;
    // The Esc is sent from a zero-delay timer so it arrives inside exec()'s loop, after the dialog
    // is shown and the worker started.
    QTimer::singleShot(0, &form, [&form] { QTest::keyClick(&form, Qt::Key_Escape); });
    worker.start();
    const int result = form.exec();
    QVERIFY(worker.wait(120000));
    QCOMPARE(result, 0);
    QVERIFY(form.failed());
    QVERIFY(sawCancel);
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(sink.boxes.isEmpty());
}

// QTEST_MAIN builds a QApplication, which these widget tests need.
QTEST_MAIN(TestProgressForm)
#include "tst_progressform.moc"
