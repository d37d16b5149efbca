// The bench overview on the home tab against three simulated instruments:
// rows follow the tabs, values follow the acquisition, a switch in the
// overview reaches the instrument and its Home page, and "All outputs off"
// with a list running on one instrument and another one stalled.

#include "cfg/cfg_device.h"
#include "cfg/cfg_resource_mngr.h"
#include "sim/harness/kvr_sim_harness.h"
#include "ui/connect/ui_connect_window.h"
#include "ui/manage/ui_manage_window.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/mngr/ui_status_bar_mngr.h"
#include "ui/operate/home/ui_operate_home_channel_widget.h"
#include "ui/operate/home/ui_operate_home_on_off_widget.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/operate/overview/ui_operate_overview_window.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/ui_application.h"
#include "ui/ui_bundle.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_main_window.h"
#include "ui/ui_menu_bar.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_switch_button.h"
#include "ui/widget/ui_widget.h"
#include "ui_sim_support.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

// Drives the main window's home-tab overview against three simulated instruments, which are
// started once per suite and reset before each test. Helpers turn a device-tab index into its
// central widget, manager, stored Home settings and Home page, and read the simulator's state by
// key. settle waits until a tab's manager is idle and has no queued panel calls. Each test calls
// open_bench before any helper that indexes tabs 0 to 2, then acts through the overview, the Home
// page or the menu, and checks the tree rows, the stored settings and the simulated outputs.
// PrintTo lets gtest print QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using overview_t = ui_operate_overview_window_t;

// Created in SetUpTestSuite and deleted in TearDownTestSuite, so it is valid only while the
// suite's tests run.
kvr_sim_harness_t* g_sim = nullptr;
// These values index g_models, the simulator's instrument list and the device tabs, which
// open_bench opens in this same order.
enum { N605X = 0, J310X = 1, R720X = 2 };
// The order must match the enum above and the simulator list in SetUpTestSuite, because open_bench
// pairs tab i with model i and simulator resource i.
const plib_kvr_model_t g_models[] = {PLIB_KVR_MODEL_N605X, PLIB_KVR_MODEL_J310X, PLIB_KVR_MODEL_R720X};

class ui_overview_sim_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The instruments are listed in the enum's order so that simulator index i serves device
        // tab i.
        g_sim = ui_start_sim({{"N605X", "127.0.0.2", "", 0, {}},
                                       {"J310X", "127.0.0.3", "", 0, {}},
                                       {"R720X", "127.0.0.4", "", 0, {}}});
    }
    static void TearDownTestSuite()
    {
        delete g_sim;
        g_sim = nullptr;
    }
    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE ends SetUp if the reset itself hits a fatal assertion.
        ASSERT_NO_FATAL_FAILURE(ui_reset_sim(g_sim));
        window = std::make_unique<ui_main_window_t>();
        window->resize(1180, 560);
        // The window is shown so that the isVisible checks and the keyboard shortcut behave as
        // they do on screen.
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        // The window is destroyed first, then pending events are drained, so deferred deletions
        // and queued signals finish before the next test builds a new window.
        drain_events();
    }

    ui_manage_window_t& manage() { return *window->manage_window(); }
    overview_t& overview() { return *manage().home_page()->overview(); }
    // Here i counts device tabs only. The manage window's own indices put the home tab at 0.
    ui_central_widget_t* page(int i) { return manage().device_page(i); }
    mngr_t* mngr(int i) { return page(i)->device_mngr()->mngr(); }
    cfg_data_home_t& stored(int i) { return mngr(i)->device()->home(); }
    ui_operate_home_window_t* home(int i) { return page(i)->operate_window()->home(); }
    static std::string state(std::size_t i, const std::string& key) { return g_sim->state(i)[key]; }
    // Channels are zero-based here but one-based in the simulator's keys, so ch 1 reads
    // "ch2.output".
    static std::string output(std::size_t i, int ch) { return state(i, "ch" + std::to_string(ch + 1) + ".output"); }

    void settle(int i)
    {
        // Waits up to 20 s for the tab's manager to stop being busy and for its queued panel calls
        // to reach zero. It then drains events so the widgets show the results.
        ui_wait_for([&] { return !page(i)->device_mngr()->busy() && ui_panel_call::pending(mngr(i)) == 0; }, 20000);
        drain_events();
    }
    // The three instruments in tabs 1..3, connected, the home tab in front.
    void open_bench()
    {
        for (int i = 0; i < 3; ++i) {
            ui_central_widget_t* p = manage().open_device_tab(g_models[i]);
            // Emitting the connect window's signal with the simulator's resource string connects
            // the tab as if the resource had been chosen in the UI.
            emit p->connect_window()->connect_device(QString::fromStdString(g_sim->vxi11_resource(i)));
            settle(i);
            // An ASSERT in a void helper returns only from open_bench, so a failed connection
            // surfaces in the calling test as later failures.
            ASSERT_TRUE(ui_bundle::session_open(mngr(i))) << i;
        }
        // Index 0 of the manage window is the home tab, which holds the overview.
        manage().setCurrentIndex(0);
        drain_events();
    }
    void set_point(int i, int ch, double v, double a)
    {
        ui_operate_home_channel_widget_t* w = home(i)->channel_widget(ch);
        w->voltage_spin()->setValue(v);
        w->current_spin()->setValue(a);
        // The set-points go through the Home page's spin boxes and its Set button, so they reach
        // the stored Home settings that the overview displays.
        w->set_button()->click();
    }
    void switch_in_overview(int i, int ch)
    {
        // Each click on first_button toggles the channel's switch; the first test clicks twice to
        // return a channel to off.
        overview().channel_switch(page(i), ch)->first_button()->click();
    }

    dialog_recorder_t dialogs;
    std::unique_ptr<ui_main_window_t> window;
};

TEST_F(ui_overview_sim_test, rows_follow_the_tabs_and_the_acquisition)
{
    // An empty bench shows the banner and the hint, not the overview.
    EXPECT_FALSE(overview().isVisible());
    EXPECT_TRUE(manage().home_page()->findChild<QWidget*>("homeHint")->isVisible());

    open_bench();
    EXPECT_TRUE(overview().isVisible());
    EXPECT_FALSE(manage().home_page()->findChild<QWidget*>("homeHint")->isVisible());
    ASSERT_EQ(overview().device_count(), 3);
    // N605X three channels, J310X two, R720X one.
    EXPECT_EQ(overview().channel_count(), 6);
    const char* titles[] = {"1.N605X", "2.J310X", "3.R720X"};
    const int channels[] = {3, 2, 1};
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* item = overview().device_item(page(i));
        ASSERT_NE(item, nullptr) << i;
        EXPECT_EQ(item->text(overview_t::col_name), titles[i]);
        EXPECT_EQ(item->text(overview_t::col_connection), "connected");
        EXPECT_EQ(item->childCount(), channels[i]);
        // The channel label is trimmed before comparing, so any padding in the name column does
        // not matter.
        EXPECT_EQ(overview().channel_item(page(i), 0)->text(overview_t::col_name).trimmed(), "CH1");
    }

    // Set-points from the stored Home settings; measurements with each step.
    set_point(J310X, 1, 5, 1);
    // Channel index 1 is CH2 of the second instrument. Switching it on gives the acquisition a
    // load to measure.
    switch_in_overview(J310X, 1);
    settle(J310X);
    QTreeWidgetItem* ch2 = overview().channel_item(page(J310X), 1);
    // The check polls because the overview updates from the acquisition, not in step with the Set
    // click.
    EXPECT_TRUE(ui_wait_for([&] { return ch2->text(overview_t::col_set_voltage) == "5.000 V"; }, 5000));
    EXPECT_EQ(ch2->text(overview_t::col_set_current), "1.000 A");
    // 10 ohm load: 5 V, 0.5 A, 2.5 W.
    EXPECT_TRUE(ui_wait_for([&] { return ch2->text(overview_t::col_power) == "2.500 W"; }, 5000))
        << ch2->text(overview_t::col_power).toStdString();
    EXPECT_EQ(ch2->text(overview_t::col_voltage), "5.000 V");
    EXPECT_EQ(ch2->text(overview_t::col_current), "0.500 A");
    // Energy keeps accumulating, so the check waits only for a nonzero reading in Wh rather than
    // an exact value.
    EXPECT_TRUE(ui_wait_for([&] { return ch2->text(overview_t::col_energy).endsWith("Wh") &&
                                      ch2->text(overview_t::col_energy) != "0 Wh"; }, 5000))
        << ch2->text(overview_t::col_energy).toStdString();
    // The tooltip carries the Home page's statistics.
    const QString stats = overview().statistics_text(page(J310X), 1);
    EXPECT_TRUE(stats.startsWith("2.J310X CH2")) << stats.toStdString();
    EXPECT_TRUE(stats.contains("5.000/5.000/5.000 V")) << stats.toStdString();
    EXPECT_TRUE(stats.contains("Ah")) << stats.toStdString();
    // A second click switches CH2 off again.
    switch_in_overview(J310X, 1);
    settle(J310X);

    // A disconnected tab says so; a closed tab takes its rows along.
    emit page(R720X)->connect_window()->disconnect_device(QString::fromStdString(g_sim->vxi11_resource(R720X)));
    settle(R720X);
    EXPECT_EQ(overview().device_item(page(R720X))->text(overview_t::col_connection), "disconnected");
    // close_device_tab counts the home tab as index 0, so index 1 closes the first instrument.
    // That removes its three channel rows (6 − 3 = 3), and page(0) becomes the tab whose row still
    // reads 2.J310X.
    manage().close_device_tab(1);
    EXPECT_EQ(overview().device_count(), 2);
    EXPECT_EQ(overview().channel_count(), 3);
    EXPECT_EQ(overview().device_item(page(0))->text(overview_t::col_name), "2.J310X");
    manage().close_device_tab(1);
    // Each close moves the next device tab into index 1, so two more closes empty the bench.
    manage().close_device_tab(1);
    drain_events();
    EXPECT_EQ(overview().device_count(), 0);
    manage().setCurrentIndex(0);
    EXPECT_TRUE(manage().home_page()->findChild<QWidget*>("homeHint")->isVisible());
}

TEST_F(ui_overview_sim_test, a_switch_in_the_overview_reaches_the_instrument_and_the_home_page)
{
    open_bench();
    // One channel per instrument: the third channel of the first instrument and the first channel
    // of the other two. The inner loop checks that every lower channel stayed off.
    for (const auto& [i, ch] : {std::pair<int, int>{N605X, 2}, {J310X, 0}, {R720X, 0}}) {
        SCOPED_TRACE(i);
        switch_in_overview(i, ch);
        settle(i);
        EXPECT_EQ(output(i, ch), "1");
        EXPECT_EQ(stored(i).get_output(static_cast<plib_ch_t>(ch)), PLIB_SWITCH_ON);
        EXPECT_EQ(home(i)->channel_widget(ch)->switch_button()->state(), 1);
        for (int other = 0; other < ch; ++other)
            EXPECT_EQ(output(i, other), "0");
    }
    // Every channel of the J310X on: its Home page selects "All On".
    switch_in_overview(J310X, 1);
    settle(J310X);
    EXPECT_TRUE(home(J310X)->on_off_widget()->button_group()->button(PLIB_SWITCH_ON)->isChecked());

    // And back: the Home page's switch shows in the overview.
    home(J310X)->channel_widget(0)->switch_button()->first_button()->click();
    settle(J310X);
    EXPECT_EQ(output(J310X, 0), "0");
    EXPECT_EQ(overview().channel_switch(page(J310X), 0)->state(), 0);
    EXPECT_TRUE(home(J310X)->on_off_widget()->button_group()->button(PLIB_SWITCH_OFF)->isChecked());
    // dialog_recorder_t collects any message boxes, and this path must raise none.
    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join("|").toStdString();
}

TEST_F(ui_overview_sim_test, double_click_opens_the_instruments_home_page)
{
    open_bench();
    ui_operate_window_t* op = page(J310X)->operate_window();
    // The operate window is moved to its last page first, so the check below proves the
    // double-click brought back the Home page.
    op->setCurrentIndex(op->count() - 1);
    manage().setCurrentIndex(0);
    QTreeWidgetItem* item = overview().channel_item(page(J310X), 1);
    // Emitting itemDoubleClicked directly runs the overview's handler for CH2's voltage cell
    // without needing mouse coordinates.
    emit overview().tree()->itemDoubleClicked(item, overview_t::col_voltage);
    EXPECT_EQ(manage().currentWidget(), page(J310X));
    EXPECT_EQ(op->currentWidget(), op->home());
    // The instrument's own row does the same.
    manage().setCurrentIndex(0);
    emit overview().tree()->itemDoubleClicked(overview().device_item(page(R720X)), 0);
    EXPECT_EQ(manage().currentWidget(), page(R720X));
}

TEST_F(ui_overview_sim_test, the_menu_entry_and_its_shortcut_reach_every_tab)
{
    QAction* action = window->menu_bar()->all_outputs_off_action();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "All outputs off");
    EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+Shift+O"));
    open_bench();
    // The third instrument's only output is switched on so the shortcut has something to turn off.
    switch_in_overview(R720X, 0);
    settle(R720X);
    ASSERT_EQ(output(R720X, 0), "1");
    // From an instrument's tab, with the focus in one of its pages.
    manage().setCurrentWidget(page(N605X));
    window->activateWindow();
    // The window must be active for the key click to reach its shortcut.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QSignalSpy fired(action, &QAction::triggered);
    // The key goes to the first instrument's operate window. This shows the shortcut fires from a
    // device tab and still switches off another tab's output.
    QTest::keyClick(page(N605X)->operate_window(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fired.count(), 1);
    // all_off_state reports per tab, and the wait ends once the third instrument's row reads
    // confirmed.
    EXPECT_TRUE(ui_wait_for([&] { return overview().all_off_state(page(R720X)) == overview_t::text_confirmed(); }, 3000));
    EXPECT_EQ(output(R720X, 0), "0");
    EXPECT_EQ(home(R720X)->channel_widget(0)->switch_button()->state(), 0);
}

TEST_F(ui_overview_sim_test, all_outputs_off_with_a_list_running_and_a_stalled_instrument)
{
    open_bench();
    // A tab without a connection: stored off, nothing sent.
    manage().open_device_tab(PLIB_KVR_MODEL_J310X);
    const int idle = 3;
    manage().setCurrentIndex(0);
    // On a tab without a connection, the overview switch changes only the stored Home settings.
    switch_in_overview(idle, 0);
    ASSERT_EQ(stored(idle).get_output(PLIB_CH_1), PLIB_SWITCH_ON);

    // Every output on.
    for (int i = 0; i < 3; ++i) {
        // A device row's child count is its channel count.
        for (int ch = 0; ch < overview().device_item(page(i))->childCount(); ++ch) {
            set_point(i, ch, 3, 1);
            switch_in_overview(i, ch);
        }
        settle(i);
        for (int ch = 0; ch < overview().device_item(page(i))->childCount(); ++ch)
            ASSERT_EQ(output(i, ch), "1") << i << " " << ch;
    }
    // An endless list from the PC on the N605X's CH1 (it switches the output
    // on at each start).
    cfg_device_t& n605x = *mngr(N605X)->device();
    std::vector<cfg_list_step_t> steps(2);
    steps[0] = {1, 2.0, 1.0, 0.2, 0, 0, 0, 0};
    steps[1] = {2, 4.0, 1.0, 0.2, 0, 0, 0, 0};
    n605x.set_onpc(0, true);
    n605x.set_steps(0, 2);
    n605x.set_cycles(0, 0);
    // The list is stored on channel 0 of the device configuration, with two steps and zero cycles,
    // before run_stop_list starts it.
    n605x.set_list(0, steps);
    // steps is captured by copy, so the queued panel call owns its own step list.
    ui_panel_call::run(mngr(N605X), [steps](mngr_t* m) { return m->device()->run_stop_list(0, steps); });
    settle(N605X);
    ASSERT_EQ(n605x.get_list_param(0).run_state, CFG_LIST_RUNNING);
    // The simulator showing the second step's 4 V set-point proves the list has moved past its
    // first step.
    ASSERT_TRUE(ui_wait_for([&] { return state(N605X, "ch1.vset") == "4"; }, 3000));

    // The R720X stops answering; its acquisition sits in an unanswered query.
    ASSERT_TRUE(g_sim->fault_stall(R720X));
    // The 700 ms pause lets an acquisition query be sent and hang before all-off is pressed.
    ui_pause(700);
    // The status bar is cleared so the check further down sees only the all-off report.
    ui_status_bar_mngr_t::instance().show_message(QString());

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer beat;
    beat.setInterval(10);
    // The 10 ms timer records the longest gap between its ticks. If the GUI thread blocked on the
    // stalled instrument, this gap would grow toward the I/O time-out.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    beat.start();
    // last is reset here so the first gap is not measured from when the clock started.
    last = clock.elapsed();

    QElapsedTimer since;
    since.start();
    overview().all_off_button()->click();
    // At once: stored off everywhere, every Home page shows it.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(stored(i).any_output_on()) << i;
        EXPECT_EQ(stored(i).get_output_state(), PLIB_SWITCH_OFF) << i;
        for (ui_operate_home_channel_widget_t* w : home(i)->channel_widgets())
            EXPECT_EQ(w->switch_button()->state(), 0) << i;
        EXPECT_TRUE(home(i)->on_off_widget()->button_group()->button(PLIB_SWITCH_OFF)->isChecked()) << i;
    }
    EXPECT_EQ(overview().all_off_state(page(idle)), overview_t::text_not_connected());
    // The unconnected tab reports not connected at once. The stalled tab stays at switching until
    // the confirm deadline passes.
    EXPECT_EQ(overview().all_off_state(page(R720X)), overview_t::text_switching());

    // The healthy two confirm within a second, off on the instrument.
    const bool confirmed = ui_wait_for([&] {
        return overview().all_off_state(page(N605X)) == overview_t::text_confirmed() &&
               overview().all_off_state(page(J310X)) == overview_t::text_confirmed();
    }, 1000);
    const qint64 confirm_ms = since.elapsed();
    EXPECT_TRUE(confirmed) << confirm_ms << " ms";
    for (int i : {N605X, J310X})
        for (int ch = 0; ch < overview().device_item(page(i))->childCount(); ++ch)
            EXPECT_EQ(output(i, ch), "0") << i << " " << ch;
    // All-off also stops the running list in the stored configuration.
    EXPECT_EQ(n605x.get_list_param(0).run_state, CFG_LIST_STOPPED);
    EXPECT_EQ(overview().device_item(page(N605X))->text(overview_t::col_all_off), "confirmed");

    // The stalled one is reported, in the overview and the status bar.
    EXPECT_TRUE(ui_wait_for([&] { return overview().all_off_state(page(R720X)) == overview_t::text_no_answer(); },
                         overview_t::confirm_deadline_ms + 1500));
    EXPECT_EQ(overview().device_item(page(R720X))->text(overview_t::col_all_off), "no answer");
    // The status message is the tab's row title, then "All outputs off: no answer".
    EXPECT_EQ(ui_status_bar_mngr_t::instance().message(), "3.R720X: All outputs off: no answer");
    // The list stays stopped: the output stays off.
    ui_pause(600);
    EXPECT_EQ(output(N605X, 0), "0");
    beat.stop();
    // Generous for sanitizer builds; a blocked GUI thread would show seconds.
    EXPECT_LT(worst, 250) << "longest gap between 10 ms ticks";
    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join("|").toStdString();

    // Answering again, the stalled instrument's queued call goes through.
    g_sim->clear_faults(R720X);
    // After the fault is cleared, the stalled tab's queued call can run. The 40 s limit leaves
    // room for it to first wait out the hung I/O.
    EXPECT_TRUE(ui_wait_for([&] { return ui_panel_call::pending(mngr(R720X)) == 0; }, 40000));
    drain_events();
    // The session may have closed during the stall, so the output is checked only if it is still
    // open.
    if (ui_bundle::session_open(mngr(R720X))) {
        EXPECT_EQ(output(R720X, 0), "0");
    }
}

TEST_F(ui_overview_sim_test, screenshot)
{
    const char* dir = std::getenv("ARBEL_SCREENSHOT_DIR");
    // The test is skipped unless the screenshot directory variable is set and non-empty.
    if (dir == nullptr || *dir == 0)
        GTEST_SKIP() << "ARBEL_SCREENSHOT_DIR not set";
    ui_application_t::install_style_sheet();
    ui_application_t::install_font();
    open_bench();
    // Set-points are indexed by tab, then channel. Entries beyond a model's channel count are
    // never read, because the loop stops at the row's child count.
    const double volts[3][3] = {{5, 12, 3.3}, {24, 15, 0}, {30, 0, 0}};
    const double amps[3][3] = {{1, 2, 0.5}, {3, 1.5, 0}, {5, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        for (int ch = 0; ch < overview().device_item(page(i))->childCount(); ++ch) {
            set_point(i, ch, volts[i][ch], amps[i][ch]);
            switch_in_overview(i, ch);
        }
        settle(i);
    }
    overview().all_off_button()->setFocus();
    // 30 V across the 10 ohm load draws 3 A, under the 5 A limit, which gives 30 × 3 = 90.000 W.
    // The wait stops when that reading appears.
    ui_wait_for([&] { return overview().channel_item(page(R720X), 0)->text(overview_t::col_power) == "90.000 W"; },
             5000);
    // The extra pause lets the other rows fill in before the grab.
    ui_pause(1500);
    const QString path = QString::fromLocal8Bit(dir) + "/screenshot-overview.png";
    EXPECT_TRUE(window->grab().save(path));
    // Outputs are switched off and each tab is settled, so the simulator is left idle.
    overview().all_off_button()->click();
    for (int i = 0; i < 3; ++i)
        settle(i);
}

}  // namespace
