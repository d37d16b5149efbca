/*
 * Runs one queue of std::function calls on a dedicated thread per bundle, and destroys whole
 * bundles on one process-wide thread. post and stop share one mutex with the worker loop. The
 * atomic m_queued copy of the queue size lets the loop spin briefly without the lock before it
 * sleeps on the condition variable. wait_idle on either class waits on the same condition variable
 * that each finished call or destroyed bundle notifies.
 */
#include "ui/mngr/mngr_worker.h"

#include "ui/mngr/mngr.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <exception>
#include <pthread.h>

// The thread starts in the member initializer, so m_thread must stay declared after the mutex,
// queue and flags it reads.
mngr_worker_t::mngr_worker_t() : m_thread([this] { _run(); }) {}

mngr_worker_t::~mngr_worker_t() { stop(); }

bool mngr_worker_t::post(task_t task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return false;
        m_queue.push_back(std::move(task));
        // This release store pairs with the worker's acquire load in its spin, which runs without
        // the lock.
        m_queued.store(m_queue.size(), std::memory_order_release);
    }
    m_cv.notify_all();
    return true;
}

void mngr_worker_t::stop()
{
    std::deque<task_t> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        dropped.swap(m_queue);
        m_queued.store(0, std::memory_order_release);
    }
    m_cv.notify_all();
    // A task that destroys its own bundle reaches stop on the worker thread itself; joining itself
    // would throw, so the join is skipped there.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    // Captured state (window guards, buffers) goes here, outside the lock.
    dropped.clear();
}

std::size_t mngr_worker_t::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size() + (m_running_task ? 1 : 0);
}

void mngr_worker_t::wait_idle() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return (m_queue.empty() && !m_running_task) || m_stop; });
}

void mngr_worker_t::_run()
{
    pthread_setname_np(pthread_self(), "panel");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_queue.empty() && !m_stop) {
            // Calls come in bursts (a "Set" is three, a console user types
            // on): a short look before sleeping saves the next one a wake-up.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            while (m_queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            lock.lock();
        }
        m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            break;
        task_t task = std::move(m_queue.front());
        m_queue.pop_front();
        m_queued.store(m_queue.size(), std::memory_order_release);
        m_running_task = true;
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "panel worker: call failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "panel worker: call failed\n");
        }
        // Captures are destroyed before relocking, so a capture whose destructor posts to or
        // queries this worker does not deadlock on the non-recursive mutex.
        task = nullptr;
        lock.lock();
        m_running_task = false;
        m_cv.notify_all();
    }
    // Wakes wait_idle callers, whose predicate also accepts m_stop.
    m_running_task = false;
    m_cv.notify_all();
}

mngr_reaper_t& mngr_reaper_t::instance()
{
    static mngr_reaper_t reaper;
    return reaper;
}

mngr_reaper_t::~mngr_reaper_t()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void mngr_reaper_t::dispose(std::unique_ptr<mngr_t> mngr)
{
    if (!mngr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(mngr));
        // The reaper thread starts lazily on the first dispose, under the lock, so two callers
        // cannot both start it.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { _run(); });
    }
    m_cv.notify_all();
}

bool mngr_reaper_t::wait_idle(unsigned timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [this] { return m_queue.empty() && m_busy == 0; });
}

void mngr_reaper_t::_run()
{
    pthread_setname_np(pthread_self(), "reaper");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Bundles still queued at stop are destroyed too: their threads must
        // not outlive the process's static objects.
        m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        // The wait also returns on stop, so the queue check alone decides whether to exit.
        if (m_queue.empty())
            break;
        std::unique_ptr<mngr_t> next = std::move(m_queue.front());
        m_queue.pop_front();
        // m_busy covers the gap between pop and destruction, so wait_idle cannot report idle while
        // a bundle is still being torn down.
        ++m_busy;
        lock.unlock();
        next.reset();
        lock.lock();
        --m_busy;
        m_cv.notify_all();
    }
}
