// Hammers the synchronous hand-off, posts and service start/stop from many
// threads, pinned to one CPU, spread over two and under background load.
// Every scenario runs for a time budget (NSP_THD_STRESS_MS per scenario,
// default 400) and a watchdog turns a hang into a failure with a message
// long before the test time-out.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nsp_src/lib/thd/lib_thd_common.h"
#include "nsp_src/lib/thd/lib_thd_msg.h"
#include "nsp_src/lib/thd/lib_thd_msg_manager.h"

using namespace nsp::thd;
using namespace std::chrono_literals;

namespace {

constexpr int max_threads = 16;

std::chrono::milliseconds budget()
{
    static const long ms = [] {
        const char* env = std::getenv("NSP_THD_STRESS_MS");
        const long v = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
        return v > 0 ? v : 400L;
    }();
    return std::chrono::milliseconds(ms);
}

std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &set)) {
                cpus.push_back(i);
            }
        }
    }
    return cpus;
}

// Pins the calling thread; cpu < 0 leaves it to the scheduler.
void pin_self(int cpu)
{
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Aborts the process with a message if not disarmed in time: a lost
// wake-up then fails here, naming the scenario, instead of at ctest's
// time-out.
class watchdog_t {
public:
    explicit watchdog_t(std::string what, std::chrono::seconds limit = 60s)
        : m_what(std::move(what)), m_th([this, limit] { _run(limit); })
    {
    }
    ~watchdog_t()
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_done = true;
        }
        m_cond.notify_one();
        m_th.join();
    }
    void set_phase(const char* phase) { m_phase.store(phase); }

private:
    void _run(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        if (!m_cond.wait_for(lk, limit, [this] { return m_done; })) {
            std::fprintf(stderr, "watchdog: %s hangs in phase %s\n", m_what.c_str(), m_phase.load());
            std::fflush(stderr);
            std::abort();
        }
    }

    std::string m_what;
    std::atomic<const char*> m_phase{"start"};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_done = false;
    std::thread m_th;
};

// Busy threads competing for the CPUs, like a loaded build machine.
class background_load_t {
public:
    explicit background_load_t(int n)
    {
        for (int i = 0; i < n; ++i) {
            m_threads.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 20000; ++k) {
                        x = x + 1;
                    }
                }
            });
        }
    }
    ~background_load_t()
    {
        m_stop = true;
        for (auto& t : m_threads) {
            t.join();
        }
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Returns its input, writes input + 1; checks that each sender's records
// arrive in the order it made them (posts included).
class seq_msg_t : public msg_t<const int, const int, int> {
public:
    int last[max_threads] = {};  // service thread only until joined
    std::atomic<int> order_faults{0};
    std::atomic<long> runs{0};

protected:
    int handler(const int* thread, const int* seq, int* out) override
    {
        ++runs;
        int& prev = last[*thread];
        if (*seq <= prev) {
            ++order_faults;
        }
        prev = *seq;
        *out = *seq + 1;
        return *seq;
    }
    int handler_second(const int* thread, const int* seq, int* out) override
    {
        int& prev = last[*thread];
        if (*seq <= prev) {
            ++order_faults;
        }
        prev = *seq;
        *out = -*seq;
        return 1;
    }
};

// Throws for odd inputs, so exceptions cross the hand-off under load.
class odd_throws_msg_t : public msg_t<int> {
protected:
    int handler(int* v) override
    {
        if ((*v & 1) != 0) {
            throw std::runtime_error("odd");
        }
        return *v / 2;
    }
};

struct service_t {
    msg_manager_t mngr;
    seq_msg_t seq;
    seq_msg_t seq2;
    odd_throws_msg_t odd;
    std::atomic<bool> stop{false};
    std::thread th;

    service_t()
    {
        mngr.register_msg(&seq);
        mngr.register_msg(&seq2);
        mngr.register_msg(&odd);
    }
    void start(int cpu)
    {
        stop = false;
        mngr.open();
        th = std::thread([this, cpu] {
            pin_self(cpu);
            service_thread_entry(mngr, "stress", 20, stop);
        });
    }
    void halt()
    {
        stop = true;
        mngr.interrupt();
        th.join();
    }
};

struct counts_t {
    std::atomic<long> calls{0};
    std::atomic<long> stopped{0};
    std::atomic<long> wrong{0};
    std::atomic<long> posts{0};
    std::atomic<long> exceptions{0};
};

// One sender: calls (first and second handler), posts and post_if_idle in
// one sequence, plus calls whose handler throws.  Runs until stop_at, or
// until the service reports it stopped when until_stopped is set.
void sender(service_t& svc, int id, int cpu, std::chrono::steady_clock::time_point stop_at, bool until_stopped,
            counts_t& c)
{
    pin_self(cpu);
    int seq = 0;
    for (unsigned i = 0;; ++i) {
        if (!until_stopped && (i & 63u) == 0 && std::chrono::steady_clock::now() >= stop_at) {
            return;
        }
        seq_msg_t& m = (i & 1u) != 0 ? svc.seq : svc.seq2;
        int ret = 0;
        int out = 0;
        const int s = ++seq;
        switch (i % 8) {
        case 3:
            m.post(id, s, 0);
            ++c.posts;
            continue;
        case 5:
            if (m.post_if_idle(id, s, 0)) {
                ++c.posts;
            }
            continue;
        case 6: {
            int v = s;
            try {
                ret = svc.odd.send(v);
                if (ret == msg_ret_stopped) {
                    ++c.stopped;
                } else if ((v & 1) != 0 || ret != v / 2) {
                    ++c.wrong;
                }
            } catch (const std::runtime_error&) {
                ++c.exceptions;
                if ((v & 1) == 0) {
                    ++c.wrong;
                }
            }
            break;
        }
        case 7:
            ret = m.send_second(id, s, out);
            if (ret == msg_ret_stopped) {
                ++c.stopped;
            } else if (ret != 1 || out != -s) {
                ++c.wrong;
            }
            break;
        default:
            ret = m.send(id, s, out);
            if (ret == msg_ret_stopped) {
                ++c.stopped;
            } else if (ret != s || out != s + 1) {
                ++c.wrong;
            }
            break;
        }
        ++c.calls;
        if (ret == msg_ret_stopped && until_stopped) {
            return;
        }
    }
}

struct placement_t {
    const char* name;
    int service_cpu;  // -1: scheduler's choice
    int sender_cpu;
    int load_threads;
};

std::vector<placement_t> placements()
{
    const std::vector<int> cpus = allowed_cpus();
    std::vector<placement_t> out;
    out.push_back({"free", -1, -1, 0});
    if (!cpus.empty()) {
        out.push_back({"one_cpu", cpus[0], cpus[0], 0});
    }
    if (cpus.size() >= 2) {
        out.push_back({"two_cpus", cpus[0], cpus[1], 0});
        out.push_back({"two_cpus_loaded", cpus[0], cpus[1], 2});
    }
    out.push_back({"free_loaded", -1, -1, 4});
    return out;
}

void report(const char* what, const placement_t& p, long iterations, const counts_t& c,
            std::chrono::steady_clock::duration took)
{
    std::printf("%-34s %-16s iterations %7ld calls %8ld posts %7ld stopped %5ld exceptions %6ld in %5lld ms\n", what,
                p.name, iterations, c.calls.load(), c.posts.load(), c.stopped.load(), c.exceptions.load(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::fflush(stdout);
}

}  // namespace

TEST(nsp_thd_stress, many_senders_on_one_service)
{
    for (const placement_t& p : placements()) {
        SCOPED_TRACE(p.name);
        watchdog_t dog(std::string("many_senders/") + p.name);
        background_load_t load(p.load_threads);
        service_t svc;
        svc.start(p.service_cpu);
        counts_t c;
        const auto t0 = std::chrono::steady_clock::now();
        const auto stop_at = t0 + budget();
        std::vector<std::thread> senders;
        for (int id = 0; id < 6; ++id) {
            senders.emplace_back(sender, std::ref(svc), id, p.sender_cpu, stop_at, false, std::ref(c));
        }
        for (auto& t : senders) {
            t.join();
        }
        dog.set_phase("halt");
        svc.halt();
        report("many_senders_on_one_service", p, 1, c, std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(c.wrong.load(), 0);
        EXPECT_EQ(c.stopped.load(), 0);
        EXPECT_GT(c.exceptions.load(), 0);
        EXPECT_EQ(svc.seq.order_faults.load() + svc.seq2.order_faults.load(), 0);
        // Every post ran but those still queued at the stop.
        EXPECT_LE(svc.seq.runs.load() + svc.seq2.runs.load(), c.calls.load() + c.posts.load());
    }
}

// Senders call until the service reports it stopped; the stop lands at a
// random point of their calls.  Nothing may hang, and no call may get a
// wrong result.
TEST(nsp_thd_stress, calls_racing_the_stop)
{
    for (const placement_t& p : placements()) {
        SCOPED_TRACE(p.name);
        watchdog_t dog(std::string("calls_racing_the_stop/") + p.name);
        background_load_t load(p.load_threads);
        counts_t c;
        long cycles = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const auto stop_at = t0 + budget();
        unsigned rnd = 12345;
        while (std::chrono::steady_clock::now() < stop_at) {
            dog.set_phase("create");
            auto svc = std::make_unique<service_t>();
            // Half the cycles let the senders call before the thread runs.
            const bool early = (cycles & 1) == 0;
            if (!early) {
                svc->start(p.service_cpu);
            }
            std::vector<std::thread> senders;
            for (int id = 0; id < 3; ++id) {
                senders.emplace_back(sender, std::ref(*svc), id, p.sender_cpu, stop_at, true, std::ref(c));
            }
            if (early) {
                svc->start(p.service_cpu);
            }
            rnd = rnd * 1103515245u + 12345u;
            std::this_thread::sleep_for(std::chrono::microseconds((rnd >> 16) % 400));
            dog.set_phase("halt");
            svc->halt();
            dog.set_phase("join senders");
            for (auto& t : senders) {
                t.join();
            }
            EXPECT_EQ(svc->seq.order_faults.load() + svc->seq2.order_faults.load(), 0);
            dog.set_phase("destroy");
            svc.reset();
            ++cycles;
        }
        report("calls_racing_the_stop", p, cycles, c, std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(c.wrong.load(), 0);
        EXPECT_GE(c.stopped.load(), cycles * 3);
    }
}

// One manager stopped and started again while senders keep calling: every
// call either runs or reports the stop, at once.
TEST(nsp_thd_stress, restarts_of_one_service)
{
    for (const placement_t& p : placements()) {
        SCOPED_TRACE(p.name);
        watchdog_t dog(std::string("restarts/") + p.name);
        background_load_t load(p.load_threads);
        service_t svc;
        counts_t c;
        long cycles = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const auto stop_at = t0 + budget();
        std::vector<std::thread> senders;
        svc.start(p.service_cpu);
        for (int id = 0; id < 3; ++id) {
            senders.emplace_back(sender, std::ref(svc), id, p.sender_cpu, stop_at, false, std::ref(c));
        }
        while (std::chrono::steady_clock::now() < stop_at) {
            std::this_thread::sleep_for(std::chrono::microseconds(50 + (cycles % 7) * 60));
            dog.set_phase("halt");
            svc.halt();
            if ((cycles & 1) != 0) {
                std::this_thread::sleep_for(100us);  // calls now see the stop
            }
            dog.set_phase("start");
            svc.start(p.service_cpu);
            ++cycles;
        }
        dog.set_phase("join senders");
        for (auto& t : senders) {
            t.join();
        }
        svc.halt();
        report("restarts_of_one_service", p, cycles, c, std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(c.wrong.load(), 0);
        EXPECT_EQ(svc.seq.order_faults.load() + svc.seq2.order_faults.load(), 0);
    }
}

// Short-lived services, each with one call and one post, the way a
// connection's services come and go.
TEST(nsp_thd_stress, services_created_and_destroyed)
{
    for (const placement_t& p : placements()) {
        SCOPED_TRACE(p.name);
        watchdog_t dog(std::string("create_destroy/") + p.name);
        background_load_t load(p.load_threads);
        counts_t c;
        long cycles = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const auto stop_at = t0 + budget();
        pin_self(p.sender_cpu);
        while (std::chrono::steady_clock::now() < stop_at) {
            service_t svc;
            svc.start(p.service_cpu);
            svc.seq.post(0, 1, 0);
            int out = 0;
            if (svc.seq.send(0, 2, out) != 2 || out != 3) {
                ++c.wrong;
            }
            ++c.calls;
            ++c.posts;
            svc.seq2.post(1, 1, 0);  // may still be queued at the stop: freed undispatched
            svc.halt();
            ++cycles;
        }
        if (p.sender_cpu >= 0) {
            const std::vector<int> cpus = allowed_cpus();
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : cpus) {
                CPU_SET(cpu, &set);
            }
            sched_setaffinity(0, sizeof set, &set);
        }
        report("services_created_and_destroyed", p, cycles, c, std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(c.wrong.load(), 0);
        EXPECT_GT(cycles, 0);
    }
}
