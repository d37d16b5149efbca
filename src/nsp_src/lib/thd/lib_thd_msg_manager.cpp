#include "nsp_src/lib/thd/lib_thd_msg_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "nsp_src/lib/thd/lib_thd_common.h"

namespace nsp::thd {

namespace {
// How long an idle service thread spins (or yields, when it shares the
// caller's CPU) for the next record before it sleeps: long enough to catch
// a caller's next call in a burst, short enough that an idle service costs
// nothing.
constexpr std::uint32_t service_spin_ns = 20000;
// A caller spins at least this long for its result...
constexpr std::uint32_t caller_spin_min_ns = 20000;
// ...and up to twice the recent call duration when calls are this short.
constexpr std::uint32_t caller_spin_max_ns = 150000;
// A yield that kept us off the CPU this long ran someone else's time slice...
constexpr std::uint64_t yield_slow_ns = 200000;
// ...and switches yielding off for this long.
constexpr std::uint64_t yield_off_ns = 20000000;
}  // namespace

bool msg_manager_t::_yield_ok() const
{
    const std::uint64_t until = m_no_yield_until_ns.load(std::memory_order_relaxed);
    return until == 0 || steady_ns() >= until;
}

void msg_manager_t::_timed_yield()
{
    const std::uint64_t t0 = steady_ns();
    std::this_thread::yield();
    const std::uint64_t t1 = steady_ns();
    if (t1 - t0 >= yield_slow_ns) {
        m_no_yield_until_ns.store(t1 + yield_off_ns, std::memory_order_relaxed);
    }
}

void msg_manager_t::register_msg(msg_base_t* msg)
{
    NSP_ASSERT(msg != nullptr);
    std::lock_guard<std::mutex> lk(m_list_mutex);
    msg->m_owner = this;
    msg->m_pcall_mutex = &m_call_mutex;
    msg->m_registered.store(true, std::memory_order_release);
    m_msgs.push_back(msg);
    open();
}

void msg_manager_t::set_enabled(bool enabled)
{
    std::lock_guard<std::mutex> lk(m_list_mutex);
    for (msg_base_t* msg : m_msgs) {
        msg->set_enabled(enabled);
    }
}

std::size_t msg_manager_t::queued() const
{
    std::lock_guard<std::mutex> lk(m_queue_mutex);
    return m_queue.size() + (_call_ready() ? 1 : 0);
}

void msg_manager_t::_wake_if_sleeping()
{
    if (m_sleeping.load(std::memory_order_seq_cst)) {
        // Under the mutex: the service is then either waiting already or
        // has not yet looked for work, and will find it.
        std::lock_guard<std::mutex> lk(m_queue_mutex);
        m_queue_cond.notify_one();
    }
}

void msg_manager_t::_push(msg_data_t&& rec)
{
    {
        std::lock_guard<std::mutex> lk(m_queue_mutex);
        m_queue.push_back(std::move(rec));
        // Counted with the push: counted after the unlock, the service could
        // take the record first and leave the count one short, and then run
        // this thread's next call before its next post.
        m_pending.fetch_add(1, std::memory_order_seq_cst);
    }
    _wake_if_sleeping();
}

void msg_manager_t::_submit()
{
    m_mailbox.request.store(m_mailbox.request.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
    _wake_if_sleeping();
}

msg_stats_t msg_manager_t::stats() const
{
    msg_stats_t st;
    st.calls = m_calls.load(std::memory_order_relaxed);
    st.caller_sleeps = m_caller_sleeps.load(std::memory_order_relaxed);
    st.service_sleeps = m_service_sleeps.load(std::memory_order_relaxed);
    return st;
}

void msg_manager_t::interrupt()
{
    std::lock_guard<std::mutex> lk(m_queue_mutex);
    m_interrupted = true;
    m_queue_cond.notify_all();
}

void msg_manager_t::recv_one(std::uint32_t timeout_ms)
{
    const int cpu = current_cpu();
    if (m_service_cpu.load(std::memory_order_relaxed) != cpu) {
        m_service_cpu.store(cpu, std::memory_order_relaxed);
    }
    if (m_caller_cpu.load(std::memory_order_relaxed) != cpu) {
        spin_until([this] { return _work_ready(); }, service_spin_ns);
    } else if (!_work_ready() && _yield_ok()) {
        // The caller shares our CPU: give it the CPU for its next call.
        const std::uint64_t end = steady_ns() + service_spin_ns;
        do {
            _timed_yield();
        } while (!_work_ready() && steady_ns() < end && _yield_ok());
    }

    // Fast path: a call and no post before it.  The call is seen first: a
    // post its caller made before it is then counted in m_pending already.
    // The next caller fills the mailbox only after this call's completion.
    if (_call_ready() && m_pending.load(std::memory_order_acquire) <= 0) {
        _serve_call();
        return;
    }

    msg_data_t post;
    msg_data_t* rec = nullptr;
    {
        std::unique_lock<std::mutex> lk(m_queue_mutex);
        auto have_work = [this] {
            return !m_queue.empty() || _call_ready();
        };
        if (m_interrupted) {
            m_interrupted = false;
            return;
        }
        if (!have_work()) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(timeout_ms != 0 ? timeout_ms : default_timeout_ms);
            m_service_cpu.store(-1, std::memory_order_relaxed);
            for (;;) {
                m_sleeping.store(true, std::memory_order_seq_cst);
                if (have_work()) {
                    break;
                }
                m_service_sleeps.store(m_service_sleeps.load(std::memory_order_relaxed) + 1,
                                       std::memory_order_relaxed);
                const std::cv_status st = m_queue_cond.wait_until(lk, deadline);
                if (m_interrupted || (st == std::cv_status::timeout && !have_work())) {
                    break;
                }
            }
            m_sleeping.store(false, std::memory_order_relaxed);
            m_service_cpu.store(current_cpu(), std::memory_order_relaxed);
            if (m_interrupted) {
                m_interrupted = false;
                return;
            }
            if (!have_work()) {
                return;
            }
        }
        // Posts first: a post made before a call by the same thread was
        // queued before the call was submitted.
        if (!m_queue.empty()) {
            post = std::move(m_queue.front());
            m_queue.pop_front();
            m_pending.fetch_sub(1, std::memory_order_relaxed);
            rec = &post;
        } else {
            rec = nullptr;
        }
    }
    if (rec == nullptr) {
        _serve_call();
        return;
    }
    NSP_ASSERT(rec->header.pmsg_addr != nullptr);
    rec->header.pmsg_addr->dispatch(*rec);
}

void msg_manager_t::_serve_call()
{
    m_served.store(m_served.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    NSP_ASSERT(m_mailbox.rec.header.pmsg_addr != nullptr);
    m_mailbox.rec.header.pmsg_addr->dispatch(m_mailbox.rec);
}

void msg_manager_t::open()
{
    m_closed.store(false, std::memory_order_release);
}

void msg_manager_t::close()
{
    m_closed.store(true, std::memory_order_seq_cst);
    // A caller that took the call mutex before we did may have read
    // m_closed unset: serve it until the mutex comes free.  One that takes
    // it after us sees m_closed set and submits nothing.
    for (unsigned i = 0;; ++i) {
        if (_call_ready()) {
            // Through recv_one, so that posts queued before the call (by its
            // caller, maybe) run before it.
            try {
                recv_one(1);
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "msg_manager_t: a posted message failed at the stop: %s\n", ex.what());
            } catch (...) {
                std::fprintf(stderr, "msg_manager_t: a posted message failed at the stop\n");
            }
            continue;
        }
        if (m_call_mutex.try_lock()) {
            const bool ready = _call_ready();
            m_call_mutex.unlock();
            if (!ready) {
                return;
            }
            continue;
        }
        // The caller holding the mutex is about to submit or to leave.
        if (i < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}

std::uint32_t msg_manager_t::_caller_spin_ns() const
{
    const std::uint32_t avg = m_avg_call_ns.load(std::memory_order_relaxed);
    if (avg == 0 || avg > caller_spin_max_ns / 2) {
        return caller_spin_min_ns;
    }
    return std::max(caller_spin_min_ns, std::min(caller_spin_max_ns, 2 * avg + caller_spin_min_ns));
}

void msg_manager_t::_record_call_ns(std::uint64_t ns)
{
    // Exponential average over about eight calls, updated under the call
    // mutex; read without it, as a spin hint only.
    const std::uint64_t clamped = std::min<std::uint64_t>(ns, 0xFFFFFFFFu);
    const std::uint32_t old = m_avg_call_ns.load(std::memory_order_relaxed);
    const std::uint64_t next = old == 0 ? clamped : (old * 7ull + clamped) / 8;
    m_avg_call_ns.store(static_cast<std::uint32_t>(next), std::memory_order_relaxed);
}

}  // namespace nsp::thd
