// The List tab of a four-channel instrument (M430X) with 50 steps per
// channel: building it, and importing a 50-step x 4-channel CSV into it.
// Baseline in the same run: building the Home tab of the same instrument.
// Each build or import includes the first show and the events it causes
// (layout, polish, paint on the offscreen platform), as a user would wait
// for them.  Counters: medians in ms and the ratio to the baseline.

#include "bench_ui_env.h"
#include "bench_common.h"
#include "cfg/cfg_device.h"
#include "cfg/cfg_list_csv.h"
#include "cfg/cfg_resource_mngr.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/operate/list/ui_operate_list_window.h"
#include "ui/ui_application.h"
#include "ui/ui_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Four channels of 50 steps each: the stored lists and the CSV for the import both use these
// sizes, so each side holds 4 x 50 = 200 steps.
constexpr int k_channels = 4;
constexpr int k_steps = 50;

using clock_t_ = std::chrono::steady_clock;

// Milliseconds since t0 on the steady clock, kept as a fraction so that sub-millisecond spans
// still count.
double ms_since(clock_t_::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clock_t_::now() - t0).count();
}

// Takes the vector by value so nth_element reorders a copy and leaves the caller's samples alone.
// For an even count it returns the upper middle value: with 4 samples it returns index 2, the
// third smallest; with 25 it returns index 12. An empty vector gives 0.
double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

std::vector<cfg_list_step_t> steps_of(int ch)
{
    std::vector<cfg_list_step_t> out;
    for (int i = 0; i < k_steps; ++i) {
        cfg_list_step_t s;
        s.step = i + 1;
        s.voltage = 0.1 * ((i + ch) % 50);
        s.current = 0.05 * (i % 40);
        s.time = 0.5 + i;
        out.push_back(s);
    }
    return out;
}

struct fixture_t {
    fixture_t()
    {
        device_mngr = std::make_unique<ui_device_mngr_t>(nullptr, "M430X");
        cfg_device_t* dev = device_mngr->mngr()->device();
        cfg_list_step_map_t map;
        for (int ch = 0; ch < k_channels; ++ch) {
            dev->set_list(ch, steps_of(ch));
            dev->set_steps(ch, k_steps);
            // Channel ch is written with the steps built for k_channels - ch: channel 0 gets 4's,
            // 1 gets 3's, 2 keeps its own and 3 gets 1's.
            map[ch] = steps_of(k_channels - ch);
        }
        // The process id in the name keeps concurrent runs from sharing one file in the temp
        // folder. The destructor removes the file.
        csv = QDir::temp().filePath(QString("bench_ui_list_%1.csv").arg(QCoreApplication::applicationPid()));
        cfg_list_csv_write(csv.toStdString(), map, false);
        // The import's file dialog and result box answer at once.
        ui_dialog::set_responder([this](const ui_dialog_request_t& req) {
            ui_dialog_answer_t a;
            // Open-file requests get the CSV path and save requests get an empty answer. Any other
            // request, such as the result box, has its text kept for the success check in the
            // import benchmark.
            if (req.kind == ui_dialog_request_t::OPEN_FILE) {
                a.file = csv;
            } else if (req.kind != ui_dialog_request_t::SAVE_FILE) {
                last_text = req.text;
            }
            return a;
        });
    }
    ~fixture_t()
    {
        // The responder captures this, so it has to be removed before the fixture goes away.
        ui_dialog::set_responder(nullptr);
        QFile::remove(csv);
    }

    template <class W>
    std::unique_ptr<W> build()
    {
        // Both window types take (parent, device manager), so Home and List are built on the same
        // device. The show and one processEvents pass put the first polish, layout and paint
        // inside the caller's timed span.
        auto w = std::make_unique<W>(nullptr, device_mngr.get());
        w->resize(1100, 600);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }

    std::unique_ptr<ui_device_mngr_t> device_mngr;
    QString csv;
    QString last_text;
};

fixture_t& fixture()
{
    // Made on first use, after bench_ui_env_t in main has created the application. Both benchmarks
    // share it, so the CSV is written once.
    static fixture_t f;
    return f;
}

void report(benchmark::State& state, std::vector<double>& base, std::vector<double>& ours)
{
    const double b = median(base);
    const double o = median(ours);
    state.counters["home_ms"] = b;
    state.counters["list_ms"] = o;
    // The ratio is List over Home: 30 ms against 12 ms gives 2.5. A zero baseline gives 0 rather
    // than a division.
    state.counters["ratio"] = b > 0 ? o / b : 0;
}

void BM_build_list_tab_vs_home_tab(benchmark::State& state)
{
    fixture_t& f = fixture();
    std::vector<double> base;
    std::vector<double> ours;
    for (auto _ : state) {
        auto t0 = clock_t_::now();
        // Home and List are timed in turn within each iteration, so both medians come from the
        // same stretch of the run.
        auto home = f.build<ui_operate_home_window_t>();
        base.push_back(ms_since(t0));
        home.reset();
        t0 = clock_t_::now();
        auto list = f.build<ui_operate_list_window_t>();
        ours.push_back(ms_since(t0));
        list.reset();
        // Deferred deletions posted by the resets run here, outside both timed spans, and not
        // inside the next build's processEvents.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    report(state, base, ours);
}

void BM_import_csv_vs_home_tab(benchmark::State& state)
{
    fixture_t& f = fixture();
    // One List window is built once and reused, so each iteration times only the import and the
    // events it causes.
    auto list = f.build<ui_operate_list_window_t>();
    std::vector<double> base;
    std::vector<double> ours;
    for (auto _ : state) {
        auto t0 = clock_t_::now();
        auto home = f.build<ui_operate_home_window_t>();
        base.push_back(ms_since(t0));
        home.reset();
        // Cleared first so that a success text left from an earlier iteration can't pass the check
        // below.
        f.last_text.clear();
        t0 = clock_t_::now();
        list->import_list();
        QCoreApplication::processEvents();
        ours.push_back(ms_since(t0));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Anything other than this text from the result box stops the benchmark, rather than
        // report the times of a failed import.
        if (f.last_text != "The list of all channels is successfully imported!") {
            state.SkipWithError("import failed");
            break;
        }
    }
    report(state, base, ours);
}

BENCHMARK(BM_build_list_tab_vs_home_tab)->Iterations(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import_csv_vs_home_tab)->Iterations(25)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    bench_ui_env_t env(argv);
    // Few, long iterations: the medians above are the figures; repetitions
    // only repeat them.
    std::vector<char*> args(argv, argv + argc);
    // The static array keeps the string alive and writable for Initialize, which takes char**. It
    // is inserted right after the program name.
    static char reps[] = "--benchmark_repetitions=3";
    args.insert(args.begin() + 1, reps);
    // The count is passed by pointer because Initialize may take out the flags it recognises.
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
