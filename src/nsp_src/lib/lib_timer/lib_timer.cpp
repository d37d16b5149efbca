/*
 * Runs one detached thread that wakes every tick_ms, measures the steady-clock time actually
 * elapsed, and, under the mutex, advances each enabled timer and copies the due callbacks into a
 * list. It then calls them outside the mutex, one at a time, checking each again first so that a
 * removal or disable made by an earlier callback takes effect. m_running_id together with
 * m_idle_cond lets remove_timer, called from another thread, wait until that timer's callback has
 * returned.
 */
#include "nsp_src/lib/lib_timer/lib_timer.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "nsp_src/lib/nsp_assert.h"

lib_timer_t& lib_timer_t::instance()
{
    // Never destroyed: the detached timer thread may still run at exit.
    static lib_timer_t* timer = new lib_timer_t();
    return *timer;
}

lib_timer_t::lib_timer_t()
{
    // m_thread_id is stored under the mutex because remove_timer reads it under the same lock.
    std::thread th(&lib_timer_t::_run, this);
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_thread_id = th.get_id();
    }
    th.detach();
}

std::uint32_t lib_timer_t::add_timer(std::function<void(int)> cb, std::uint32_t period_ms, std::uint32_t count,
                                     bool enabled)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    entry_t e;
    // Ids start at 0 and increase by one for each timer added.
    e.id = m_next_id++;
    e.enabled = enabled;
    e.period_ms = period_ms;
    e.elapsed_ms = 0;
    e.count = count;
    e.remaining = count;
    e.callback = std::move(cb);
    m_timers.push_back(std::move(e));
    return m_timers.back().id;
}

lib_timer_t::entry_t* lib_timer_t::_find(std::uint32_t id)
{
    auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const entry_t& e) { return e.id == id; });
    // The pointer aims into m_timers. It stays valid only while the mutex is held and the vector
    // is not changed.
    return it == m_timers.end() ? nullptr : &*it;
}

void lib_timer_t::set_enabled(std::uint32_t id, bool enabled)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    entry_t* e = _find(id);
    NSP_ASSERT(e != nullptr);
    // Only a real disabled-to-enabled change resets the elapsed time; enabling an already enabled
    // timer keeps its progress.
    if (enabled && !e->enabled) {
        e->elapsed_ms = 0;
    }
    e->enabled = enabled;
}

void lib_timer_t::restart(std::uint32_t id, std::uint32_t period_ms, bool enabled)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    entry_t* e = _find(id);
    NSP_ASSERT(e != nullptr);
    if (period_ms != infinite) {
        e->period_ms = period_ms;
    }
    e->enabled = enabled;
    e->elapsed_ms = 0;
    e->remaining = e->count;
}

bool lib_timer_t::is_enabled(std::uint32_t id)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    entry_t* e = _find(id);
    NSP_ASSERT(e != nullptr);
    return e->enabled;
}

void lib_timer_t::remove_timer(std::uint32_t id)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const entry_t& e) { return e.id == id; });
    if (it != m_timers.end()) {
        m_timers.erase(it);
    }
    // On the timer thread itself this wait would never end, because only that thread clears
    // m_running_id after the callback returns. wait releases the mutex while it sleeps.
    if (std::this_thread::get_id() != m_thread_id) {
        m_idle_cond.wait(lk, [this, id] { return m_running_id != id; });
    }
}

void lib_timer_t::_tick(std::int64_t elapsed_ms, due_list_t& due)
{
    if (elapsed_ms < 0) {
        return;
    }
    // The step is clamped to 32 bits, and elapsed_ms saturates at the maximum instead of wrapping
    // back to a small value.
    const auto step = static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed_ms, 0xFFFFFFFF));
    for (entry_t& e : m_timers) {
        if (e.remaining == 0 || !e.enabled) {
            continue;
        }
        e.elapsed_ms = e.elapsed_ms > 0xFFFFFFFFu - step ? 0xFFFFFFFFu : e.elapsed_ms + step;
        // With period 25, a timer fires on the third tick (10, 20, then 30). Elapsed is reset to
        // 0, so the 5 ms overshoot is dropped. A period of 0 fires on every tick.
        if (e.elapsed_ms >= e.period_ms) {
            // The callback is copied so that it can still run after its entry is erased or the
            // vector reallocates.
            due.emplace_back(e.id, e.callback);
            // Only finite counts count down. When remaining reaches 0, the entry stays in the list
            // but is skipped from then on.
            if (e.count != infinite) {
                --e.remaining;
            }
            e.elapsed_ms = 0;
        }
    }
}

void lib_timer_t::_run()
{
    due_list_t due;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(tick_ms));
        due.clear();
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            const auto now = std::chrono::steady_clock::now();
            std::int64_t elapsed = 0;
            if (m_have_last) {
                // On the first pass elapsed stays 0, so that tick advances no timer.
                elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last).count();
            }
            m_last = now;
            m_have_last = true;
            _tick(elapsed, due);
        }
        for (auto& [id, cb] : due) {
            {
                // A callback earlier in this tick may have removed or
                // disabled this timer: then it must not run.
                std::lock_guard<std::mutex> lk(m_mutex);
                const entry_t* e = _find(id);
                if (e == nullptr || !e->enabled) {
                    continue;
                }
                m_running_id = id;
            }
            try {
                // Each callback receives 0. Exceptions are caught and logged so that the timer
                // thread keeps running.
                cb(0);
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "lib_timer: callback of timer %u failed: %s\n", id, ex.what());
            } catch (...) {
                std::fprintf(stderr, "lib_timer: callback of timer %u failed\n", id);
            }
            {
                std::lock_guard<std::mutex> lk(m_mutex);
                m_running_id = no_id;
            }
            // The notify comes after the unlock and wakes remove_timer callers waiting on this id.
            m_idle_cond.notify_all();
        }
    }
}
