// Firmware transfer speed against the simulated bootloader: a 256 KiB image
// over VXI-11, compared with the protocol's own pauses (100 ms after each data
// packet, 50 ms before each status read, 200 ms around the start packet)
// slept in the same run.  The transfer may cost at most 10 % beyond them.
#include "upgrade/upgrade.h"
#include "upgrade/upgrade_maker.h"
#include "sim/harness/kvr_sim_harness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;

// Converts a steady-clock span to seconds as a double, so that the transfer and pause times can be
// divided into a ratio.
double seconds(steady::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void bm_transfer_256k(benchmark::State& state)
{
    // The chunk size comes from the benchmark argument; the registration at the end runs 1024 and
    // 2048.
    const std::size_t chunk = std::size_t(state.range(0));
    const std::size_t image_size = 256 * 1024;
    kvr_sim_options_t opt;
    opt.restart_ms = 200;
    std::vector<std::string> inst_opts;
    // The 2048-byte run gives the simulated instrument two extra options. The 1024-byte run uses
    // the simulator's defaults.
    if (chunk == 2048) {
        inst_opts.push_back("cpu=STM32F207VET6");
        inst_opts.push_back("product-id=no");
    }
    kvr_sim_harness_t sim({{"J310X", "127.0.0.2", "", 0, inst_opts}}, opt);
    if (!sim.ok()) {
        state.SkipWithError(("simulator: " + sim.error()).c_str());
        return;
    }
    // A fixed seed of 1 makes every run send the same image bytes.
    std::mt19937 gen(1);
    std::vector<std::uint8_t> image(image_size);
    for (auto& b : image) {
        b = std::uint8_t(gen());
    }
    upgrade_make_options_t mo;
    mo.product = 64;
    const auto file = upgrade_make_file(image, mo);
    // Ceiling division gives the packet count: 262144 / 1024 = 256 chunks and 262144 / 2048 = 128
    // chunks.
    const std::size_t chunks = (image_size + chunk - 1) / chunk;

    for (auto _ : state) {
        upgrade_ads_v1_t engine;
        upgrade_settings_t s;
        s.restart_wait_ms = 400;
        steady::time_point window_start{};
        // Each debug line containing this text resets the window start, so the last such line
        // marks where the timed transfer begins.
        s.debug_sink = [&](const std::string& line) {
            if (line.find("upgrade_data_arr_size") != std::string::npos) {
                window_start = steady::now();
            }
        };
        std::string final_message;
        // Keeps only the last non-empty report message, which must equal the success text for the
        // run to count.
        engine.set_report([&](int, const std::string& info) {
            if (!info.empty()) {
                final_message = info;
            }
        });
        engine.set_settings(s);
        engine.set_resource_name(sim.vxi11_resource(0));
        engine.upgrade(file);
        // The window ends after upgrade() returns, so any steps that follow the data packets are
        // inside the measured time.
        const steady::time_point window_end = steady::now();
        if (final_message != "Upgrade success!") {
            state.SkipWithError(("upgrade failed: " + final_message).c_str());
            return;
        }
        const double transfer = seconds(window_end - window_start);

        // The same pauses, slept alone.
        const steady::time_point b0 = steady::now();
        // Sleeps the same pauses alone: 200 ms, plus 150 ms per chunk. That is 0.2 + 256 × 0.15 =
        // 38.6 s for 1024-byte chunks and 19.4 s for 2048.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (std::size_t i = 0; i < chunks; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double pauses = seconds(steady::now() - b0);

        // Manual time makes the benchmark report the transfer window, not the pause run.
        state.SetIterationTime(transfer);
        state.counters["transfer_s"] = transfer;
        state.counters["pauses_s"] = pauses;
        state.counters["ratio"] = transfer / pauses;
        state.counters["chunks"] = double(chunks);
        // The 1.10 limit is only printed beside the ratio; nothing here fails the run when the
        // ratio exceeds it.
        std::printf("upgrade 256 KiB in %zu-byte chunks: transfer %.3f s, protocol pauses %.3f s, ratio %.4f (limit 1.10)\n",
                    chunk, transfer, pauses, transfer / pauses);
        std::fflush(stdout);
    }
}

}  // namespace

// One iteration per chunk size, each timed manually and reported in seconds.
BENCHMARK(bm_transfer_256k)->Arg(1024)->Arg(2048)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
