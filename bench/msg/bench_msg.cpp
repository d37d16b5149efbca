// One synchronous call through the message library against two bare
// hand-offs between the same two threads, measured in the same run:
// a plain condition-variable ping-pong and a spin-then-block ping-pong.
// For information: the hop always precedes an instrument round trip, so
// what counts is the whole query (bench_remote).

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nsp_src/lib/thd/lib_thd_common.h"
#include "nsp_src/lib/thd/lib_thd_msg.h"
#include "nsp_src/lib/thd/lib_thd_msg_manager.h"
#include "bench_common.h"

namespace {

// ---- bare condition-variable hand-off ----
class cv_pair_t {
public:
    // The thread starts in the initializer list, but m_th is declared last. The mutex, condition
    // variables and flags are therefore all constructed before _serve first runs.
    cv_pair_t() : m_th([this] { _serve(); }) {}
    // m_stop is set under the mutex, so _serve cannot test its predicate between the store and the
    // notify and then sleep through the wakeup. join then waits for _serve to return.
    ~cv_pair_t()
    {
        {
            std::lock_guard<std::mutex> lk(m_m);
            m_stop = true;
        }
        m_req_cv.notify_one();
        m_th.join();
    }
    pthread_t native_handle() { return m_th.native_handle(); }
    // Serves one caller with one call in flight, since m_req and m_done are single flags. The
    // caller clears m_done itself, under the lock it waited with, so the next call cannot see a
    // stale completion.
    int call(int a)
    {
        {
            std::lock_guard<std::mutex> lk(m_m);
            m_a = a;
            m_req = true;
        }
        m_req_cv.notify_one();
        std::unique_lock<std::mutex> lk(m_m);
        m_done_cv.wait(lk, [this] { return m_done; });
        m_done = false;
        return m_out;
    }

private:
    // Holds the mutex except while waiting, so m_a, m_out and the flags are only touched under it.
    // Stop is tested before the request, so a request pending together with stop is dropped.
    void _serve()
    {
        std::unique_lock<std::mutex> lk(m_m);
        for (;;) {
            m_req_cv.wait(lk, [this] { return m_req || m_stop; });
            if (m_stop) {
                return;
            }
            m_req = false;
            m_out = m_a + 1;
            m_done = true;
            m_done_cv.notify_one();
        }
    }

    std::mutex m_m;
    std::condition_variable m_req_cv;
    std::condition_variable m_done_cv;
    bool m_req = false;
    bool m_done = false;
    bool m_stop = false;
    int m_a = 0;
    int m_out = 0;
    std::thread m_th;
};

// ---- bare spin-then-block hand-off ----
class spin_event_t {
public:
    // An auto-reset event. The flag is stored before the mutex is taken and m_waiter is read under
    // it. A waiter either sees the flag in its predicate or has registered before set reads
    // m_waiter, so no wakeup is lost. notify is skipped when nobody blocks.
    void set()
    {
        m_flag.store(true, std::memory_order_release);
        std::lock_guard<std::mutex> lk(m_m);
        if (m_waiter) {
            m_cv.notify_one();
        }
    }
    // Spins for up to spin_ns nanoseconds through nsp::thd::spin_until. If that returns false, it
    // blocks on the condition variable with the same predicate. Either way the flag is cleared
    // afterwards, consuming the signal.
    void wait(std::uint32_t spin_ns)
    {
        auto ready = [this] { return m_flag.load(std::memory_order_acquire); };
        if (!nsp::thd::spin_until(ready, spin_ns)) {
            std::unique_lock<std::mutex> lk(m_m);
            m_waiter = true;
            m_cv.wait(lk, ready);
            m_waiter = false;
        }
        m_flag.store(false, std::memory_order_relaxed);
    }

private:
    std::atomic<bool> m_flag{false};
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_waiter = false;
};

class spin_pair_t {
public:
    // 20000 ns, so each side spins for up to 20 us per wait before blocking.
    static constexpr std::uint32_t spin_ns = 20000;
    spin_pair_t() : m_th([this] { _serve(); }) {}
    // Stop is stored before the request event fires, so the woken _serve sees it and returns
    // instead of answering.
    ~spin_pair_t()
    {
        m_stop.store(true);
        m_req.set();
        m_th.join();
    }
    pthread_t native_handle() { return m_th.native_handle(); }
    // Like cv_pair_t, valid for one call at a time. m_a is written before set() hands the request
    // to the service thread.
    int call(int a)
    {
        m_a = a;
        m_req.set();
        m_done.wait(spin_ns);
        return m_out;
    }

private:
    void _serve()
    {
        for (;;) {
            m_req.wait(spin_ns);
            if (m_stop.load()) {
                return;
            }
            m_out = m_a + 1;
            m_done.set();
        }
    }

    spin_event_t m_req;
    spin_event_t m_done;
    std::atomic<bool> m_stop{false};
    int m_a = 0;    // published by the events' release/acquire
    int m_out = 0;
    std::thread m_th;
};

// ---- the message library ----
class inc_msg_t : public nsp::thd::msg_t<const int, int> {
protected:
    // Runs on the service thread. The value written through out is what call reads back after
    // send.
    int handler(const int* a, int* out) override
    {
        *out = *a + 1;
        return 0;
    }
};

class msg_service_t {
public:
    msg_service_t()
    {
        // The message is registered before the service thread starts, so the first send finds it.
        m_mngr.register_msg(&m_inc);
        m_th = std::thread(nsp::thd::service_thread_entry, std::ref(m_mngr), "bench", 0u, std::ref(m_stop));
    }
    ~msg_service_t()
    {
        // The stop flag is set before interrupt, so a service thread woken by interrupt can see
        // it. join then waits for that thread to leave.
        m_stop = true;
        m_mngr.interrupt();
        m_th.join();
    }
    pthread_t native_handle() { return m_th.native_handle(); }
    const nsp::thd::msg_manager_t& manager() const { return m_mngr; }
    int call(int a)
    {
        int out = 0;
        m_inc.send(a, out);
        return out;
    }

private:
    nsp::thd::msg_manager_t m_mngr;
    inc_msg_t m_inc;
    std::atomic<bool> m_stop{false};
    std::thread m_th;
};

// Placement of the two threads: 0 as the scheduler likes, 1 on two
// different CPUs, 2 both on one CPU.
template <typename Pair>
void report_sleeps(benchmark::State&, const Pair&)
{
}

// How often either side fell back to blocking, per call.
void report_sleeps(benchmark::State& state, const msg_service_t& svc)
{
    const nsp::thd::msg_stats_t st = svc.manager().stats();
    // The non-template overload is chosen for msg_service_t and the empty template for the bare
    // pairs. Example: 40 caller sleeps over 10000 calls give 0.004. With no counted calls, nothing
    // is reported, which avoids a division by zero.
    if (st.calls != 0) {
        state.counters["caller_sleeps"] = static_cast<double>(st.caller_sleeps) / static_cast<double>(st.calls);
        state.counters["service_sleeps"] = static_cast<double>(st.service_sleeps) / static_cast<double>(st.calls);
    }
}

template <typename Pair>
void run_pair(benchmark::State& state)
{
    // Built first so its thread already exists and can be pinned.
    Pair pair;
    const int placement = static_cast<int>(state.range(0));
    const int ncpu = static_cast<int>(std::thread::hardware_concurrency());
    // Placement 1 pins the caller to CPU 0 and the peer to CPU 1, but only with at least two CPUs;
    // otherwise both stay unpinned. Placement 2 puts both on CPU 0, so each hand-off must switch
    // threads on that CPU.
    if (placement == 1 && ncpu >= 2) {
        bench_pin(pthread_self(), 0);
        bench_pin(pair.native_handle(), 1);
    } else if (placement == 2) {
        bench_pin(pthread_self(), 0);
        bench_pin(pair.native_handle(), 0);
    }
    // Each result feeds the next call, which keeps calls strictly sequential and keeps the value
    // from being optimised away.
    int v = 0;
    for (int i = 0; i < 1000; ++i) {
        v = pair.call(v);  // warm up: both threads running
    }
    for (auto _ : state) {
        v = pair.call(v);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
    report_sleeps(state, pair);
    // -1 removes the caller's pinning, so the next benchmark starts unpinned.
    bench_pin(pthread_self(), -1);
}

void BM_bare_cv_handoff(benchmark::State& state)
{
    run_pair<cv_pair_t>(state);
}
void BM_bare_spin_handoff(benchmark::State& state)
{
    run_pair<spin_pair_t>(state);
}
void BM_msg_send(benchmark::State& state)
{
    run_pair<msg_service_t>(state);
}

// Each runs at placements 0, 1 and 2. Wall-clock time is used because a waiting thread spends
// little CPU time.
BENCHMARK(BM_bare_cv_handoff)->UseRealTime()->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_bare_spin_handoff)->UseRealTime()->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_msg_send)->UseRealTime()->Arg(0)->Arg(1)->Arg(2);

// Prints the ratio to the faster bare hand-off at the end, for information.
class ratio_reporter_t : public bench_best_reporter_t {
public:
    void print_ratio() const
    {
        const char* places[] = {"scheduler's choice", "two CPUs", "one CPU"};
        std::printf("\n");
        for (int p = 0; p < 3; ++p) {
            const std::string arg = "/" + std::to_string(p);
            const double cv = best("BM_bare_cv_handoff" + arg);
            const double spin = best("BM_bare_spin_handoff" + arg);
            const double msg = best("BM_msg_send" + arg);
            // A non-positive best() means no result for that name, and the placement is skipped.
            // Example: cv 4000 ns, spin 1500 ns and msg 2100 ns give base 1500 and ratio 1.40.
            if (cv <= 0 || spin <= 0 || msg <= 0) {
                continue;
            }
            const double base = std::min(cv, spin);
            std::printf("%-18s: cv hand-off %7.0f ns, spin-then-block %7.0f ns, msg_t send %7.0f ns, "
                        "ratio to faster bare %.2f\n",
                        places[p], cv, spin, msg, msg / base);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    bench_initialize(argc, argv);
    ratio_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Runs after RunSpecifiedBenchmarks, once the reporter has been handed every run.
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
