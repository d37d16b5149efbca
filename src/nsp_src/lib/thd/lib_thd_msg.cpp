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

int msg_base_t::_call(std::uint32_t selector, std::vector<void*>&& data)
{
    if (!_wait_registered()) {
        NSP_ASSERT(is_registered());
    }
    if (!is_enabled()) {
        return 0;
    }
    msg_manager_t& mngr = *m_owner;
    std::lock_guard<std::mutex> call_lock(*m_pcall_mutex);

    int ret = 0;
    msg_sync_state_t sync;

    msg_data_t rec;
    rec.header.mode = MSG_MODE_SYNC;
    rec.header.selector = selector;
    rec.header.pret = &ret;
    rec.header.pdata_cond = &m_reply_cond;
    rec.header.pmsg_addr = this;
    rec.header.psync = &sync;
    rec.data = std::move(data);

    const int cpu = current_cpu();
    mngr.m_caller_cpu.store(cpu, std::memory_order_relaxed);
    mngr.m_calls.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t start = steady_ns();
    mngr._push(std::move(rec));

    // A short call finishes while we spin, and a wake-up across CPUs costs
    // far more than that.  Spin only while the service is awake on another
    // CPU: asleep it needs a wake-up anyway, on our CPU it needs our CPU.
    auto done = [&sync] { return sync.done.load(std::memory_order_acquire) != 0; };
    auto worth_spinning = [&mngr, cpu] {
        const int svc = mngr.m_service_cpu.load(std::memory_order_relaxed);
        return svc >= 0 && svc != cpu;
    };
    bool finished = done();
    if (!finished && worth_spinning()) {
        const std::uint64_t end = start + mngr._caller_spin_ns();
        for (unsigned i = 1;; ++i) {
            cpu_relax();
            if (done()) {
                finished = true;
                break;
            }
            if ((i & 15u) == 0 && (!worth_spinning() || steady_ns() >= end)) {
                break;
            }
        }
    }
    if (!finished) {
        mngr.m_caller_sleeps.fetch_add(1, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lk(m_reply_mutex);
        sync.sleeping = true;
        m_reply_cond.wait(lk, done);
    }
    mngr._record_call_ns(steady_ns() - start);
    return ret;
}

void msg_base_t::_complete(const msg_data_t& msg_data)
{
    msg_sync_state_t* sync = msg_data.header.psync;
    NSP_ASSERT(sync != nullptr);
    bool sleeping = false;
    {
        std::lock_guard<std::mutex> lk(m_reply_mutex);
        // Read before publishing: once done is set the caller may return
        // and its stack (sync) is gone.
        sleeping = sync->sleeping;
        sync->done.store(1, std::memory_order_release);
    }
    // The condition variable belongs to this object, so it may be signalled
    // after the unlock; a woken caller then does not block on our mutex.
    // A late signal can only wake a later call of this object spuriously.
    if (sleeping) {
        msg_data.header.pdata_cond->notify_one();
    }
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
        if (!m_posts_queued.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
            return false;
        }
    } else {
        m_posts_queued.fetch_add(1, std::memory_order_acq_rel);
    }
    rec.header.pmsg_addr = this;
    m_owner->_push(std::move(rec));
    return true;
}

}  // namespace nsp::thd
