// One "*IDN?" query as the Scpi console makes it (handed to the bundle's
// worker, the reply delivered to the GUI thread's event loop) against the
// same query through remote_main_t::query called directly, on the same
// bundle and session of a simulated instrument, over VXI-11 (argument 0) and
// a raw socket (1), in the same run.  The simulator serves on 127.0.0.2: run
// through scripts/netns-run.sh.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_common.h"
#include "remote/remote_main.h"
#include "sim/harness/kvr_sim_harness.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_connect_mngr.h"
#include "ui/ui_panel_call.h"

namespace {

// Argument 1 of each benchmark: the pause between a query's write and its
// read.  0 compares the paths alone; 50 ms is the console's own pause, what
// a user's query costs.
constexpr int console_delay_ms = 50;

mngr_t* g_mngr = nullptr;
std::uint32_t g_sessions[2] = {0, 0};

void BM_remote_query_direct(benchmark::State& state)
{
    remote_main_t* remote = g_mngr->remote();
    const std::uint32_t session = g_sessions[state.range(0)];
    const int delay = static_cast<int>(state.range(1));
    std::string reply;
    for (auto _ : state) {
        if (remote->query(session, "*IDN?\n", reply, delay) != 0) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_remote_query_direct)->ArgsProduct({{0, 1}, {0, console_delay_ms}})->UseRealTime();

void BM_console_query_panel_path(benchmark::State& state)
{
    QObject guard;
    QEventLoop loop;
    const std::uint32_t session = g_sessions[state.range(0)];
    const int delay = static_cast<int>(state.range(1));
    for (auto _ : state) {
        bool ok = false;
        ui_panel_call::run(
            g_mngr, &guard,
            [session, delay](mngr_t* m) {
                std::string reply;
                const int st = m->remote()->query(session, "*IDN?\n", reply, delay);
                return st == 0 ? reply : std::string();
            },
            [&](const std::string& reply) {
                ok = !reply.empty();
                loop.quit();
            });
        loop.exec();
        if (!ok) {
            state.SkipWithError("query failed");
            break;
        }
    }
}
BENCHMARK(BM_console_query_panel_path)->ArgsProduct({{0, 1}, {0, console_delay_ms}})->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    bench_initialize(argc, argv);

    kvr_sim_harness_t sim({{"N605X", "127.0.0.2", "", 0, {}}});
    if (!sim.ok()) {
        std::fprintf(stderr, "bench_scpi: simulator not started (%s); run inside scripts/netns-run.sh\n",
                     sim.error().c_str());
        return 1;
    }
    g_mngr = ui_connect_mngr_t::instance().create_mngr("N605X");
    const std::string resources[2] = {sim.vxi11_resource(0), sim.socket_resource(0)};
    for (int i = 0; i < 2; ++i) {
        if (g_mngr->remote()->open(resources[i], g_sessions[i]) != 0) {
            std::fprintf(stderr, "bench_scpi: cannot open %s\n", resources[i].c_str());
            return 1;
        }
    }

    bench_best_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* const names[2] = {"VXI-11", "SOCKET"};
    std::printf("\n");
    for (int i = 0; i < 4; ++i) {
        const int delay = i < 2 ? 0 : console_delay_ms;
        const std::string arg = "/" + std::to_string(i % 2) + "/" + std::to_string(delay);
        const double direct = reporter.best("BM_remote_query_direct" + arg);
        const double panel = reporter.best("BM_console_query_panel_path" + arg);
        if (direct > 0 && panel > 0) {
            std::printf("%-7s pause %2d ms: query through the panel call path %9.1f us, direct %9.1f us, "
                        "ratio %.3f (target <= 1.20)\n",
                        names[i % 2], delay, panel / 1000, direct / 1000, panel / direct);
        }
    }
    benchmark::Shutdown();
    for (std::uint32_t session : g_sessions) {
        g_mngr->remote()->close(session);
    }
    ui_connect_mngr_t::instance().destroy_mngr(g_mngr, std::string());
    return 0;
}
