// CPU time of this process while ten instruments sit connected, against the
// same wall-clock span with nothing running, measured in the same run:
//
//   no_threads         the baseline: only the main thread, asleep
//   standin            the message threads alone: ten instruments' worth of
//                      services (remote, acq, list), the timer posting each
//                      acq service a trigger every 0.5 s, each step making
//                      eight calls into its remote service
//   sim_connected      ten bundles connected to kvr_sim, acquisition off
//   sim_polled         the same, each polled at 0.5 s by its engine
//
// The simulator is a child process: its CPU time is not counted.  Needs
// the private network namespace (scripts/netns-run.sh).  The span of one
// measurement is ARBEL_IDLE_SPAN_S seconds (default 5).

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "nsp_src/lib/lib_timer/lib_timer.h"
#include "nsp_src/lib/thd/lib_thd_common.h"
#include "nsp_src/lib/thd/lib_thd_msg.h"
#include "nsp_src/lib/thd/lib_thd_msg_manager.h"
#include "sim/harness/kvr_sim_harness.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_connect_mngr.h"

namespace {

constexpr int instruments = 10;
constexpr std::uint32_t poll_ms = 500;

// An unset, non-numeric, zero or negative ARBEL_IDLE_SPAN_S gives 5 s, since atof yields 0 for
// text it cannot read.
double span_s()
{
    const char* env = std::getenv("ARBEL_IDLE_SPAN_S");
    const double v = env != nullptr ? std::atof(env) : 0;
    return v > 0 ? v : 5.0;
}

double process_cpu_s()
{
    // CLOCK_PROCESS_CPUTIME_ID sums the CPU time of every thread of this process; a child process
    // such as the simulator is not included.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One span of wall-clock time asleep; reports the process CPU it cost as a
// percentage of one core.
void measure(benchmark::State& state)
{
    // CPU and wall time are summed over all iterations, so the percentage stays right if the
    // iteration count is raised from 1.
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = process_cpu_s();
        // The measuring thread only sleeps, so nearly all CPU counted over the span comes from the
        // other threads.
        std::this_thread::sleep_for(std::chrono::duration<double>(span_s()));
        const double c1 = process_cpu_s();
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        // With UseManualTime the reported time is this measured wall span rather than the
        // library's own timing.
        state.SetIterationTime(w);
        cpu += c1 - c0;
        wall += w;
    }
    // For example, 0.05 s of CPU over a 5 s span gives 1 %.
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}

// ---- stand-in: the message threads alone --------------------------------

// The remote service of one instrument: a query costs no time here.
class query_msg_t : public nsp::thd::msg_t<const int, int> {
protected:
    int handler(const int* in, int* out) override
    {
        *out = *in + 1;
        return 0;
    }
};

// One message manager and its service thread; the destructor sets stop, interrupts the manager to
// wake a waiting thread, then joins, and the joinable check covers a service that was never
// started.
struct service_t {
    nsp::thd::msg_manager_t mngr;
    std::atomic<bool> stop{false};
    std::thread th;

    void start(const char* name)
    {
        th = std::thread(nsp::thd::service_thread_entry, std::ref(mngr), name, 100u, std::ref(stop));
    }
    ~service_t()
    {
        stop = true;
        mngr.interrupt();
        if (th.joinable()) {
            th.join();
        }
    }
};

// The step sends eight queries into the query message, which is registered with the remote
// service's manager.
class step_msg_t : public nsp::thd::msg_t<> {
public:
    explicit step_msg_t(query_msg_t& query) : m_query(query) {}

protected:
    int handler() override
    {
        for (int i = 0; i < 8; ++i) {
            int out = 0;
            m_query.send(i, out);
        }
        return 0;
    }

private:
    query_msg_t& m_query;
};

// Nothing in this file sends this message; it only gives the list service something to register,
// so that thread just waits.
class idle_msg_t : public nsp::thd::msg_t<> {};

// Members are destroyed in reverse order, so the three services stop and join before the messages
// they handle are destroyed.
struct standin_instrument_t {
    query_msg_t query;
    step_msg_t step{query};
    idle_msg_t list_step;
    service_t remote;
    service_t acq;
    service_t list;
    std::uint32_t timer_id = 0;

    standin_instrument_t()
    {
        // Each message is registered with its manager before that manager's thread starts.
        remote.mngr.register_msg(&query);
        acq.mngr.register_msg(&step);
        list.mngr.register_msg(&list_step);
        remote.start("remote");
        acq.start("acq");
        list.start("list");
        timer_id = lib_timer_t::instance().add_timer([this](int) { step.post_if_idle(); }, poll_ms,
                                                     lib_timer_t::infinite, true);
    }
    // The timer is removed in the destructor body, which runs before the services are stopped.
    ~standin_instrument_t() { lib_timer_t::instance().remove_timer(timer_id); }
};

// ---- the real bundles against the simulator -----------------------------

const char* const models[instruments] = {"N605X", "N601X", "M430X", "H210X", "J310X",
                                         "R720X", "N625X", "M410X", "H220X", "R710X"};

// The constructor starts the simulator, creates one bundle per model and connects each to its
// simulated instrument; at the first failure it stores a message in error and returns, keeping
// what was built so far.
struct sim_bench_t {
    std::unique_ptr<kvr_sim_harness_t> sim;
    std::unique_ptr<ui_connect_mngr_t> reg;
    std::vector<mngr_t*> bundles;
    std::string error;

    sim_bench_t()
    {
        std::vector<kvr_sim_instrument_t> list;
        for (int i = 0; i < instruments; ++i) {
            kvr_sim_instrument_t inst;
            inst.model = models[i];
            inst.address = "127.0.0." + std::to_string(2 + i);
            list.push_back(inst);
        }
        sim = std::make_unique<kvr_sim_harness_t>(list);
        // On this early return reg stays null and bundles is empty, so the destructor has nothing
        // to switch off.
        if (!sim->ok()) {
            error = "kvr_sim did not start: " + sim->error();
            return;
        }
        reg = std::make_unique<ui_connect_mngr_t>();
        for (int i = 0; i < instruments; ++i) {
            mngr_t* m = reg->create_mngr(models[i]);
            if (m == nullptr) {
                error = std::string("no bundle for ") + models[i];
                return;
            }
            remote_connect_record_t rec;
            // Index i picks the simulator instrument built from models[i], so bundle and
            // instrument have the same model.
            rec.resource = sim->vxi11_resource(static_cast<std::size_t>(i));
            m->device()->set_connect_record(rec);
            if (m->device()->connect_change(PLIB_SWITCH_ON) != 0) {
                error = "connect failed: " + rec.resource;
                return;
            }
            // A bundle is added only after its connect succeeds, so the destructor switches off
            // only connected bundles.
            bundles.push_back(m);
        }
    }
    ~sim_bench_t()
    {
        // Bundles are disconnected while the simulator still runs; the registry is then released
        // before the simulator.
        for (mngr_t* m : bundles) {
            m->device()->connect_change(PLIB_SWITCH_OFF);
        }
        reg.reset();
        sim.reset();
    }
    void set_polling(bool on)
    {
        for (mngr_t* m : bundles) {
            m->acq()->set_acq_state(on ? 1 : 0);
        }
    }
};

void BM_no_threads(benchmark::State& state)
{
    measure(state);
}

void BM_standin(benchmark::State& state)
{
    std::vector<std::unique_ptr<standin_instrument_t>> insts;
    for (int i = 0; i < instruments; ++i) {
        insts.push_back(std::make_unique<standin_instrument_t>());
    }
    // The threads get a second to start before the span begins; the instruments are destroyed only
    // after measure returns.
    std::this_thread::sleep_for(std::chrono::seconds(1));  // settled
    measure(state);
}

void run_sim(benchmark::State& state, bool polling)
{
    sim_bench_t bench;
    // A setup failure marks the run as skipped, so the reporter records no percentage for it.
    if (!bench.error.empty()) {
        state.SkipWithError(bench.error.c_str());
        return;
    }
    bench.set_polling(polling);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // settled
    measure(state);
}

void BM_sim_connected(benchmark::State& state)
{
    run_sim(state, false);
}
void BM_sim_polled(benchmark::State& state)
{
    run_sim(state, true);
}

BENCHMARK(BM_no_threads)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_standin)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_sim_connected)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_sim_polled)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Keeps each benchmark's CPU percentage; prints them against the baseline.
class cpu_reporter_t : public benchmark::ConsoleReporter {
public:
    // Only error-free iteration runs that carry cpu_percent are kept, keyed by function name
    // alone.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("cpu_percent");
            if (r.run_type == Run::RT_Iteration && !r.error_occurred && it != r.counters.end()) {
                m_cpu[r.run_name.function_name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_summary() const
    {
        // A missing baseline comes back as -1 and is treated as 0 here and in line.
        const double base = get("BM_no_threads");
        std::printf("\nProcess CPU time over %.1f s spans, in %% of one core, less the %.3f %% of the baseline "
                    "with no threads:\n",
                    span_s(), base < 0 ? 0 : base);
        line("message threads alone (stand-in)", "BM_standin", base, 0);
        line("ten instruments connected, not polled", "BM_sim_connected", base, 0);
        // Only the polled case is shown with a target; the other two are printed without one.
        line("ten instruments polled at 0.5 s", "BM_sim_polled", base, 2.0);
    }

private:
    double get(const std::string& name) const
    {
        auto it = m_cpu.find(name);
        return it == m_cpu.end() ? -1 : it->second;
    }
    void line(const char* what, const std::string& name, double base, double target) const
    {
        const double v = get(name);
        if (v < 0) {
            std::printf("%-40s not measured\n", what);
            return;
        }
        // The net figure is the run's percentage less the baseline and can come out negative.
        const double net = v - (base < 0 ? 0 : base);
        if (target > 0) {
            // The target is printed beside the value; no pass or fail is shown.
            std::printf("%-40s %6.3f %% (target <= %.1f %%)\n", what, net, target);
        } else {
            std::printf("%-40s %6.3f %%\n", what, net);
        }
    }
    std::map<std::string, double> m_cpu;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    cpu_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
