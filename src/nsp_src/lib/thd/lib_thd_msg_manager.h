// Queue of one service thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "nsp_src/lib/thd/lib_thd_msg.h"

namespace nsp::thd {

// How the hand-offs of one manager went, for benchmarks and diagnostics.
struct msg_stats_t {
    std::uint64_t calls = 0;           // synchronous calls queued
    std::uint64_t caller_sleeps = 0;   // calls whose caller had to block for the result
    std::uint64_t service_sleeps = 0;  // times the service thread blocked for work
};

class msg_manager_t {
public:
    // Receive time-out used when 0 is given.
    static constexpr std::uint32_t default_timeout_ms = 8640000;

    msg_manager_t() = default;
    ~msg_manager_t() = default;  // records still queued are dropped undispatched
    msg_manager_t(const msg_manager_t&) = delete;
    msg_manager_t& operator=(const msg_manager_t&) = delete;

    // Every message object of a service is registered before its thread starts.
    void register_msg(msg_base_t* msg);
    void set_enabled(bool enabled);
    // Waits up to timeout_ms (0: default_timeout_ms) for one record and
    // dispatches it on the calling thread.
    void recv_one(std::uint32_t timeout_ms);

    // Makes the current (or else the next) recv_one return without a
    // record, so that a stopping service need not wait out its time-out.
    void interrupt();

    std::size_t queued() const;
    msg_stats_t stats() const;

private:
    friend class msg_base_t;

    void _push(msg_data_t&& rec);
    std::mutex& _call_mutex() { return m_call_mutex; }
    // Caller-side spin budget in ns, learnt from recent call durations.
    std::uint32_t _caller_spin_ns() const;
    void _record_call_ns(std::uint64_t ns);

    mutable std::mutex m_queue_mutex;
    std::condition_variable m_queue_cond;
    std::deque<msg_data_t> m_queue;
    bool m_waiting = false;      // service asleep on m_queue_cond; under m_queue_mutex
    bool m_interrupted = false;  // under m_queue_mutex
    std::atomic<int> m_pending{0};  // records queued, for the lock-free spin; may dip below 0 briefly
    // Spinning only pays while the other side runs on another CPU: on the
    // same CPU it merely delays the thread it waits for.
    std::atomic<int> m_service_cpu{-1};  // CPU of the service thread while awake, -1 asleep
    std::atomic<int> m_caller_cpu{-1};   // CPU of the latest synchronous caller

    std::mutex m_list_mutex;
    std::vector<msg_base_t*> m_msgs;

    std::mutex m_call_mutex;  // one synchronous call in flight per manager
    std::atomic<std::uint32_t> m_avg_call_ns{0};
    std::atomic<std::uint64_t> m_calls{0};
    std::atomic<std::uint64_t> m_caller_sleeps{0};
    std::atomic<std::uint64_t> m_service_sleeps{0};
};

}  // namespace nsp::thd
