/*
 * Drives the application's modal message boxes from inside the test. whenBoxShows starts a 5 ms
 * polling timer before the blocking show call. Once a visible QMessageBox is the active modal
 * widget, the timer's callback inspects the box and closes it, so the call returns and its result
 * can be compared. The sink test checks that boxes are recorded rather than shown. The WinMovable
 * test sends synthetic mouse events to a frameless window, then compares the window's position and
 * the events that reach a filter run after WinMovable's.
 */
#include "messagebox.h"
#include "winmovable.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void styleSheet();
    void boxLooksAndButtons_data();
    void boxLooksAndButtons();
    void askYesNo_data();
    void askYesNo();
    void sinkRecordsInsteadOfShowing();
    void winMovable_data();
    void winMovable();
};

// Counts the press, move and release events it sees and never consumes one, since it returns
// false. Comparing count with the number of events sent therefore shows whether a filter run
// before it swallowed any.
class MouseEventCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove
            || event->type() == QEvent::MouseButtonRelease)
            ++count;
        return false;
    }
};

// Runs `act` on the first message box that becomes the active modal window.
static void whenBoxShows(const std::function<void(QMessageBox *)> &act)
{
    // The timer has to be started before the blocking call that opens the box. It has no parent
    // and is freed with deleteLater once it fires on a shown box.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // On early ticks the active modal widget can be absent or not yet visible. Polling again
        // until it is shown keeps act from working on a box that cannot take input yet.
        if (!box || !box->isVisible())
            return;
        // Stopping before act runs means a later tick cannot run act a second time on the same
        // box.
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start(5);
}

void TestMessageBox::styleSheet()
{
    const QString sheet = appStyleSheet();
    // The sheet must carry rules for the progress form and for message boxes, plus the accent
    // colour. On failure the first 200 characters are printed.
    QVERIFY2(sheet.contains("#ProgressForm") && sheet.contains("QMessageBox") && sheet.contains("#2999FF"),
             qPrintable(sheet.left(200)));
    QVERIFY(!sheet.contains(QChar(0)));
    // Two calls must give equal text, so the sheet does not change between calls.
    QCOMPARE(appStyleSheet(), sheet);
}

void TestMessageBox::boxLooksAndButtons_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("expected");

    // Each row gives the buttons asked for and the ones the box must show. Only Yes, No, Ok and
    // Cancel are kept and Save is dropped. When none of these four is left, the box must show Ok
    // alone.
    QTest::newRow("all four") << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel)
                              << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    QTest::newRow("ok only") << int(QMessageBox::Ok) << int(QMessageBox::Ok);
    QTest::newRow("unknown flags are ignored") << int(QMessageBox::Save | QMessageBox::No)
                                               << int(QMessageBox::No);
    QTest::newRow("no known flag: the default button") << int(QMessageBox::Save) << int(QMessageBox::Ok);
}

void TestMessageBox::boxLooksAndButtons()
{
    QFETCH(int, flags);
    QFETCH(int, expected);

    // Holds an HTML line break and a link, so the check on shownText proves the text is passed to
    // the box unchanged.
    const QString text = "first<br/>second <a href=\"https://x.test/\">link</a>";
    int shownButtons = -1;
    QString title, shownText, sheet;
    int icon = -1;
    bool frameless = false;
    int pressed = -1;
    whenBoxShows([&](QMessageBox *box) {
        shownButtons = int(box->standardButtons());
        title = box->windowTitle();
        shownText = box->text();
        sheet = box->styleSheet();
        icon = box->icon();
        frameless = box->windowFlags() & Qt::FramelessWindowHint;
        // The last button in the order Yes, No, Ok, Cancel closes the box.
        QAbstractButton *last = nullptr;
        for (int b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok, QMessageBox::Cancel}) {
            if (QAbstractButton *button = box->button(QMessageBox::StandardButton(b)))
                last = button;
        }
        // The clicked button's standard value is what showMessageBox must return, as the check
        // against result below requires.
        pressed = box->standardButton(last);
        last->click();
    });
    // Blocks in the box's own event loop until the timer's callback clicks a button.
    const int result = showMessageBox(QMessageBox::Warning, text, QMessageBox::StandardButtons(flags));

    QCOMPARE(shownButtons, expected);
    QCOMPARE(result, pressed);
    QCOMPARE(title, QString("Corvelstane Chat Rescue"));
    QCOMPARE(shownText, text);
    QCOMPARE(icon, int(QMessageBox::Warning));
    QVERIFY(frameless);
    QCOMPARE(sheet, appStyleSheet());
}

void TestMessageBox::askYesNo_data()
{
    QTest::addColumn<QString>("closeWith"); // a button's role, or "esc"
    QTest::addColumn<bool>("expected");
    QTest::newRow("yes") << "yes" << true;
    QTest::newRow("no") << "no" << false;
    QTest::newRow("escape") << "esc" << false;
}

void TestMessageBox::askYesNo()
{
    QFETCH(QString, closeWith);
    QFETCH(bool, expected);

    int icon = -1;
    whenBoxShows([&](QMessageBox *box) {
        icon = box->icon();
        // The row's closeWith picks Yes, No or an Escape key press. Escape must give false, the
        // same as No.
        if (closeWith == "yes")
            box->button(QMessageBox::Yes)->click();
        else if (closeWith == "no")
            box->button(QMessageBox::No)->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    });
    QCOMPARE(::askYesNo("Go on?"), expected);
    QCOMPARE(icon, int(QMessageBox::Question));
}

void TestMessageBox::sinkRecordsInsteadOfShowing()
{
    // With the sink in scope, the four calls below are recorded in sink.boxes and nothing is
    // shown, as the last check on the active modal widget confirms. Without an answer function,
    // askYesNo returns true.
    MessageBoxSink sink;
    showInfoMsg("info");
    showWarningMsg("warn");
    QVERIFY(::askYesNo("default answer"));
    // From here on every recorded box is answered No, so askYesNo returns false.
    sink.answer = [](const MessageBoxSink::Box &) { return int(QMessageBox::No); };
    QVERIFY(!::askYesNo("answered No"));

    // Indexes 2 and 3 are the two questions. Only the last one's buttons are checked, and they
    // must be Yes plus No.
    QCOMPARE(sink.boxes.size(), 4);
    QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Information));
    QCOMPARE(sink.boxes[0].buttons, int(QMessageBox::Ok));
    QCOMPARE(sink.boxes[1].icon, int(QMessageBox::Warning));
    QCOMPARE(sink.boxes[1].text, QString("warn"));
    QCOMPARE(sink.boxes[3].buttons, int(QMessageBox::Yes | QMessageBox::No));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestMessageBox::winMovable_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<bool>("releaseFirst");
    QTest::addColumn<QPoint>("moveTo");
    QTest::addColumn<QPoint>("expectedShift");

    // The expected shift is moveTo minus press: (15,18) - (10,10) gives (5,8), and (10,35) -
    // (40,30) gives (-30,5).
    QTest::newRow("left drag follows the mouse") << int(Qt::LeftButton) << QPoint(10, 10) << false
                                                 << QPoint(15, 18) << QPoint(5, 8);
    QTest::newRow("drag backwards") << int(Qt::LeftButton) << QPoint(40, 30) << false << QPoint(10, 35)
                                    << QPoint(-30, 5);
    // The test expects a press at (0,0) to start no drag, while a press at (0,10) on the same left
    // edge still drags by (5,5).
    QTest::newRow("press at the top-left pixel is no press") << int(Qt::LeftButton) << QPoint(0, 0) << false
                                                             << QPoint(5, 5) << QPoint(0, 0);
    QTest::newRow("press on the left edge still drags") << int(Qt::LeftButton) << QPoint(0, 10) << false
                                                        << QPoint(5, 15) << QPoint(5, 5);
    QTest::newRow("right button does not drag") << int(Qt::RightButton) << QPoint(10, 10) << false
                                                << QPoint(20, 20) << QPoint(0, 0);
    QTest::newRow("no drag after the release") << int(Qt::LeftButton) << QPoint(10, 10) << true
                                               << QPoint(20, 20) << QPoint(0, 0);
}

void TestMessageBox::winMovable()
{
    QFETCH(int, button);
    QFETCH(QPoint, press);
    QFETCH(bool, releaseFirst);
    QFETCH(QPoint, moveTo);
    QFETCH(QPoint, expectedShift);

    // Frameless and placed at (100,100), so its position after the move can be compared with start
    // plus the shift.
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.resize(200, 100);
    const QPoint start(100, 100);
    window.move(start);
    // Filters run last-installed first: this one sees only what WinMovable passes on.
    MouseEventCounter counter;
    window.installEventFilter(&counter);
    WinMovable movable(&window);

    // Each event carries a local position and the matching global one, and goes straight to the
    // window through its filters.
    auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButton which, Qt::MouseButtons held) {
        QMouseEvent event(type, pos, window.mapToGlobal(pos), which, held, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    };
    const auto b = Qt::MouseButton(button);
    // The press holds its own button. The release, when the row asks for one, holds no buttons.
    send(QEvent::MouseButtonPress, press, b, b);
    if (releaseFirst)
        send(QEvent::MouseButtonRelease, press, b, Qt::NoButton);
    // The button stays in the move's state even after the release, so that the
    // move reaches the filter (Qt drops buttonless moves without tracking).
    send(QEvent::MouseMove, moveTo, Qt::NoButton, b);
    QCOMPARE(window.pos(), start + expectedShift);
    // The counter must see every event sent, two or three, so WinMovable passes all of them on.
    QCOMPARE(counter.count, releaseFirst ? 3 : 2);
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
