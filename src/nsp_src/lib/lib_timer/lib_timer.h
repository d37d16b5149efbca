// Process-wide software timer: one detached thread ticking every 10 ms that
// calls the callbacks whose period has elapsed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class lib_timer_t {
public:
    static constexpr std::uint32_t infinite = 0xFFFFFFFFu;
    static constexpr int tick_ms = 10;

    static lib_timer_t& instance();

    lib_timer_t(const lib_timer_t&) = delete;
    lib_timer_t& operator=(const lib_timer_t&) = delete;

    // count: number of firings, infinite for no limit.  Returns the id.
    std::uint32_t add_timer(std::function<void(int)> cb, std::uint32_t period_ms, std::uint32_t count, bool enabled);
    // Enabling a disabled timer starts its period again from 0.
    void set_enabled(std::uint32_t id, bool enabled);
    // period_ms == infinite keeps the period; elapsed and firings left reset.
    void restart(std::uint32_t id, std::uint32_t period_ms, bool enabled);
    bool is_enabled(std::uint32_t id);
    // Unknown ids are ignored.  Safe from inside any callback; a removed
    // timer is not called again, and when called from another thread this
    // returns only after a running call of that timer's callback has ended,
    // so the callback's captures may be destroyed afterwards.
    void remove_timer(std::uint32_t id);

private:
    struct entry_t {
        std::uint32_t id = 0;
        bool enabled = false;
        std::uint32_t period_ms = 0;
        std::uint32_t elapsed_ms = 0;
        std::uint32_t count = 0;
        std::uint32_t remaining = 0;
        std::function<void(int)> callback;
    };

    using due_list_t = std::vector<std::pair<std::uint32_t, std::function<void(int)>>>;
    static constexpr std::uint32_t no_id = 0xFFFFFFFFu;

    lib_timer_t();
    [[noreturn]] void _run();
    void _tick(std::int64_t elapsed_ms, due_list_t& due);
    entry_t* _find(std::uint32_t id);

    std::mutex m_mutex;
    std::condition_variable m_idle_cond;  // a callback has returned
    std::uint32_t m_next_id = 0;
    std::vector<entry_t> m_timers;
    std::chrono::steady_clock::time_point m_last{};
    bool m_have_last = false;
    std::uint32_t m_running_id = no_id;  // timer whose callback runs now
    std::thread::id m_thread_id;
};
