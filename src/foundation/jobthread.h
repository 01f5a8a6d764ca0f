#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Runs jobs one after another, in the order given, in a thread of its own,
// so that the giver goes on with its own work meanwhile. A job that throws
// stops the line: the jobs given after it are dropped unrun, and the giver's
// next post() or wait() throws its failure (once). At most maxWaiting jobs
// wait; post() blocks while that many do. The destructor lets the running
// job end and drops those that wait.
class JobThread
{
public:
    explicit JobThread(int maxWaiting = 2);
    ~JobThread();
    JobThread(const JobThread &) = delete;
    JobThread &operator=(const JobThread &) = delete;

    void post(std::function<void()> job);
    // Returns once every job given has run or been dropped.
    void wait();
    // The same, keeping a failure for the next post() or wait().
    void waitQuietly();
    // Whether the caller runs in this object's thread: a job's own calls.
    bool isOwnThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run();
    void throwFailure();

    const size_t m_maxWaiting;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
    bool m_stopping = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};
