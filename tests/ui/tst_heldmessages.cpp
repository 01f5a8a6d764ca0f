/*
 * Tests the held-messages rules: which sources give their live messages back to stay within a
 * bound, what that bound costs in bytes, `WorkerBox::run` running work behind a modal progress
 * form with an optional Cancel, and a message read that a flag stops and a later read resumes. The
 * table-driven tests fill rows in their `_data` slots and read them back with `QFETCH`. In
 * `workerBox` a GUI-thread timer inspects the form and may press Cancel, then releases a semaphore
 * the work waits on, so the work never finishes before the form is seen.
 */
#include "heldmessages.h"
#include "ios6messagedb.h"
#include "recoveryfixture.h"
#include "workerbox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

using HeldMessages::Source;

// Lets `QVector<Source>` serve as a `QTest` column type in `giveBackRule_data`.
Q_DECLARE_METATYPE(QVector<Source>)

// The rule that decides which sources give their live messages back, the
// cancellable read, and the one helper that runs work behind a progress form.
class TestHeldMessages : public QObject
{
    Q_OBJECT

private slots:
    void giveBackRule_data();
    void giveBackRule();
    void keptBoundInBytes();
    void workerBox_data();
    void workerBox();
    void cancelledReadStopsAndGoesOnLater();
};

namespace {

// All other `Source` fields keep their defaults; `spared` marks the shown source, which counts
// toward the bound but is never given.
Source source(qint64 live, quint64 lastUse, bool spared = false)
{
    Source s;
    s.liveMessages = live;
    s.lastUse = lastUse;
    s.spared = spared;
    return s;
}

} // namespace

// The `given` column lists indices into `sources`. For example, in "used longest ago first" 300
// are live against a bound of 150. Index 1 (use 1) goes first, leaving 200, then index 2 (use 2),
// leaving 100, so the result is {1, 2}.
void TestHeldMessages::giveBackRule_data()
{
    QTest::addColumn<QVector<Source>>("sources");
    QTest::addColumn<qint64>("kept");
    QTest::addColumn<QList<int>>("given");

    QTest::newRow("all within the bound") << QVector<Source>{source(100, 1), source(100, 2)} << qint64(200)
                                          << QList<int>{};
    QTest::newRow("used longest ago first, until within")
        << QVector<Source>{source(100, 3), source(100, 1), source(100, 2)} << qint64(150) << QList<int>{1, 2};
    QTest::newRow("the shown one counts, and is never given")
        << QVector<Source>{source(300, 9, true), source(100, 1)} << qint64(300) << QList<int>{1};
    // 700 are live against a bound of 400. Giving indices 0 and 2 leaves 500, still over the
    // bound, but only the spared source remains.
    QTest::newRow("spared alone past the bound: the rest all go")
        << QVector<Source>{source(100, 1), source(500, 2, true), source(100, 3)} << qint64(400)
        << QList<int>{0, 2};
    QTest::newRow("equal use in list order")
        << QVector<Source>{source(100, 5), source(100, 5), source(100, 5)} << qint64(150) << QList<int>{0, 1};
    QTest::newRow("nothing held is never given")
        << QVector<Source>{source(0, 1), source(200, 2), source(100, 3, true)} << qint64(100) << QList<int>{1};
    QTest::newRow("a bound of 0 keeps only the spared")
        << QVector<Source>{source(10, 1), source(10, 2, true), source(10, 3)} << qint64(0) << QList<int>{0, 2};
}

void TestHeldMessages::giveBackRule()
{
    QFETCH(QVector<Source>, sources);
    QFETCH(qint64, kept);
    QFETCH(QList<int>, given);
    // `QList` equality also checks order, so the returned indices must come in exactly this order.
    QCOMPARE(HeldMessages::sourcesToGiveBack(sources, kept), given);
}

// Three phones of 300,000 messages stay held; the bound is what they cost.
void TestHeldMessages::keptBoundInBytes()
{
    // The bound must hold at least three sources of 300,000 live messages each, 900,000 in all.
    QVERIFY(HeldMessages::keptLiveMessages >= 3 * 300000);
    QCOMPARE(qint64(HeldMessages::keptLiveMessages) * HeldMessages::heldMessageBytes,
             HeldMessages::keptLiveMessageBytes);
}

void TestHeldMessages::workerBox_data()
{
    QTest::addColumn<bool>("cancellable");
    QTest::addColumn<bool>("pressCancel");
    QTest::addColumn<QString>("failure"); // "throw" throws it
    QTest::addColumn<int>("outcome");

    QTest::newRow("done") << true << false << QString() << int(WorkerBox::Outcome::Done);
    QTest::newRow("cancel stops the work") << true << true << QString() << int(WorkerBox::Outcome::Cancelled);
    QTest::newRow("no cancel offered: the press is not taken")
        << false << true << QString() << int(WorkerBox::Outcome::Done);
    QTest::newRow("failure told") << true << false << QString("no such table") << int(WorkerBox::Outcome::Failed);
    QTest::newRow("exception told") << false << false << QString("throw") << int(WorkerBox::Outcome::Failed);
}

void TestHeldMessages::workerBox()
{
    QFETCH(bool, cancellable);
    QFETCH(bool, pressCancel);
    QFETCH(QString, failure);
    QFETCH(int, outcome);

    // The work waits for the form to be seen (and Cancel pressed), then
    // runs until the flag is set or for good measure a bounded while.
    QSemaphore formSeen;
    // The poll lambda writes these on the GUI thread; they are compared only after `run` returns.
    QString status;
    bool cancelEnabled = false;
    bool cancelShown = false;
    QTimer poll;
    // Fires only while `run` keeps this thread's event loop turning, which it must do while the
    // form is up.
    connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->inherits("ProgressForm") || !modal->isVisible())
            return;
        // Stops polling so the form is read and Cancel is clicked only once.
        poll.stop();
        status = modal->findChild<QLabel *>("lbStatus")->text();
        auto *cancel = modal->findChild<QPushButton *>("btnCancel");
        cancelEnabled = cancel->isEnabled();
        // `isVisibleTo` tells a hidden Cancel apart from a disabled one.
        cancelShown = cancel->isVisibleTo(modal);
        if (pressCancel)
            QTest::mouseClick(cancel, Qt::LeftButton);
        // The work is released only after the form was read, so it cannot end first.
        formSeen.release();
    });
    poll.start(5);
    bool sawFlag = false;
    // Every expected error is either empty or the thrown text, so `run` must overwrite this value
    // even when the work succeeds.
    QString error = "not set";
    const WorkerBox::Outcome result = WorkerBox::run(
        nullptr, "Working...", cancellable,
        [&](const std::atomic<bool> &cancelled) {
            if (!formSeen.tryAcquire(1, 60000))
                return QString("the form never showed");
            // A bound on a hang, not a timing check.
            for (int i = 0; i < 6000 && pressCancel && cancellable && !cancelled; ++i)
                QThread::msleep(10);
            sawFlag = cancelled;
            if (failure == "throw")
                throw std::runtime_error("Work::run, what: found X, expected Y.");
            // A non-empty return must yield `Failed`; an empty one yields `Done`, or `Cancelled`
            // when the flag was raised.
            return failure;
        },
        &error);
    QCOMPARE(int(result), outcome);
    QCOMPARE(status, QString("Working..."));
    QCOMPARE(cancelEnabled, cancellable);
    // Work that cannot stop shows no Cancel at all, not a greyed one.
    QCOMPARE(cancelShown, cancellable);
    QCOMPARE(sawFlag, cancellable && pressCancel);
    QCOMPARE(error, failure == "throw" ? QString("Work::run, what: found X, expected Y.") : failure);
}

// Stopped by the flag, a read ends within a few rows and keeps them; a read
// afterwards goes on from them and gives the same records as a read of a
// fresh container.
void TestHeldMessages::cancelledReadStopsAndGoesOnLater()
{
    QTemporaryDir dir;
    RecoveryFixture::Options options;
    options.messages = 300;
    options.chats = 6;
    RecoveryFixture::generate(RecoveryFixture::dbPath(dir.path()), options);
    // The fixture holds 300 messages in 6 chats.
    IOS6MessageDb database(QDir(dir.path()), QString(), false);

    // One line per message: its rowid, chat guid, handle id and `logicHash`, with "-" where the
    // chat or handle is missing.
    auto described = [](const MsgData &data) {
        QStringList rows;
        for (const _MsgMessage *m : data.messageList())
            rows << QStringLiteral("%1 %2 %3 %4").arg(QString::number(m->rowid), m->chat ? m->chat->guid : "-",
                                                       m->handle ? m->handle->id : "-", m->logicHash());
        return rows;
    };
    MsgDataPtr fresh;
    std::atomic<bool> go{false};
    // An empty chat list with the flag down reads the whole database.
    HeldMessages::readMessages(database, fresh, {}, go);
    QCOMPARE(fresh->liveMessageCount(), options.messages);

    MsgDataPtr data;
    std::atomic<bool> stop{true};
    // The flag is up before the read starts, so it throws early. Fewer than 30 rows (300 / 10) may
    // be kept.
    QVERIFY_EXCEPTION_THROWN(HeldMessages::readMessages(database, data, {}, stop), std::runtime_error);
    QVERIFY2(data->liveMessageCount() < options.messages / 10, qPrintable(QString::number(data->liveMessageCount())));
    // One conversation, then the rest.
    const qint64 firstChat = fresh->chatList().first()->rowid;
    // Reads only the first chat's rows, so the count lands strictly between 0 and 300.
    HeldMessages::readMessages(database, data, {firstChat}, go);
    QVERIFY(data->liveMessageCount() > 0);
    QVERIFY(data->liveMessageCount() < options.messages);
    HeldMessages::readMessages(database, data, {}, go);
    // Matching the fresh read shows that resuming neither duplicates nor drops any row read
    // before.
    QCOMPARE(described(*data), described(*fresh));
}

QTEST_MAIN(TestHeldMessages)
#include "tst_heldmessages.moc"
