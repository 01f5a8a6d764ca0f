/*
 * Tests JobThread, which runs posted jobs one at a time on its own thread: jobs run in the order
 * posted, a job that throws stops the jobs queued after it and its exception comes back once from
 * the next post() or wait(), and destroying the object lets the running job end while dropping
 * those still waiting.
 */
#include "jobthread.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

class TestJobThread : public QObject
{
    Q_OBJECT

private slots:
    void runsJobsInOrder();
    void failureStopsTheLine();
    void endsWithJobsWaiting();
};

void TestJobThread::runsJobsInOrder()
{
    std::vector<int> done;
    std::atomic<bool> inOwnThread{true};
    JobThread thread(2);
    for (int i = 0; i < 500; ++i) {
        // done is a plain vector touched only by the job thread; it is read after wait() returns.
        thread.post([&, i] {
            inOwnThread = inOwnThread && thread.isOwnThread();
            done.push_back(i);
        });
    }
    QVERIFY(!thread.isOwnThread());
    thread.wait();
    QVERIFY(inOwnThread);
    QCOMPARE(int(done.size()), 500);
    for (int i = 0; i < 500; ++i)
        QCOMPARE(done[size_t(i)], i);
}

void TestJobThread::failureStopsTheLine()
{
    std::atomic<int> ran{0};
    JobThread thread(8);
    // The failing job holds the line until the jobs after it wait.
    std::atomic<bool> release{false};
    thread.post([&] {
        // Spins until all five jobs are posted, so they are already queued behind it when it
        // throws.
        while (!release)
            std::this_thread::yield();
        ++ran;
        throw std::runtime_error("disk full");
    });
    for (int i = 0; i < 5; ++i)
        thread.post([&ran] { ++ran; });
    release = true;
    // Waits without raising the stored failure, which the next post() still throws.
    thread.waitQuietly();
    QCOMPARE(ran.load(), 1);
    // Thrown once, by the next post() or wait(); the line then runs again.
    QVERIFY_EXCEPTION_THROWN(thread.post([&ran] { ++ran; }), std::runtime_error);
    // The job given to the post that threw never ran, and wait() has no failure left to throw.
    thread.wait();
    QCOMPARE(ran.load(), 1);
    thread.post([&ran] { ++ran; });
    thread.wait();
    QCOMPARE(ran.load(), 2);
}

void TestJobThread::endsWithJobsWaiting()
{
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    {
        JobThread thread(4);
        thread.post([&] {
            started = true;
            // Sleeps so the job is still running when the scope ends and the destructor begins.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++ran;
        });
        for (int i = 0; i < 3; ++i)
            thread.post([&ran] { ++ran; });
        // Waits until the first job has started, so the destructor meets one running job and three
        // waiting.
        while (!started)
            std::this_thread::yield();
    }
    // The running job ended; those waiting were dropped.
    QCOMPARE(ran.load(), 1);
}

QTEST_GUILESS_MAIN(TestJobThread)
#include "tst_jobthread.moc"
