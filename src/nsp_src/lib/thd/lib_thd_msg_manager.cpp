#include "nsp_src/lib/thd/lib_thd_msg_manager.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "nsp_src/lib/thd/lib_thd_common.h"

namespace nsp::thd {

namespace {
// How long the service thread looks for the next record before it sleeps:
// catches the next call of a caller's burst (the queries of an acquisition
// step) without a sleep and a wake-up, and costs an idle service nothing
// worth counting.
constexpr std::uint32_t service_spin_ns = 20000;
}  // namespace

void msg_manager_t::register_msg(msg_base_t* msg)
{
    NSP_ASSERT(msg != nullptr);
    {
        std::lock_guard<std::mutex> lk(m_list_mutex);
        msg->m_owner = this;
        msg->m_registered.store(true, std::memory_order_release);
        m_msgs.push_back(msg);
    }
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
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_queue.size();
}

msg_stats_t msg_manager_t::stats() const
{
    msg_stats_t st;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        st.calls = m_calls;
        st.service_sleeps = m_service_sleeps;
    }
    st.caller_sleeps = m_caller_sleeps.load(std::memory_order_relaxed);
    return st;
}

bool msg_manager_t::_push_post(msg_data_t&& rec)
{
    return _push(std::move(rec), false);
}

bool msg_manager_t::_push_call(msg_data_t&& rec)
{
    return _push(std::move(rec), true);
}

bool msg_manager_t::_push(msg_data_t&& rec, bool call)
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_closed) {
            return false;
        }
        m_queue.push_back(std::move(rec));
        m_size.store(m_queue.size(), std::memory_order_release);
        if (call) {
            ++m_calls_queued;
            ++m_calls;
        }
    }
    m_cond.notify_one();
    return true;
}

msg_data_t msg_manager_t::_pop_front()
{
    msg_data_t rec = std::move(m_queue.front());
    m_queue.pop_front();
    m_size.store(m_queue.size(), std::memory_order_relaxed);
    if (rec.header.mode == MSG_MODE_SYNC) {
        --m_calls_queued;
    }
    return rec;
}

void msg_manager_t::_run(msg_data_t& rec)
{
    NSP_ASSERT(rec.header.pmsg_addr != nullptr);
    rec.header.pmsg_addr->dispatch(rec);
}

void msg_manager_t::interrupt()
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_interrupted = true;
    }
    m_cond.notify_all();
}

void msg_manager_t::recv_one(std::uint32_t timeout_ms)
{
    spin_until([this] { return m_size.load(std::memory_order_acquire) != 0; }, service_spin_ns);
    msg_data_t rec;
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        if (m_queue.empty() && !m_interrupted) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(timeout_ms != 0 ? timeout_ms : default_timeout_ms);
            ++m_service_sleeps;
            m_cond.wait_until(lk, deadline, [this] { return !m_queue.empty() || m_interrupted; });
        }
        if (m_interrupted) {
            m_interrupted = false;
            return;
        }
        if (m_queue.empty()) {
            return;  // timed out
        }
        rec = _pop_front();
    }
    _run(rec);
}

void msg_manager_t::open()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_closed = false;
}

bool msg_manager_t::is_closed() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_closed;
}

void msg_manager_t::close()
{
    std::unique_lock<std::mutex> lk(m_mutex);
    m_closed = true;
    // Nothing is queued from here on; run what the callers still wait for,
    // in order, with the posts queued before it.
    while (m_calls_queued > 0) {
        msg_data_t rec = _pop_front();
        lk.unlock();
        try {
            _run(rec);
        } catch (const std::exception& ex) {
            // Only a post's handler gets here (a call's goes to its caller).
            std::fprintf(stderr, "msg_manager_t: a posted message failed at the stop: %s\n", ex.what());
        } catch (...) {
            std::fprintf(stderr, "msg_manager_t: a posted message failed at the stop\n");
        }
        lk.lock();
    }
}

}  // namespace nsp::thd
