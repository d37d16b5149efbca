// Queue of one service thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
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

    // Every message object of a service is registered before its thread
    // starts; registering also reopens a closed manager.
    void register_msg(msg_base_t* msg);
    void set_enabled(bool enabled);
    // Waits up to timeout_ms (0: default_timeout_ms) for one record and
    // dispatches it on the calling thread.
    void recv_one(std::uint32_t timeout_ms);

    // Makes the current (or else the next) recv_one return without a
    // record, so that a stopping service need not wait out its time-out.
    void interrupt();

    // The service thread calls close() as it ends (the entry functions in
    // lib_thd_common.h do): it runs the synchronous call in flight, if any,
    // and returns once no caller is inside a call.  From then until open()
    // calls return msg_ret_stopped at once and posts are dropped, so no
    // caller waits for a thread that is gone.  Posts still queued stay for
    // the next open() or are dropped with the manager.  The entry functions
    // open() as they start; a service restarted on the same manager calls
    // open() (or register_msg()) before it starts the thread, so that calls
    // made meanwhile wait for it instead of failing.
    void open();
    void close();
    bool is_closed() const { return m_closed.load(std::memory_order_acquire); }

    std::size_t queued() const;
    msg_stats_t stats() const;

private:
    friend class msg_base_t;

    static constexpr std::size_t line = 64;  // keeps each side's hot fields apart

    // The one synchronous call in flight (the call mutex admits no more)
    // travels in this manager-owned block instead of the queue: the caller
    // fills it and counts up request, the service runs it and sets sync.done.
    // Flag, header, arguments, result and completion share two adjacent
    // cache lines, so a hand-off moves as little as a bare one does.
    struct alignas(128) mailbox_t {
        // The number of calls submitted so far; then result and completion,
        // written by the service; then the record, written by the caller.
        std::atomic<std::uint32_t> request{0};
        int ret = 0;
        std::exception_ptr error;  // a handler's, rethrown by the caller
        msg_sync_state_t sync;
        msg_data_t rec;
    };

    void _push(msg_data_t&& rec);
    void _wake_if_sleeping();
    void _submit();  // counts up m_mailbox.request
    void _serve_call();  // service side: runs the call in the mailbox
    bool _call_ready() const
    {
        return m_mailbox.request.load(std::memory_order_seq_cst) != m_served.load(std::memory_order_relaxed);
    }
    bool _work_ready() const { return _call_ready() || m_pending.load(std::memory_order_acquire) > 0; }
    // Yielding to the other side only pays while nothing else wants the
    // CPU: then it switches straight to it.  Under load a yield hands the
    // CPU to a stranger for a whole time slice (milliseconds per call), so
    // a yield that took that long switches yielding off for a while and
    // both sides block instead.
    bool _yield_ok() const;
    void _timed_yield();
    // Caller-side spin budget in ns, learnt from recent call durations.
    std::uint32_t _caller_spin_ns() const;
    void _record_call_ns(std::uint64_t ns);

    // Shared by both sides.
    mutable std::mutex m_queue_mutex;
    std::condition_variable m_queue_cond;
    std::deque<msg_data_t> m_queue;  // posts
    bool m_interrupted = false;      // under m_queue_mutex
    // The service is (about to be) asleep on m_queue_cond.  Set under
    // m_queue_mutex; a caller that raised a request and then sees it set
    // signals under the same mutex (both sides seq_cst, so one of them
    // always sees the other's store).
    std::atomic<bool> m_sleeping{false};
    mailbox_t m_mailbox;
    // Posts queued: changed under m_queue_mutex together with m_queue, so it
    // never lags it; read without the mutex by the fast path.
    alignas(line) std::atomic<int> m_pending{0};

    // Spinning only pays while the other side runs on another CPU: on the
    // same CPU it would delay the thread it waits for, so there the waiting
    // side yields instead.  Each side reads
    // the other's CPU at every call, so these lines change only when a
    // thread moves, and the busy counters live elsewhere.
    alignas(line) std::atomic<int> m_service_cpu{-1};  // while awake; -1 asleep
    alignas(line) std::atomic<int> m_caller_cpu{-1};   // of the latest synchronous caller
    alignas(line) std::atomic<std::uint64_t> m_no_yield_until_ns{0};  // steady_ns()

    // Written by the service thread at every call.
    alignas(line) std::atomic<std::uint32_t> m_served{0};  // calls taken from the mailbox
    std::atomic<std::uint64_t> m_service_sleeps{0};

    // Written by callers at every call.
    alignas(line) std::mutex m_call_mutex;  // one synchronous call in flight per manager
    // Written by close()/open(); read by a caller under m_call_mutex, which
    // close() takes after setting it, so the read needs no stronger order.
    std::atomic<bool> m_closed{false};
    std::atomic<std::uint32_t> m_avg_call_ns{0};
    std::atomic<std::uint64_t> m_calls{0};
    std::atomic<std::uint64_t> m_caller_sleeps{0};

    alignas(line) std::mutex m_list_mutex;
    std::vector<msg_base_t*> m_msgs;
};

}  // namespace nsp::thd
