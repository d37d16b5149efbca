// Thread utilities and the service thread entry functions.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "nsp_src/lib/thd/lib_thd_msg_manager.h"

namespace nsp::thd {

// Names the calling thread; the name must be shorter than 16 characters.
void set_thread_name(const std::string& name);
std::string get_thread_name();

// Returns the operating system's error code, 0 on success.
int set_priority(pthread_t thread, int policy, int priority);
int set_priority(int policy, int priority);  // calling thread
int get_priority();
// Prints "    policy=<name>, priority=<n>" for the calling thread.
void display_thread_sched_attr();

// Names the thread, then receives until stop is set.  Whoever stops the
// service sets stop, then calls mngr.interrupt(), which ends the wait: an
// idle service thread sleeps until it has work, with no periodic wake-up.
// timeout_ms is no longer used for that; it stays for existing callers.
void service_thread_entry(msg_manager_t& mngr, const std::string& name, std::uint32_t timeout_ms,
                          std::atomic<bool>& stop);
// Remote service: thread "remote".
void remote_thread_entry(msg_manager_t& mngr, std::atomic<bool>& stop);

void cpu_relax();
std::uint64_t steady_ns();

// Bounded busy wait used before blocking: true as soon as pred() holds,
// false once budget_ns has passed.
template <typename Pred>
bool spin_until(Pred pred, std::uint32_t budget_ns)
{
    if (pred()) {
        return true;
    }
    if (budget_ns == 0) {
        return false;
    }
    const std::uint64_t end = steady_ns() + budget_ns;
    for (unsigned i = 1;; ++i) {
        cpu_relax();
        if (pred()) {
            return true;
        }
        if ((i & 15u) == 0 && steady_ns() >= end) {
            return false;
        }
    }
}

}  // namespace nsp::thd
