// The GUI thread's responsiveness with instruments attached, offscreen:
// the delay of a 10 ms timer on the GUI thread (each gap between two of its
// ticks minus 10 ms), its 99th percentile and maximum over about 10 s,
//
//   idle     the same window with no instrument (baseline)
//   loaded   ten simulated four-channel instruments in device tabs with
//            their Home pages built, polled at the fastest interval, their
//            outputs on, one of them stalled (no replies at all)
//
// Targets (loaded): p99 <= 16 ms (one frame), max <= 50 ms. Runs inside a
// network namespace (scripts/bench.sh does), as the simulator serves on
// 127.0.0.x and port 111.

#include "bench_ui_env.h"
#include "bench_common.h"
#include "cfg/cfg_device.h"
#include "cfg/cfg_resource_mngr.h"
#include "sim/harness/kvr_sim_harness.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/home/ui_operate_home_channel_widget.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/ui_application.h"
#include "ui/ui_bundle.h"
#include "ui/ui_dialog.h"
#include "ui/widget/ui_switch_button.h"
#include "ui/widget/ui_widget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int k_instruments = 10;
constexpr int k_stalled = k_instruments - 1;
constexpr const char* k_model = "M430X";  // four channels
constexpr int k_window_ms = 10000;

using steady = std::chrono::steady_clock;

template <class F>
bool wait_for(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct latency_t {
    double p99_ms = 0;
    double max_ms = 0;
    std::size_t ticks = 0;
    int updates = 0;  // measurement notifications the tabs got meanwhile
};

int g_updates = 0;

// Runs the event loop for `ms` with a 10 ms timer and returns its delays.
latency_t measure_latency(int ms)
{
    std::vector<double> delays;
    delays.reserve(static_cast<std::size_t>(ms / 10 + 16));
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(10);
    steady::time_point last = steady::now();
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const steady::time_point now = steady::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        delays.push_back(std::max(0.0, gap - 10.0));
    });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    const int updates_before = g_updates;
    last = steady::now();
    beat.start();
    loop.exec();
    beat.stop();
    latency_t out;
    out.ticks = delays.size();
    out.updates = g_updates - updates_before;
    if (delays.empty()) {
        return out;
    }
    std::sort(delays.begin(), delays.end());
    out.max_ms = delays.back();
    out.p99_ms = delays[std::min(delays.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(delays.size())))];
    return out;
}

// One device tab as the main window builds it: its device manager and
// operate window (Home page current) on a page of the tab widget.
struct tab_t {
    QWidget* page = nullptr;
    std::unique_ptr<ui_device_mngr_t> device_mngr;
    ui_operate_window_t* operate = nullptr;
};

struct world_t {
    world_t()
    {
        window.resize(1400, 900);
        window.show();
        QCoreApplication::processEvents();
    }
    ~world_t() { teardown(); }

    // Starts the instruments, builds and connects their tabs, sets every
    // channel of the live ones to 5 V / 1 A with its output on, then stalls
    // the last one. False (with `error`) when something did not come up.
    bool load()
    {
        std::vector<kvr_sim_instrument_t> list;
        for (int i = 0; i < k_instruments; ++i) {
            kvr_sim_instrument_t inst;
            inst.model = k_model;
            inst.address = "127.0.0." + std::to_string(2 + i);
            list.push_back(inst);
        }
        sim = std::make_unique<kvr_sim_harness_t>(list);
        if (!sim->ok()) {
            error = sim->error();
            return false;
        }
        for (int i = 0; i < k_instruments; ++i) {
            tab_t t;
            t.page = new QWidget;
            t.device_mngr = std::make_unique<ui_device_mngr_t>(t.page, k_model);
            t.operate = new ui_operate_window_t(t.page, t.device_mngr.get());
            auto* lay = new QVBoxLayout(t.page);
            lay->addWidget(t.operate);
            t.device_mngr->set_windows(nullptr, t.operate);
            QObject::connect(t.operate, &ui_operate_window_t::measurement_change, [](int) { ++g_updates; });
            window.addTab(t.page, QString("%1 %2").arg(k_model).arg(i + 1));
            t.device_mngr->process_connect(QString::fromStdString(sim->vxi11_resource(static_cast<std::size_t>(i))));
            tabs.push_back(std::move(t));
        }
        const bool connected = wait_for(
            [&] {
                for (const tab_t& t : tabs) {
                    if (t.device_mngr->busy() || !ui_bundle::session_open(t.device_mngr->mngr())) {
                        return false;
                    }
                }
                return true;
            },
            60000);
        if (!connected) {
            error = "not every instrument connected";
            return false;
        }
        for (int i = 0; i < k_instruments; ++i) {
            tab_t& t = tabs[static_cast<std::size_t>(i)];
            t.device_mngr->mngr()->device()->wave().set_interval(0.5);  // the fastest
            if (i == k_stalled) {
                continue;
            }
            for (ui_operate_home_channel_widget_t* w : t.operate->home()->channel_widgets()) {
                w->voltage_spin()->setValue(5.0 + i);
                w->current_spin()->setValue(1.0);
                w->set_button()->click();
                w->switch_button()->first_button()->click();
            }
        }
        // Let the calls above go out before the stall.
        wait_for([] { return false; }, 3000);
        if (!sim->fault_stall(static_cast<std::size_t>(k_stalled))) {
            error = "the simulator refused the stall";
            return false;
        }
        window.setCurrentIndex(0);
        wait_for([] { return false; }, 1000);
        // What the visible page shows (a check that the load is real).
        ui_operate_home_channel_widget_t* first = tabs.front().operate->home()->channel_widgets().front();
        std::printf("tab 1 CH1: %s | %s\n", qPrintable(first->voltage_label()->text()),
                    qPrintable(first->current_label()->text()));
        return true;
    }

    void teardown()
    {
        if (sim) {
            sim->clear_faults(static_cast<std::size_t>(k_stalled));
        }
        // Windows first: they take their callbacks off the bundles.
        for (tab_t& t : tabs) {
            delete t.operate;
            t.device_mngr.reset();
        }
        for (tab_t& t : tabs) {
            delete t.page;
        }
        tabs.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sim.reset();
    }

    QTabWidget window;
    std::unique_ptr<kvr_sim_harness_t> sim;
    std::vector<tab_t> tabs;
    std::string error;
};

// Made after the application and destroyed before it.
std::unique_ptr<world_t> g_world;

world_t& world() { return *g_world; }

latency_t g_idle;
latency_t g_loaded;

void report(benchmark::State& state, const latency_t& l)
{
    state.counters["p99_ms"] = l.p99_ms;
    state.counters["max_ms"] = l.max_ms;
    state.counters["ticks"] = static_cast<double>(l.ticks);
    state.counters["updates"] = l.updates;
}

void BM_gui_latency_idle(benchmark::State& state)
{
    world_t& w = world();
    for (auto _ : state) {
        g_idle = measure_latency(k_window_ms);
    }
    (void)w;
    report(state, g_idle);
}

void BM_gui_latency_ten_instruments_one_stalled(benchmark::State& state)
{
    world_t& w = world();
    if (w.tabs.empty() && !w.load()) {
        state.SkipWithError(w.error.c_str());
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        g_loaded = measure_latency(k_window_ms);
    }
    report(state, g_loaded);
}

BENCHMARK(BM_gui_latency_idle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gui_latency_ten_instruments_one_stalled)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    bench_ui_env_t env(argv);
    // Nobody is there to close a box: every one is answered at once.
    ui_dialog::set_responder([](const ui_dialog_request_t&) { return ui_dialog_answer_t{}; });
    g_world = std::make_unique<world_t>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world.reset();
    ui_dialog::set_responder(nullptr);

    std::printf("\nGUI thread timer delay (10 ms timer, %d s each):\n", k_window_ms / 1000);
    std::printf("  idle:                           p99 %6.2f ms  max %6.2f ms  (%zu ticks)\n", g_idle.p99_ms,
                g_idle.max_ms, g_idle.ticks);
    std::printf("  %d x %s, one stalled:       p99 %6.2f ms  max %6.2f ms  (%zu ticks, %d measurement updates)\n",
                k_instruments, k_model, g_loaded.p99_ms, g_loaded.max_ms, g_loaded.ticks, g_loaded.updates);
    std::printf("  loaded - idle:                  p99 %+6.2f ms  max %+6.2f ms\n", g_loaded.p99_ms - g_idle.p99_ms,
                g_loaded.max_ms - g_idle.max_ms);
    const bool met = g_loaded.ticks > 0 && g_loaded.p99_ms <= 16.0 && g_loaded.max_ms <= 50.0;
    std::printf("  target p99 <= 16 ms, max <= 50 ms: %s\n", met ? "met" : "MISSED");
    return 0;
}
