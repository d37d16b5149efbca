#pragma once
// Command pacing of one instrument. Slow firmware (the J310C's, 20 ms)
// loses a command that arrives too soon after the previous transfer,
// whichever thread sent that one: the acquisition's measurement query, a
// panel's "Set", a list step. So every transfer on the instrument goes
// through its driver's pacer, which starts it no sooner than the model's
// interval after the previous transfer ended, and runs the transfers one
// at a time in the order they asked (a first-come ticket, so that the
// acquisition's back-to-back queries cannot keep a "Set" waiting).
// The wait happens on the calling thread (never the GUI thread: windows
// reach drivers through their instrument's worker). A model with no
// interval passes straight through.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class drv_pacer_t {
public:
    using clock_t = std::chrono::steady_clock;

    explicit drv_pacer_t(std::int32_t interval_ms)
        : m_interval(interval_ms > 0 ? interval_ms : 0)
    {
    }
    drv_pacer_t(const drv_pacer_t&) = delete;
    drv_pacer_t& operator=(const drv_pacer_t&) = delete;

    bool paced() const { return m_interval.count() > 0; }

    // Runs `transfer` (one write, query or read on the instrument) in its
    // turn; `wait` false skips the interval (a read fetches the reply to
    // the instrument's own last command: it is no new command), the end
    // still counts.
    template <class F>
    auto run(F&& transfer, bool wait = true) -> decltype(transfer())
    {
        if (!paced())
            return transfer();
        turn_t turn(*this, wait);
        return transfer();
    }

    // Counts as a transfer that ended now: a newly opened session may
    // follow traffic that another party sent to the instrument just before
    // (the identification that found its model).
    void mark()
    {
        if (!paced())
            return;
        std::lock_guard<std::mutex> lk(m_mutex);
        m_last_end = clock_t::now();
        m_has_last = true;
    }

private:
    class turn_t {
    public:
        turn_t(drv_pacer_t& p, bool wait) : m_p(p) { m_p._begin(wait); }
        ~turn_t() { m_p._end(); }
        turn_t(const turn_t&) = delete;
        turn_t& operator=(const turn_t&) = delete;

    private:
        drv_pacer_t& m_p;
    };

    void _begin(bool wait)
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        const std::uint64_t ticket = m_next++;
        m_cond.wait(lk, [&] { return m_serving == ticket; });
        // The turn is ours until _end: nobody else transfers meanwhile, so
        // the wait can be done without the mutex.
        const bool has_last = m_has_last;
        const clock_t::time_point due = m_last_end + m_interval;
        lk.unlock();
        if (wait && has_last)
            std::this_thread::sleep_until(due);
    }

    void _end()
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_last_end = clock_t::now();
            m_has_last = true;
            ++m_serving;
        }
        m_cond.notify_all();
    }

    const std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::uint64_t m_next = 0;
    std::uint64_t m_serving = 0;
    bool m_has_last = false;
    clock_t::time_point m_last_end{};
};
