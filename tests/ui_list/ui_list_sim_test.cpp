// The List tab against simulated instruments: a list downloaded and run on
// the instrument, the same list run from the PC, and a download that takes
// its time while the table stays usable.

#include "cfg/cfg_device.h"
#include "cfg/cfg_resource_mngr.h"
#include "sim/harness/kvr_sim_harness.h"
#include "ui/connect/ui_connect_window.h"
#include "drv/drv_if.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/list/ui_list_control.h"
#include "ui/operate/list/ui_list_table.h"
#include "ui/operate/list/ui_operate_list_channel_widget.h"
#include "ui/operate/list/ui_operate_list_window.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/ui_application.h"
#include "ui/ui_bundle.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_panel_call.h"
#include "ui_sim_support.h"
#include "ui_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// gtest uses this overload to print QString values as quoted text in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// One simulator harness serves the whole suite. It is created in SetUpTestSuite and deleted in
// TearDownTestSuite, and the two index constants below pick its instruments in the order they were
// started.
kvr_sim_harness_t* g_sim = nullptr;
constexpr std::size_t k_n605x = 0;
constexpr std::size_t k_r720x = 1;

// One reading of channel 1's measured voltage, stamped with the milliseconds since sampling began.
struct sample_t {
    qint64 ms;
    double volts;
};

class ui_list_sim_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Starts two simulated instruments, each on its own loopback address. Their position in
        // this list is what k_n605x (0) and k_r720x (1) refer to.
        g_sim = ui_start_sim({{"N605X", "127.0.0.2", "", 0, {}}, {"R720X", "127.0.0.3", "", 0, {}}});
    }
    static void TearDownTestSuite()
    {
        delete g_sim;
        g_sim = nullptr;
    }
    void SetUp() override
    {
        // Resets the simulators before every test, so faults and list state from one test do not
        // carry into the next. A fatal failure here stops the test before its body runs.
        ASSERT_NO_FATAL_FAILURE(ui_reset_sim(g_sim));
    }
    void TearDown() override
    {
        // tab is null when a test never opened the page or has already reset it, as the first test
        // does after each instrument. In that case no stop is sent.
        if (tab != nullptr) {
            // Leave the instrument stopped for the next test.
            const cfg_list_param_t p = mngr()->device()->get_list_param(0);
            if (p.run_state != CFG_LIST_STOPPED) {
                page()->run_stop_list();
                settle();
            }
        }
        // The widget is destroyed first. Events still queued afterwards are then run here, before
        // the next test's SetUp.
        tab.reset();
        drain_events();
    }

    void open(std::size_t i)
    {
        // Builds the whole central widget for the model the simulator reports and brings the List
        // page to the front. It then connects through the connect window's own signal, passing the
        // instrument's VXI-11 resource, as a user would.
        tab = std::make_unique<ui_central_widget_t>(g_sim->state(i)["model"], pugi::xml_node());
        list = tab->operate_window()->list();
        tab->operate_window()->setCurrentWidget(list);
        emit tab->connect_window()->connect_device(QString::fromStdString(g_sim->vxi11_resource(i)));
        settle();
        // The ASSERT in this void helper returns only from open(); the calling test continues
        // after it.
        ASSERT_TRUE(ui_bundle::session_open(mngr()));
    }
    void settle()
    {
        // Done when the device manager is idle and no panel call is pending, or after 20 s.
        // Leftover events are then run so the widgets show the result.
        ui_wait_for([&] { return !tab->device_mngr()->busy() && ui_panel_call::pending(mngr()) == 0; }, 20000);
        drain_events();
    }
    mngr_t* mngr() const { return tab->device_mngr()->mngr(); }
    // Every helper works on channel 1's page (index 0), which is also the channel that TearDown
    // checks and stops.
    ui_operate_list_channel_widget_t* page() const { return list->page(0); }
    ui_list_table_t* table() const { return page()->table(); }
    ui_list_control_t* control() const { return page()->control(); }

    // Three steps through the table as a user would type them: 2 V, 5 V,
    // 8 V for `seconds` each, fast response (the 10 ohm load keeps CV).
    void type_three_steps(double seconds, int mode_index = 1, double slope = 0)
    {
        // Resizes the table first, so rows 0 to 2 exist before their spins are set.
        page()->set_rows(3);
        const double volts[] = {2, 5, 8};
        for (int row = 0; row < 3; ++row) {
            table()->spin(row, ui_list_table_t::COL_VOLTAGE)->setValue(volts[row]);
            table()->spin(row, ui_list_table_t::COL_CURRENT)->setValue(1.5);
            table()->spin(row, ui_list_table_t::COL_TIME)->setValue(seconds);
            // Index 1 is FAST in the mode box; index 0 would select SLOPE.
            table()->mode_box(row)->setCurrentIndex(mode_index);
            // With the default slope of 0, the slope cells keep whatever values the new rows came
            // with.
            if (slope > 0) {
                table()->spin(row, ui_list_table_t::COL_RSLOPE)->setValue(slope);
                table()->spin(row, ui_list_table_t::COL_FSLOPE)->setValue(slope);
            }
        }
    }

    // Measured voltage of channel 1 as the simulator has it, for `ms`.
    std::vector<sample_t> sample(std::size_t i, int ms)
    {
        std::vector<sample_t> out;
        QElapsedTimer t;
        t.start();
        // Polls about every 40 ms, so 2600 ms gives roughly 65 samples. The voltage is parsed from
        // the simulator's string state, and atof yields 0 for text it cannot read.
        while (t.elapsed() < ms) {
            out.push_back({t.elapsed(), std::atof(g_sim->state(i)["ch1.vmeas"].c_str())});
            // The predicate never holds, so the wait always spends its full 40 ms.
            ui_wait_for([] { return false; }, 40);
        }
        return out;
    }

    // The times at which each level of `levels` first showed, in order
    // (-1 where a level never came after the previous one).
    static std::vector<qint64> first_times(const std::vector<sample_t>& s, const std::vector<double>& levels)
    {
        std::vector<qint64> out;
        std::size_t from = 0;
        for (double level : levels) {
            qint64 at = -1;
            // The search for each level starts at the sample where the previous level matched. For
            // {2, 5, 8, 2, 5, 8}, the second 2 must therefore come after the first 8. After a miss
            // (-1), from stays at the last match.
            for (std::size_t k = from; k < s.size(); ++k) {
                // Levels must match within 1e-6, so readings between two set points never count as
                // a level.
                if (std::fabs(s[k].volts - level) < 1e-6) {
                    at = s[k].ms;
                    from = k;
                    break;
                }
            }
            out.push_back(at);
        }
        return out;
    }

    static void expect_steps_in_time(const std::vector<qint64>& at, qint64 step_ms)
    {
        for (std::size_t k = 0; k < at.size(); ++k) {
            // ASSERT_GE leaves only this helper. A missing level skips the gap checks, but the
            // rest of the test still runs.
            ASSERT_GE(at[k], 0) << "level " << k << " never came";
        }
        for (std::size_t k = 1; k < at.size(); ++k) {
            const qint64 gap = at[k] - at[k - 1];
            // With step_ms = 600, each gap must lie strictly between 300 and 1600 ms.
            EXPECT_GT(gap, step_ms / 2) << k;
            EXPECT_LT(gap, step_ms * 2 + 400) << k;
        }
    }

    void expect_running_look()
    {
        // Checks the running state together with the widgets it locks: the table and the download
        // button are disabled, and the run/stop button carries its running style.
        EXPECT_EQ(page()->shown_run_state(), CFG_LIST_RUNNING);
        EXPECT_FALSE(table()->isEnabled());
        EXPECT_FALSE(control()->download_button()->isEnabled());
        EXPECT_EQ(control()->run_stop_button()->styleSheet(), "background: #6cba42; color: #ffffff;");
    }

    void expect_stopped_look()
    {
        EXPECT_EQ(page()->shown_run_state(), CFG_LIST_STOPPED);
        EXPECT_TRUE(table()->isEnabled());
        // Stopped also means the pass counter reads 0 again.
        EXPECT_EQ(control()->over_cycles_text(), "Over Cycles: <span style='color:green;'>0</span>");
        EXPECT_EQ(control()->run_stop_button()->styleSheet(), "QPushButton:hover{background-color:#656667;}");
    }

    // Collects the dialogs raised during the test. Tests clear it before checking a new group of
    // messages.
    dialog_recorder_t dialogs;
    std::unique_ptr<ui_central_widget_t> tab;
    ui_operate_list_window_t* list = nullptr;
};

TEST_F(ui_list_sim_test, a_downloaded_list_runs_on_the_instrument)
{
    // Both instruments run the same steps. At the end of each pass the tab is reset and the
    // dialogs are cleared, so the second pass starts with a fresh page and an empty record.
    for (std::size_t i : {k_n605x, k_r720x}) {
        SCOPED_TRACE(i == k_n605x ? "N605X" : "R720X");
        open(i);
        type_three_steps(0.6);
        // One cycle of three 0.6 s steps takes 1.8 s, which the 2600 ms sample window below
        // covers.
        control()->cycles_button()->click();
        control()->cycles_box()->setValue(1);

        control()->download_button()->click();
        // Waits for the first dialog rather than a fixed time. The successful download raises
        // exactly one tips dialog.
        ASSERT_TRUE(ui_wait_for([&] { return !dialogs.texts().isEmpty(); }, 20000));
        EXPECT_EQ(dialogs.texts(), QStringList({"The list of channel 1 is successfully downloaded!"}));
        EXPECT_EQ(dialogs.requests.front().title, "Tips");
        EXPECT_TRUE(control()->download_button()->isEnabled());

        control()->run_stop_button()->click();
        ASSERT_TRUE(ui_wait_for([&] { return page()->shown_run_state() == CFG_LIST_RUNNING; }, 10000));
        expect_running_look();
        const std::vector<sample_t> s = sample(i, 2600);
        expect_steps_in_time(first_times(s, {2, 5, 8}), 600);

        control()->run_stop_button()->click();
        ASSERT_TRUE(ui_wait_for([&] { return page()->shown_run_state() == CFG_LIST_STOPPED; }, 10000));
        expect_stopped_look();
        // After the stop, the simulator reports its output off.
        EXPECT_EQ(g_sim->state(i)["ch1.output"], "0");
        tab.reset();
        drain_events();
        dialogs.clear();
    }
}

TEST_F(ui_list_sim_test, the_same_list_runs_from_the_pc)
{
    open(k_n605x);
    type_three_steps(0.6);
    // The use-on-PC box makes the PC step through the list, so there is no download in this test.
    control()->onpc_box()->click();
    control()->cycles_button()->click();
    // Two cycles of 1.8 s take 3.6 s, inside the 4500 ms loop below, so both passes show in the
    // samples.
    control()->cycles_box()->setValue(2);
    // The checkbox click is stored in the device configuration at once.
    ASSERT_TRUE(mngr()->device()->get_onpc(0));

    control()->run_stop_button()->click();
    ASSERT_TRUE(ui_wait_for([&] { return page()->shown_run_state() == CFG_LIST_RUNNING; }, 10000));
    expect_running_look();
    QStringList over_cycles;
    std::vector<sample_t> s;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 4500) {
        s.push_back({t.elapsed(), std::atof(g_sim->state(k_n605x)["ch1.vmeas"].c_str())});
        // Keeps each distinct counter text once, in the order the texts appeared.
        if (!over_cycles.contains(control()->over_cycles_text())) {
            over_cycles << control()->over_cycles_text();
        }
        ui_wait_for([] { return false; }, 40);
    }
    // Six levels: both passes must show, with each step about 600 ms after the one before.
    expect_steps_in_time(first_times(s, {2, 5, 8, 2, 5, 8}), 600);
    // The count of passes showed while running.
    EXPECT_TRUE(over_cycles.contains("Over Cycles: <span style='color:green;'>1</span>")) << over_cycles.join("|").toStdString();
    // Two passes over: the page shows the stop without a click.
    ASSERT_TRUE(ui_wait_for([&] { return page()->shown_run_state() == CFG_LIST_STOPPED; }, 8000));
    expect_stopped_look();
    // The output stays as the last step left it.
    EXPECT_EQ(g_sim->state(k_n605x)["ch1.vset"], "8");
}

TEST_F(ui_list_sim_test, a_slow_download_keeps_the_table_usable_and_tips_come_after_it)
{
    open(k_n605x);
    type_three_steps(0.5);
    // A slow reply holds the instrument's worker (another panel's query);
    // the download queues behind it.
    ASSERT_TRUE(g_sim->fault_delay(k_n605x, 800));
    QElapsedTimer t;
    t.start();
    // Queues a query on the instrument's worker first. With the 800 ms delay fault, it keeps the
    // download waiting behind it.
    ui_panel_call::run(mngr(), [](mngr_t* m) {
        plib_switch_t sw = PLIB_SWITCH_OFF;
        return m->drv()->get_output(PLIB_CH_1, sw);
    });
    control()->download_button()->click();
    // The queued query holds the worker for 800 ms, so a click that blocked would take far longer
    // than this 100 ms bound.
    EXPECT_LT(t.elapsed(), 100);  // the click does not wait for the instrument
    EXPECT_FALSE(control()->download_button()->isEnabled());
    // Meanwhile the table takes edits.
    control()->add_button()->click();
    // type_three_steps made 3 rows, and the add button still works while the download is waiting.
    EXPECT_EQ(table()->rowCount(), 4);
    EXPECT_TRUE(dialogs.texts().isEmpty());
    ASSERT_TRUE(ui_wait_for([&] { return !dialogs.texts().isEmpty(); }, 30000));
    // The tips dialog can come only after the delayed query has finished, about 800 ms after t
    // started.
    EXPECT_GT(t.elapsed(), 700);
    EXPECT_EQ(dialogs.texts(), QStringList({"The list of channel 1 is successfully downloaded!"}));
    EXPECT_TRUE(control()->download_button()->isEnabled());
    // Clears the delay fault before the next test.
    g_sim->clear_faults(k_n605x);
}

// Writes docs/screenshot-list.png when ARBEL_SCREENSHOT_DIR is set.
TEST_F(ui_list_sim_test, screenshot)
{
    // The test is skipped unless the environment gives an output directory.
    const QByteArray dir = qgetenv("ARBEL_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "ARBEL_SCREENSHOT_DIR not set";
    }
    ui_application_t::install_font();
    open(k_r720x);
    // The splitter sizes 170 + 1230 add up to the 1400-pixel width.
    tab->resize(1400, 520);
    tab->setSizes({170, 1230});
    tab->show();
    page()->set_rows(4);
    const double volts[] = {12, 24, 36, 24};
    const double slopes[] = {0.5, 1.2, 2.0, 0.8};
    for (int row = 0; row < 4; ++row) {
        table()->spin(row, ui_list_table_t::COL_VOLTAGE)->setValue(volts[row]);
        table()->spin(row, ui_list_table_t::COL_CURRENT)->setValue(4);
        table()->spin(row, ui_list_table_t::COL_TIME)->setValue(2);
        // Only the third row gets a delay, 0.5 s.
        table()->spin(row, ui_list_table_t::COL_DELAY)->setValue(row == 2 ? 0.5 : 0);
        table()->spin(row, ui_list_table_t::COL_RSLOPE)->setValue(slopes[row]);
        // Each fall slope is half its row's rise slope.
        table()->spin(row, ui_list_table_t::COL_FSLOPE)->setValue(slopes[row] / 2);
    }
    // Loop runs the list until it is stopped, so it is still running when the widget is grabbed.
    control()->loop_button()->click();
    control()->download_button()->click();
    ASSERT_TRUE(ui_wait_for([&] { return !dialogs.texts().isEmpty(); }, 20000));
    control()->run_stop_button()->click();
    ASSERT_TRUE(ui_wait_for([&] { return page()->shown_run_state() == CFG_LIST_RUNNING; }, 10000));
    table()->selectRow(1);
    // Gives the widget half a second to repaint the selection and the running style before the
    // grab.
    ui_wait_for([] { return false; }, 500);
    const QString path = QString::fromLocal8Bit(dir) + "/screenshot-list.png";
    // Fails if the image cannot be written into the given directory.
    ASSERT_TRUE(tab->grab().save(path));
}

}  // namespace
