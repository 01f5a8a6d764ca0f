/*
 * One worker thread drains a bounded queue, with a single mutex and condition variable shared by
 * everyone who waits: posters for room, wait() for an empty queue with nothing running, and the
 * worker for a job or the stop. A job's failure is stored and the queue cleared under the lock,
 * which also wakes posters blocked for room; throwFailure then hands the failure to one caller
 * only.
 */
#include "jobthread.h"

#include <utility>

// A limit of 0 or less becomes 1, so a queue always has room for at least one job.
JobThread::JobThread(int maxWaiting) : m_maxWaiting(size_t(maxWaiting > 0 ? maxWaiting : 1))
{
    // Started last: run() reads the members set above.
    m_thread = std::thread([this] { run(); });
}

JobThread::~JobThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Waiting jobs are dropped; a running job finishes, since run() looks at m_stopping only
        // between jobs, and join waits for it.
        m_jobs.clear();
    }
    m_changed.notify_all();
    m_thread.join();
}

void JobThread::post(std::function<void()> job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A stored failure also frees a poster waiting for room, which then throws instead of queuing.
    m_changed.wait(lock, [this] { return m_jobs.size() < m_maxWaiting || m_failure; });
    throwFailure();
    m_jobs.push_back(std::move(job));
    lock.unlock();
    m_changed.notify_all();
}

void JobThread::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_running; });
    throwFailure();
}

void JobThread::waitQuietly()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_running; });
}

// Called with m_mutex held.
void JobThread::throwFailure()
{
    if (!m_failure)
        return;
    std::exception_ptr failure;
    // Emptied before throwing, so the next call finds no failure.
    std::swap(failure, m_failure);
    std::rethrow_exception(failure);
}

void JobThread::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Set before the lock is let go, so wait() never sees an empty queue and no job running
        // between the pop and the job.
        m_running = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        // The job's captures go before the giver hears that it ended.
        job = nullptr;
        lock.lock();
        m_running = false;
        if (failure) {
            m_failure = failure;
            // The jobs given after the failing one are dropped unrun.
            m_jobs.clear();
        }
        m_changed.notify_all();
    }
}
