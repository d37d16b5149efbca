// A search by every method against 30 simulated instruments, compared with
// the bare VXI-11 broadcast window measured in the same run: the whole
// search (broadcast, mDNS, USB, merging, "*IDN?" of every responder) must
// end within the window + 0.5 s.
//
// Run through scripts/netns-run.sh (port 111 and a loopback broadcast
// address of its own).
#include "cfg/cfg_discovery.h"
#include "sim/harness/kvr_sim_harness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

namespace {

// Both benchmarks get this same listening window, so the full search and the bare broadcast wait
// equally long, and main judges the slowest search against window_ms + 500, here 1500 ms.
constexpr unsigned window_ms = 1000;
constexpr std::size_t instruments = 30;

// These are written by the benchmarks and read by main after RunSpecifiedBenchmarks; a time left
// at 0 means that benchmark did not run, and main then prints nothing.
double g_bare_ms = 0;
double g_all_ms = 0;
std::size_t g_found = 0;
std::size_t g_identified = 0;

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_bare_broadcast_window(benchmark::State& state)
{
    // The baseline keeps the fastest of its iterations, so the ratio is taken against the shortest
    // window seen.
    double best = 1e12;
    for (auto _ : state) {
        visa_vxi11_options_t o;
        o.window_ms = window_ms;
        const double t0 = now_ms();
        const visa_vxi11_result_t r = visa_discover_vxi11(o);
        best = std::min(best, now_ms() - t0);
        benchmark::DoNotOptimize(r.resources.size());
        state.counters["found"] = static_cast<double>(r.resources.size());
    }
    g_bare_ms = best;
    state.counters["ms"] = best;
}

void BM_search_all_methods(benchmark::State& state)
{
    // The search keeps its slowest iteration, because the target must hold for every search.
    double worst = 0;
    for (auto _ : state) {
        cfg_discovery_options_t o;
        o.window_ms = window_ms;
        const double t0 = now_ms();
        const cfg_discovery_result_t r = cfg_discover(o, cfg_discovery_methods_t::system());
        worst = std::max(worst, now_ms() - t0);
        std::size_t ids = 0;
        // Only responders whose identity is cfg_identity_t::ours count as identified.
        for (const auto& f : r.found)
            ids += f.identity == cfg_identity_t::ours ? 1 : 0;
        // These are overwritten on each iteration, so the counts reported are those of the last
        // search.
        g_found = r.found.size();
        g_identified = ids;
    }
    g_all_ms = worst;
    state.counters["ms_worst"] = worst;
    state.counters["found"] = static_cast<double>(g_found);
    state.counters["identified"] = static_cast<double>(g_identified);
}

BENCHMARK(BM_bare_broadcast_window)->Iterations(3)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_all_methods)->Iterations(5)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Its exit status is ignored and its errors are discarded, so a run where the address is
    // already present goes on.
    const int rc = std::system("ip addr add 127.0.0.2/8 brd 127.255.255.255 dev lo 2>/dev/null");
    (void)rc;
    std::vector<kvr_sim_instrument_t> list;
    const char* models[] = {"N605X", "J310X", "R720X"};
    for (std::size_t i = 0; i < instruments; ++i)
        list.push_back({models[i % 3], "127.0.0." + std::to_string(i + 2), "", 0, {}});
    kvr_sim_options_t so;
    so.start_timeout_ms = 30000;
    kvr_sim_harness_t sim(list, so);
    // Without a running simulator no benchmark runs and the program exits with 1.
    if (!sim.ok()) {
        std::cerr << "bench_discovery: " << sim.error() << " (run it through scripts/netns-run.sh)\n";
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_bare_ms > 0 && g_all_ms > 0) {
        std::printf("ratio search with all methods / bare broadcast window: %.3f (%.0f ms / %.0f ms)\n",
                    g_all_ms / g_bare_ms, g_all_ms, g_bare_ms);
        std::printf("found %zu of %zu, identified %zu; slowest search %.0f ms, target window + 500 ms = %u ms: %s\n",
                    g_found, instruments, g_identified, g_all_ms, window_ms + 500,
                    g_all_ms <= window_ms + 500 ? "met" : "MISSED");
    }
    return 0;
}
