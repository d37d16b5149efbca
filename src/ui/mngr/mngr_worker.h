#ifndef UI_MNGR_MNGR_WORKER_H
#define UI_MNGR_MNGR_WORKER_H

// The instrument's own worker: runs the calls that windows hand over for one
// bundle (driver operations, remote reads, connect and disconnect) one after
// another in submission order, so a window never waits for the instrument.
// One per bundle; a stalled instrument delays only its own calls.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class mngr_t;

class mngr_worker_t {
public:
    using task_t = std::function<void()>;

    mngr_worker_t();
    // Stops: the call running ends as it would, queued ones are dropped.
    ~mngr_worker_t();
    mngr_worker_t(const mngr_worker_t&) = delete;
    mngr_worker_t& operator=(const mngr_worker_t&) = delete;

    // False once stopped: the task is dropped.
    bool post(task_t task);
    // Drops what is queued, waits for the call running, ends the thread.
    // Called by the bundle before anything the tasks use goes away.
    void stop();

    // Calls queued or running.
    std::size_t pending() const;
    // Blocks until every call posted so far has run (tests and shutdown).
    void wait_idle() const;

private:
    void _run();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::deque<task_t> m_queue;
    std::atomic<std::size_t> m_queued{0};  // m_queue's size, read without the lock
    bool m_running_task = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Destroys bundles off the GUI thread: a closing tab or a recall must not wait
// while a stalled instrument's threads wind down.  Process-wide, one thread,
// started on first use.
class mngr_reaper_t {
public:
    static mngr_reaper_t& instance();
    ~mngr_reaper_t();

    void dispose(std::unique_ptr<mngr_t> mngr);
    // Waits until every bundle handed over so far is destroyed, at most
    // `timeout_ms`; true when none is left.
    bool wait_idle(unsigned timeout_ms);

private:
    mngr_reaper_t() = default;
    void _run();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::unique_ptr<mngr_t>> m_queue;
    std::size_t m_busy = 0;
    bool m_stop = false;
    std::thread m_thread;
};

#endif
