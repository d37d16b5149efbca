#include "nsp_src/lib/thd/lib_thd_msg.h"

#include <chrono>
#include <thread>

#include "nsp_src/lib/thd/lib_thd_common.h"
#include "nsp_src/lib/thd/lib_thd_msg_manager.h"

namespace nsp::thd {

namespace {
// A call made before its service registered waits this long in 1 ms steps.
constexpr int register_polls = 10000;
}  // namespace

bool msg_base_t::_wait_registered()
{
    for (int i = 0; i < register_polls && !is_registered(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return is_registered();
}

int msg_base_t::_call(std::uint32_t selector, void* const* ptrs, std::size_t count)
{
    if (!_wait_registered()) {
        NSP_ASSERT(is_registered());
    }
    if (!is_enabled()) {
        return 0;
    }
    int ret = 0;
    std::exception_ptr error;
    msg_sync_state_t sync;
    msg_data_t rec;
    rec.header.mode = MSG_MODE_SYNC;
    rec.header.selector = selector;
    rec.header.pret = &ret;
    rec.header.pdata_cond = &m_reply_cond;
    rec.header.pmsg_addr = this;
    rec.header.psync = &sync;
    rec.header.perror = &error;
    rec.data.assign(ptrs, count);
    if (!m_owner->_push_call(std::move(rec))) {
        return msg_ret_stopped;
    }

    // The caller blocks at once: a call is an instrument round trip or
    // waits behind one, far longer than a spin could cover, and a spinning
    // caller on the service's CPU would only delay it.
    auto done = [&sync] { return sync.done.load(std::memory_order_acquire); };
    if (!done()) {
        m_owner->m_caller_sleeps.fetch_add(1, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lk(m_reply_mutex);
        m_reply_cond.wait(lk, done);
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return ret;
}

void msg_base_t::_complete(const msg_data_t& msg_data)
{
    msg_sync_state_t* sync = msg_data.header.psync;
    NSP_ASSERT(sync != nullptr);
    // Under the mutex, so that a caller about to sleep either sees done or
    // is already waiting.  After the store the caller may return at once:
    // only this object's own members are touched from there on.
    std::lock_guard<std::mutex> lk(m_reply_mutex);
    sync->done.store(true, std::memory_order_release);
    msg_data.header.pdata_cond->notify_all();
}

bool msg_base_t::_post(msg_data_t&& rec, bool only_if_idle)
{
    if (!_wait_registered()) {
        NSP_ASSERT(is_registered());
    }
    if (!is_enabled()) {
        return false;
    }
    if (only_if_idle) {
        int idle = 0;
        if (!m_posts_pending.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
            return false;
        }
    } else {
        m_posts_pending.fetch_add(1, std::memory_order_acq_rel);
    }
    rec.header.pmsg_addr = this;
    if (!m_owner->_push_post(std::move(rec))) {
        _post_done();  // stopped: rec still owns its copies and frees them
        return false;
    }
    return true;
}

}  // namespace nsp::thd
