/*
 * Wraps the POSIX thread naming and scheduling calls, a spin-loop CPU hint, a monotonic nanosecond
 * clock, and the loop run by a message service thread. service_thread_entry names the thread and
 * opens the manager. It then receives messages one at a time until stop is set, logs any exception
 * that escapes a handler and carries on, and finally closes the manager.
 */
#include "nsp_src/lib/thd/lib_thd_common.h"

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "nsp_src/lib/nsp_assert.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace nsp::thd {

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    // Uses a pause hint on x86 and the yield instruction on ARM64; on other targets it yields to
    // the scheduler.
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#else
    std::this_thread::yield();
#endif
}

std::uint64_t steady_ns()
{
    // The count is measured from the steady clock's own epoch, so only differences between two
    // readings mean anything.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void set_thread_name(const std::string& name)
{
    // The system limits a thread name to 15 characters plus the terminator. The assert catches a
    // longer name, because the result of the call below is not checked.
    NSP_ASSERT(name.size() < 16);
    pthread_setname_np(pthread_self(), name.c_str());
}

std::string get_thread_name()
{
    char buf[256] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) {
        return {};
    }
    return buf;
}

int set_priority(pthread_t thread, int policy, int priority)
{
    // The valid range depends on the policy, so a priority outside it aborts before it reaches the
    // system call.
    NSP_ASSERT(priority >= sched_get_priority_min(policy) && priority <= sched_get_priority_max(policy));
    sched_param param{};
    param.sched_priority = priority;
    // pthread functions return the error number instead of setting errno, which is why strerror
    // takes ret.
    const int ret = pthread_setschedparam(thread, policy, &param);
    if (ret != 0) {
        std::printf("nsp::thd::set_priority: set failed....\n");
        std::printf("pthread_setschedparam: %s\n", std::strerror(ret));
        // EINVAL, ESRCH and ENOTSUP are all printed under the same ENOTSUP label.
        if (ret == EINVAL || ret == ESRCH || ret == ENOTSUP) {
            std::printf("nsp::thd::set_priority:ENOTSUP\n");
        } else {
            std::printf("nsp::thd::set_priority:unknown\n");
        }
        std::fflush(stdout);
    }
    return ret;
}

int set_priority(int policy, int priority)
{
    return set_priority(pthread_self(), policy, priority);
}

int get_priority()
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) {
        // If the query fails, the result is indistinguishable from a real priority of 0.
        return 0;
    }
    return param.sched_priority;
}

void display_thread_sched_attr()
{
    int policy = 0;
    sched_param param{};
    const int ret = pthread_getschedparam(pthread_self(), &policy, &param);
    if (ret != 0) {
        std::printf("display_thread_sched_attr:: falled. ret = %d\n", ret);
        std::fflush(stdout);
        return;
    }
    const char* name = policy == SCHED_OTHER ? "SCHED_OTHER"
                       : policy == SCHED_FIFO ? "SCHED_FIFO"
                       : policy == SCHED_RR   ? "SCHED_RR"
                                              : "???";
    std::printf("    policy=%s, priority=%d\n", name, param.sched_priority);
    std::fflush(stdout);
}

void service_thread_entry(msg_manager_t& mngr, const std::string& name, std::uint32_t /*timeout_ms*/,
                          std::atomic<bool>& stop)
{
    set_thread_name(name);
    mngr.open();
    while (!stop.load()) {
        try {
            // Per the header, this wait ends when work arrives or when interrupt() is called, so
            // stop is checked again after each message or interruption.
            mngr.recv_one(0);
        } catch (const std::exception& ex) {
            // Only a post's handler gets here (a call's goes to its caller):
            // the service outlives it.
            std::fprintf(stderr, "%s: a posted message failed: %s\n", name.c_str(), ex.what());
        } catch (...) {
            std::fprintf(stderr, "%s: a posted message failed\n", name.c_str());
        }
    }
    mngr.close();
}

void remote_thread_entry(msg_manager_t& mngr, std::atomic<bool>& stop)
{
    // The remote service passes 0 for the timeout it no longer uses.
    service_thread_entry(mngr, "remote", 0, stop);
}

}  // namespace nsp::thd
