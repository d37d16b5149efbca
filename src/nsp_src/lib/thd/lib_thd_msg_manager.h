// Queue of one service thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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

// One first-in, first-out queue of posts and synchronous calls, served by
// the one thread that calls recv_one(): a call waits only for the records
// queued before it.
class msg_manager_t {
public:
    // Receive time-out used when 0 is given.
    static constexpr std::uint32_t default_timeout_ms = 8640000;

    msg_manager_t() = default;
    ~msg_manager_t() = default;  // records still queued are dropped undispatched
    msg_manager_t(const msg_manager_t&) = delete;
    msg_manager_t& operator=(const msg_manager_t&) = delete;

    // Every message object of a service is registered before its thread
    // starts; registering also reopens a closed manager.
    void register_msg(msg_base_t* msg);
    void set_enabled(bool enabled);
    // Waits up to timeout_ms (0: default_timeout_ms) for one record and
    // dispatches it on the calling thread.
    void recv_one(std::uint32_t timeout_ms);

    // Makes the current (or else the next) recv_one return without a
    // record: a service is stopped by setting its stop flag, then calling
    // this, so that its idle thread needs no periodic wake-up.
    void interrupt();

    // The service thread calls close() as it ends (the entry functions in
    // lib_thd_common.h do): it runs the synchronous calls still queued, and
    // the posts queued before them, so that no caller that got in waits for
    // a thread that is gone.  From then until open() calls return
    // msg_ret_stopped at once and posts are dropped.  Posts queued after the
    // last call stay for the next open() or are dropped with the manager.
    // The entry functions open() as they start; a service restarted on the
    // same manager calls open() (or register_msg()) before it starts the
    // thread, so that calls made meanwhile wait for it instead of failing.
    void open();
    void close();
    bool is_closed() const;

    std::size_t queued() const;
    msg_stats_t stats() const;

private:
    friend class msg_base_t;

    // Both return false, queueing nothing, once the manager is closed.
    bool _push_post(msg_data_t&& rec);
    bool _push_call(msg_data_t&& rec);
    bool _push(msg_data_t&& rec, bool call);
    // Takes the front record; the caller holds m_mutex.
    msg_data_t _pop_front();
    static void _run(msg_data_t& rec);

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    // Everything below under m_mutex.
    std::deque<msg_data_t> m_queue;
    std::size_t m_calls_queued = 0;
    bool m_interrupted = false;
    bool m_closed = false;
    std::uint64_t m_calls = 0;
    std::uint64_t m_service_sleeps = 0;
    // Lets the service thread's short spin look for work without the mutex.
    std::atomic<std::size_t> m_size{0};
    // Counted by callers, each under its own object's reply mutex.
    std::atomic<std::uint64_t> m_caller_sleeps{0};

    std::mutex m_list_mutex;
    std::vector<msg_base_t*> m_msgs;
};

}  // namespace nsp::thd
