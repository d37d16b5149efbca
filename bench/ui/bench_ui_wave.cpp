// The Wave plot's costs, offscreen, each against a baseline of the same run;
// the ratios are printed at the end.
//
//   redraw   the visible window of four channels with 720,000 stored
//            samples vs with 1,000 (target: ratio <= 1.5)
//   import   a 720,000-row four-channel record file loaded and drawn whole
//            vs open_load_file alone (target: ratio <= 2)
//   memory   resident memory that loaded file costs (target: <= 60 MB)

#include "acq/acq_main.h"
#include "bench_common.h"
#include "cfg/cfg_data_wave.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "ui/operate/wave/ui_operate_wave_display_window.h"

#include <QApplication>

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Rows are 0.0006 s apart, so 720,000 of them span just under 432 s; the draw check below relies
// on that length.
constexpr std::size_t file_rows = 720000;

// VmRSS is given in kB, so dividing by 1024 gives MB: "VmRSS:  204800 kB" gives 200. stod skips
// the blanks and stops at " kB". It returns 0 if the line is missing.
double rss_mb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// An engine of a four-channel model whose samples are made up, 0.5 s apart.
struct engine_t {
    // With the timer off, no samples come from a device: measure makes them up, and the loop calls
    // trigger once for each wanted sample while recording runs.
    explicit engine_t(std::size_t samples)
    {
        drv = std::make_unique<drv_if_t>(&remote, "M410X");
        acq_options_t o;
        o.timer = false;
        // One stamp is shared by all calls and only channel 1 advances it by 500 ms. So when
        // channel 1 is measured first in a step, all four channels of that step carry the same
        // time; the first step is 1500 ms.
        auto stamp = std::make_shared<std::uint32_t>(1000);
        o.measure = [stamp](plib_ch_t ch, plib_latest_data_t& d) {
            if (ch == PLIB_CH_1) {
                *stamp += 500;
            }
            d.time_ms = *stamp;
            // At stamp 1500 (step 3) the voltage is 12 + ch + 0.5 x (3%7) = 13.5 + ch, the current
            // is 0.5 + 0.1 x (3%3) = 0.5 A, and the power is their product.
            d.voltage = 12.0 + static_cast<int>(ch) + 0.5 * ((*stamp / 500) % 7);
            d.current = 0.5 + 0.1 * ((*stamp / 500) % 3);
            d.power = d.voltage * d.current;
            return 0u;
        };
        acq = std::make_unique<acq_main_t>(drv.get(), std::move(o));
        cfg = std::make_unique<cfg_data_wave_t>(acq.get());
        // Acquisition is switched on and recording started before the triggers, and recording
        // stops after them.
        acq->set_acq_state(1);
        cfg->set_record_run(true);
        for (std::size_t i = 0; i < samples; ++i) {
            acq->trigger();
        }
        cfg->set_record_run(false);
    }

    remote_main_t remote;
    std::unique_ptr<drv_if_t> drv;
    std::unique_ptr<acq_main_t> acq;
    std::unique_ptr<cfg_data_wave_t> cfg;
};

std::unique_ptr<ui_operate_wave_display_window_t> make_display(cfg_data_wave_t& cfg, acq_main_t* acq,
                                                               plib_wave_display_mode_t mode)
{
    // The window is shown and given one processEvents pass before it is returned, so the first
    // layout and paint fall outside the spans the callers time.
    auto d = std::make_unique<ui_operate_wave_display_window_t>(nullptr, cfg, acq, nullptr, mode, 0);
    d->resize(1000, 500);
    d->show();
    QApplication::processEvents();
    return d;
}

void draw_now(ui_operate_wave_display_window_t& d)
{
    // repaint() paints the canvas at once, where update() would only post a paint event, so the
    // drawing itself falls inside the timed span.
    d.plot()->canvas()->repaint();
}

// ---- redraw ----------------------------------------------------------------

void BM_redraw(benchmark::State& state)
{
    // Engines are cached per sample count because filling 720,000 samples is slow, and the library
    // may call this function more than once for each argument.
    static std::map<std::size_t, std::unique_ptr<engine_t>> engines;
    const auto n = static_cast<std::size_t>(state.range(0));
    auto& e = engines[n];
    if (!e) {
        e = std::make_unique<engine_t>(n);
    }
    auto d = make_display(*e->cfg, e->acq.get(), PLIB_WAVE_DISPLAY_MODE_LIVE);
    d->update_measurement();  // follows to the newest data
    for (auto _ : state) {
        d->refresh();
        draw_now(*d);
    }
    // The size of the first voltage curve after the last redraw, to compare with the stored count
    // in the run's name.
    state.counters["points"] = static_cast<double>(d->volt_curve(0)->dataSize());
}
// Arg 1000 is the baseline; main divides the time for 720000 by it.
BENCHMARK(BM_redraw)->Arg(1000)->Arg(720000)->Unit(benchmark::kMicrosecond);

// ---- import -----------------------------------------------------------------

const std::string& record_file()
{
    static std::string path;
    // The file is written once per process on first use and shared by three benchmarks. The
    // process id keeps runs apart, and main removes the file.
    if (path.empty()) {
        path = "/tmp/bench_ui_wave_" + std::to_string(::getpid()) + ".csv";
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("Product type : M410X\nProduct SRLN : \nProduct Software Version : \nNumber of channels : 4\n"
                   "Software Version : V1.0.2\nFile type: CSV\nFile version: 1.0\nInterval : 0.5S\n"
                   "Date : 2024-03-05 14:07:09\n\nTime,CH1 VOLT,CH1 CURR,CH2 VOLT,CH2 CURR,CH3 VOLT,CH3 CURR,CH4 VOLT,"
                   "CH4 CURR\n",
                   f);
        // 432 s in all, so the widest window (500 s) shows the whole file.
        for (std::size_t i = 0; i < file_rows; ++i) {
            // v cycles from 12.000 to 12.999 every 1000 rows. Channels 2 to 4 add 1, 2 and 3 V and
            // carry fixed currents.
            const double v = 12.0 + (i % 1000) * 0.001;
            std::fprintf(f, "%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f\n", i * 0.0006, v, 0.5, v + 1, 0.6, v + 2,
                         0.7, v + 3, 0.8);
        }
        std::fclose(f);
    }
    return path;
}

void BM_import_open_load_file(benchmark::State& state)
{
    const std::string& path = record_file();
    engine_t e(0);
    for (auto _ : state) {
        // Making and destroying cfg happen with timing paused, so only open_load_file is timed.
        // DoNotOptimize keeps its result in use.
        state.PauseTiming();
        auto cfg = std::make_unique<cfg_data_wave_t>(e.acq.get());
        state.ResumeTiming();
        benchmark::DoNotOptimize(cfg->open_load_file(path));
        state.PauseTiming();
        cfg.reset();
        state.ResumeTiming();
    }
}
// Three iterations in each of three repetitions; main reads reporter.best for them.
BENCHMARK(BM_import_open_load_file)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

void BM_import_and_draw(benchmark::State& state)
{
    const std::string& path = record_file();
    engine_t e(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto cfg = std::make_unique<cfg_data_wave_t>(e.acq.get());
        cfg->set_time_div(100);
        auto d = make_display(*cfg, e.acq.get(), PLIB_WAVE_DISPLAY_MODE_LIVE);
        state.ResumeTiming();
        // The timed span covers the load, handing its id to the display, and a synchronous paint.
        const std::uint32_t id = cfg->open_load_file(path);
        d->display_specified_load_file_wave_slot(id);
        draw_now(*d);
        state.PauseTiming();
        // Checked with timing paused: the fourth voltage curve must hold points and the end time
        // must reach 432 s, the file's length.
        if (d->volt_curve(3)->dataSize() == 0 || d->display_end_time() < 432) {
            state.SkipWithError("the file was not drawn whole");
        }
        // The display is destroyed before the cfg it was built on.
        d.reset();
        cfg.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_import_and_draw)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// ---- memory -----------------------------------------------------------------

double g_file_mb = 0;

void BM_memory_loaded_file(benchmark::State& state)
{
    const std::string& path = record_file();
    engine_t e(0);
    for (auto _ : state) {
        auto cfg = std::make_unique<cfg_data_wave_t>(e.acq.get());
        auto d = make_display(*cfg, e.acq.get(), PLIB_WAVE_DISPLAY_MODE_LIVE);
        // Taken after the empty display exists, so the figure covers only the load, its display
        // and its draw.
        const double before = rss_mb();
        const std::uint32_t id = cfg->open_load_file(path);
        d->display_specified_load_file_wave_slot(id);
        draw_now(*d);
        // Kept for main's summary line.
        g_file_mb = rss_mb() - before;
        state.counters["rss_mb"] = g_file_mb;
    }
}
BENCHMARK(BM_memory_loaded_file)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

}  // namespace

int main(int argc, char** argv)
{
    // Set every time, unlike bench_ui_env_t, which keeps a platform already chosen in the
    // environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench_initialize(argc, argv);
    bench_best_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double r1 = reporter.best("BM_redraw/1000");
    const double r2 = reporter.best("BM_redraw/720000");
    const double i1 = reporter.best("BM_import_open_load_file/");
    const double i2 = reporter.best("BM_import_and_draw/");
    // best() is in each benchmark's own time unit.
    std::printf("\nredraw, 720,000 vs 1,000 stored samples: %.0f us vs %.0f us, ratio %.2f (target <= 1.5)\n", r2, r1,
                r1 > 0 ? r2 / r1 : 0.0);
    std::printf("import and draw whole vs open_load_file: %.1f ms vs %.1f ms, ratio %.2f (target <= 2)\n", i2, i1,
                i1 > 0 ? i2 / i1 : 0.0);
    std::printf("resident memory of the loaded 720,000-row file: %.1f MB (target <= 60)\n", g_file_mb);
    // If no benchmark used the file, record_file() writes it here before it is removed.
    std::remove(record_file().c_str());
    return 0;
}
