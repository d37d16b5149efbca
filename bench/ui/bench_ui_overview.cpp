// GUI-thread time per acquisition step with the bench overview against the
// same bench without it: ten simulated instruments, each in its own device
// tab, connected, outputs on, acquiring at the fastest interval; the home
// tab in front (as a user watching the overview has it).  Windows of a few
// seconds alternate between "without" (the overview holds no instrument)
// and "with" (it shows all ten); each window's figure is the GUI thread's
// CPU time divided by the acquisition steps delivered in it.  Counters:
// medians in microseconds and the ratio (target: ratio <= 1.05).
//
// Runs in a network namespace of its own (scripts/bench.sh does this): the
// simulator serves on 127.0.0.2 to 127.0.0.11.

#include "bench_ui_env.h"
#include "bench_common.h"
#include "cfg/cfg_device.h"
#include "cfg/cfg_resource_mngr.h"
#include "sim/harness/kvr_sim_harness.h"
#include "ui/connect/ui_connect_window.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/home/ui_operate_home_channel_widget.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/operate/overview/ui_operate_overview_window.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/ui_application.h"
#include "ui/ui_bundle.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_switch_button.h"
#include "ui/widget/ui_widget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int k_instruments = 10;
constexpr int k_window_ms = 3000;
constexpr int k_rounds = 4;

double thread_cpu_us()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

template <class F>
bool wait_for(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::vector<kvr_sim_instrument_t> bench_instruments()
{
    const char* models[] = {"N605X", "J310X", "R720X", "N605X", "J310X"};
    std::vector<kvr_sim_instrument_t> out;
    for (int i = 0; i < k_instruments; ++i)
        out.push_back({models[i % 5], "127.0.0." + std::to_string(i + 2), "", 0, {}});
    return out;
}

struct bench_t {
    bench_t() : sim(bench_instruments())
    {
        tabs.resize(1180, 560);
        auto* home = new QWidget;
        overview = new ui_operate_overview_window_t(home);
        tabs.addTab(home, "home");
        if (!sim.ok()) {
            error = sim.error();
            return;
        }
        for (int i = 0; i < k_instruments; ++i) {
            auto* page = new ui_central_widget_t(sim.state(static_cast<std::size_t>(i))["model"], pugi::xml_node());
            tabs.addTab(page, QString("%1.%2").arg(i + 1).arg(QString::fromStdString(page->device_mngr()->model())));
            pages.push_back(page);
            emit page->connect_window()->connect_device(
                QString::fromStdString(sim.vxi11_resource(static_cast<std::size_t>(i))));
        }
        for (ui_central_widget_t* page : pages) {
            mngr_t* m = page->device_mngr()->mngr();
            wait_for([&] { return !page->device_mngr()->busy() && ui_panel_call::pending(m) == 0; }, 20000);
            if (!ui_bundle::session_open(m)) {
                error = "an instrument did not connect";
                return;
            }
            m->device()->set_interval(m->device()->wave().get_interval_range().first);
            // Outputs on, so the values change as on a working bench.
            for (ui_operate_home_channel_widget_t* w : page->operate_window()->home()->channel_widgets()) {
                w->voltage_spin()->setValue(5);
                w->current_spin()->setValue(1);
                w->set_button()->click();
                w->switch_button()->first_button()->click();
            }
            QObject::connect(page->operate_window(), &ui_operate_window_t::measurement_change, &tabs,
                             [this](int type) {
                                 if (type == PLIB_ACQ_NOTIFY_MEASURE)
                                     ++steps;
                             });
        }
        tabs.setCurrentIndex(0);
        tabs.show();
        wait_for([] { return false; }, 1500);
    }

    void show_overview(bool on)
    {
        QVector<ui_operate_overview_window_t::device_t> devices;
        if (on)
            for (int i = 0; i < static_cast<int>(pages.size()); ++i)
                devices.push_back({pages[static_cast<std::size_t>(i)], tabs.tabText(i + 1)});
        overview->set_devices(devices);
        overview->resize(1160, 540);
        // The rows' first polish, layout and paint belong to the switch,
        // not to the steps: done before a window starts.
        wait_for([] { return false; }, 700);
    }

    // GUI-thread CPU time per delivered acquisition step over one window.
    double measure()
    {
        QCoreApplication::processEvents();
        const long long steps0 = steps;
        const double cpu0 = thread_cpu_us();
        QEventLoop loop;
        QTimer::singleShot(k_window_ms, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = thread_cpu_us() - cpu0;
        const long long n = steps - steps0;
        return n > 0 ? cpu / static_cast<double>(n) : 0;
    }

    kvr_sim_harness_t sim;
    QTabWidget tabs;
    ui_operate_overview_window_t* overview = nullptr;
    std::vector<ui_central_widget_t*> pages;
    long long steps = 0;
    std::string error;
};

void BM_gui_time_per_step_with_overview_vs_without(benchmark::State& state)
{
    bench_t b;
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    std::vector<double> without;
    std::vector<double> with;
    long long steps = 0;
    for (auto _ : state) {
        for (int r = 0; r < k_rounds; ++r) {
            b.show_overview(false);
            without.push_back(b.measure());
            b.show_overview(true);
            with.push_back(b.measure());
        }
        steps = b.steps;
    }
    const double w0 = median(without);
    const double w1 = median(with);
    state.counters["without_us"] = w0;
    state.counters["with_us"] = w1;
    state.counters["ratio"] = w0 > 0 ? w1 / w0 : 0;
    state.counters["steps"] = static_cast<double>(steps);
    std::printf("GUI-thread time per acquisition step: without overview %.1f us, with %.1f us, ratio %.3f "
                "(target <= 1.05)\n",
                w0, w1, w0 > 0 ? w1 / w0 : 0);
    b.show_overview(false);
    for (ui_central_widget_t* page : b.pages)
        for (ui_operate_home_channel_widget_t* w : page->operate_window()->home()->channel_widgets())
            w->switch_button()->first_button()->click();
    for (ui_central_widget_t* page : b.pages)
        ui_panel_call::wait_idle(page->device_mngr()->mngr());
}

BENCHMARK(BM_gui_time_per_step_with_overview_vs_without)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    bench_ui_env_t env(argv);
    // One run: the figure is the median of the alternating windows above.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
