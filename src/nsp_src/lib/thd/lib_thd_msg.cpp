#include "nsp_src/lib/thd/lib_thd_msg.h"

#include <chrono>
#include <thread>

#include "nsp_src/lib/thd/lib_thd_common.h"
#include "nsp_src/lib/thd/lib_thd_msg_manager.h"

namespace nsp::thd {

namespace {
// A call made before its service registered waits this long in 1 ms steps.
constexpr int register_polls = 10000;
// Times a caller sharing the service's CPU yields to it before it blocks.
constexpr unsigned caller_yields = 4;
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
    msg_manager_t& mngr = *m_owner;
    std::lock_guard<std::mutex> call_lock(*m_pcall_mutex);
    // Under the call mutex: see msg_manager_t::close().
    if (mngr.m_closed.load(std::memory_order_relaxed)) {
        return msg_ret_stopped;
    }

    // The mailbox is ours until we see done: the service has read all it
    // needs of the previous call before it set done.
    msg_manager_t::mailbox_t& mb = mngr.m_mailbox;
    mb.ret = 0;
    mb.sync.done.store(0, std::memory_order_relaxed);
    mb.sync.sleeping.store(false, std::memory_order_relaxed);
    mb.rec.header.mode = MSG_MODE_SYNC;
    mb.rec.header.selector = selector;
    mb.rec.header.pret = &mb.ret;
    mb.rec.header.pdata_cond = &m_reply_cond;
    mb.rec.header.pmsg_addr = this;
    mb.rec.header.psync = &mb.sync;
    mb.rec.header.perror = &mb.error;
    mb.rec.data.assign(ptrs, count);

    // Only one caller at a time gets here, so plain load/store suffices.
    const int cpu = current_cpu();
    if (mngr.m_caller_cpu.load(std::memory_order_relaxed) != cpu) {
        mngr.m_caller_cpu.store(cpu, std::memory_order_relaxed);
    }
    mngr.m_calls.store(mngr.m_calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    mngr._submit();

    // A short call finishes while we wait briefly, and a wake-up costs far
    // more than that (across CPUs most of all).  While the service is awake
    // on another CPU we spin; on our CPU we yield to it instead, which also
    // spares it the wake-up (unless the CPU is loaded, see _yield_ok());
    // asleep it needs a wake-up anyway, so we block.
    // Either way the wait is bounded, then we block.  In spinning mode the
    // clock is first read after a few rounds, so a quick hand-off costs no
    // clock reading at all.
    auto done = [&mb] { return mb.sync.done.load(std::memory_order_acquire) != 0; };
    // -1: block; 0: spin; 1: yield.
    auto spin_mode = [&mngr, cpu] {
        const int svc = mngr.m_service_cpu.load(std::memory_order_relaxed);
        return svc < 0 ? -1 : svc != cpu ? 0 : mngr._yield_ok() ? 1 : -1;
    };
    std::uint64_t first_look = 0;
    bool finished = done();
    int mode = finished ? -1 : spin_mode();
    if (mode >= 0) {
        std::uint64_t end = 0;
        for (unsigned i = 1;; ++i) {
            if (mode == 1) {
                mngr._timed_yield();
            } else {
                cpu_relax();
            }
            if (done()) {
                finished = true;
                break;
            }
            if (mode == 1 && i >= caller_yields) {
                break;  // enough for a short handler; a long one wakes us
            }
            if (mode == 1 || (i & 15u) == 0) {
                mode = spin_mode();
                if (mode < 0) {
                    break;
                }
                const std::uint64_t now = steady_ns();
                if (first_look == 0) {
                    first_look = now;
                    end = now + mngr._caller_spin_ns();
                } else if (now >= end) {
                    break;
                }
            }
        }
    }
    if (!finished) {
        if (first_look == 0) {
            first_look = steady_ns();
        }
        mngr.m_caller_sleeps.store(mngr.m_caller_sleeps.load(std::memory_order_relaxed) + 1,
                                   std::memory_order_relaxed);
        std::unique_lock<std::mutex> lk(m_reply_mutex);
        mb.sync.sleeping.store(true, std::memory_order_seq_cst);
        while (mb.sync.done.load(std::memory_order_seq_cst) == 0) {
            m_reply_cond.wait(lk);
        }
    }
    // Calls that ended within the first rounds count as instant.
    mngr._record_call_ns(first_look == 0 ? 0 : steady_ns() - first_look);
    if (mb.error) {
        std::exception_ptr error = std::move(mb.error);
        mb.error = nullptr;
        std::rethrow_exception(error);
    }
    return mb.ret;
}

void msg_base_t::_complete(const msg_data_t& msg_data)
{
    // Read before publishing: once done is set the caller may return and
    // start the next call in the same record.
    msg_sync_state_t* sync = msg_data.header.psync;
    std::condition_variable* cond = msg_data.header.pdata_cond;
    NSP_ASSERT(sync != nullptr);
    sync->done.store(1, std::memory_order_seq_cst);
    if (sync->sleeping.load(std::memory_order_seq_cst)) {
        // The caller set sleeping under the reply mutex and holds it until
        // it waits: taking it here means the signal cannot be missed.  The
        // condition variable belongs to this object, so a signal that comes
        // late only wakes a later call of this object spuriously.
        { std::lock_guard<std::mutex> lk(m_reply_mutex); }
        cond->notify_one();
    }
}

bool msg_base_t::_post(msg_data_t&& rec, bool only_if_idle)
{
    if (!_wait_registered()) {
        NSP_ASSERT(is_registered());
    }
    if (!is_enabled() || m_owner->is_closed()) {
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
