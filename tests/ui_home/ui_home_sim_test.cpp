// The Home page against simulated instruments: guards, "All On", "Set" on a
// slow instrument, the list run state, a stalled instrument beside a live
// one, and the screenshot.

#include "cfg/cfg_device.h"
#include "cfg/cfg_resource_mngr.h"
#include "sim/harness/kvr_sim_harness.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_status_bar_mngr.h"
#include "ui/operate/home/ui_operate_home_on_off_widget.h"
#include "ui/operate/home/ui_operate_home_output_widget.h"
#include "ui/ui_application.h"
#include "ui/ui_bundle.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_switch_button.h"
#include "ui/widget/ui_widget.h"
#include "ui_home_fixture.h"
#include "ui_sim_support.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// The simulator harness is shared by every test in the suite. It is started once in SetUpTestSuite
// and deleted in TearDownTestSuite, so instrument state can carry over between tests.
kvr_sim_harness_t* g_sim = nullptr;
// Indices into g_sim, in the order the instruments are listed in SetUpTestSuite; res() and state()
// take these.
enum { N605X_A = 0, J310C = 1, N605X_B = 2 };

class ui_home_sim_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Three simulated instruments, each at its own address. The last field passes options to
        // the simulator, here a minimum interval between commands for the second instrument.
        g_sim = ui_start_sim({{"N605X", "127.0.0.2", "", 0, {}},
                                       // Loses a command sent within 20 ms of the previous one, as
                                       // the real J310C does.
                                       {"J310C", "127.0.0.3", "", 0, {"min-interval=20"}},
                                       {"N605X", "127.0.0.4", "", 0, {}}});
    }
    static void TearDownTestSuite()
    {
        delete g_sim;
        g_sim = nullptr;
    }
    void SetUp() override
    {
        // A harness that failed to start stops each test with its error. Faults are cleared first,
        // so a stall injected by one test never reaches the next.
        ASSERT_TRUE(g_sim->ok()) << g_sim->error();
        for (std::size_t i = 0; i < g_sim->size(); ++i)
            g_sim->clear_faults(i);
    }

    static std::string res(std::size_t i) { return g_sim->vxi11_resource(i); }
    // The simulator reports its state as a key/value map of strings. Channel keys are 1-based,
    // e.g. "ch2.output", and switches read "0" or "1".
    static std::string state(std::size_t i, const std::string& key) { return g_sim->state(i)[key]; }

    // Brings a channel's list run state to `target` the way the List page
    // does (run/stop and pause toggle it).
    static void drive_list(cfg_data_list_t& list, int ch, int target)
    {
        // Trace: running to paused skips run_stop and calls pause once; stopped to paused calls
        // run_stop (now running) then pause; paused to stopped calls run_stop only.
        const int now = list.get_list_param(ch).run_state;
        if (now == target)
            return;
        if (target == CFG_LIST_STOPPED || now == CFG_LIST_STOPPED)
            list.run_stop_list(ch, {});
        if (list.get_list_param(ch).run_state != target)
            list.pause_list(ch);
    }

    // The recorder captures dialog texts instead of showing them, so the guards can be checked
    // with texts() without blocking on a modal dialog.
    dialog_recorder_t dialogs;
};

TEST_F(ui_home_sim_test, capabilities_decide_what_a_row_shows)
{
    struct row_t {
        const char* model;
        int channels;
        bool priority, output_enable, list_enable, work_mode;
        QStringList modes;
    };
    // One row per model: channel count, which per-channel controls are visible, and the work-mode
    // button labels in group order.
    const row_t rows[] = {
        {"N605X", 3, true, true, true, true,
         {"Single", "Master Series", "Master Parallel One", "Master Parallel Two"}},
        {"J310C", 2, false, false, false, true, {"Independent", "Parallel", "Series"}},
    };
    for (const row_t& r : rows) {
        // The tab is never connected, so these checks cover what the model name alone decides.
        home_tab_t tab(r.model);
        ASSERT_EQ(tab.home()->channel_widgets().size(), r.channels) << r.model;
        ui_operate_home_channel_widget_t* w = tab.ch(0);
        // isVisibleTo(page) asks whether the control would show once the page does; isVisible()
        // would be false for every control here, because the page is never shown.
        EXPECT_EQ(w->priority_group()->button(0)->isVisibleTo(tab.page()), r.priority) << r.model;
        EXPECT_EQ(w->output_enable_box()->isVisibleTo(tab.page()), r.output_enable) << r.model;
        EXPECT_EQ(w->list_enable_box()->isVisibleTo(tab.page()), r.list_enable) << r.model;
        // The sense choice is hidden on both models in this table.
        EXPECT_FALSE(w->sense_group()->button(0)->isVisibleTo(tab.page())) << r.model;
        QStringList modes;
        for (QAbstractButton* b : tab.home()->output_widget()->button_group()->buttons())
            modes << b->text();
        EXPECT_EQ(modes, r.modes) << r.model;
        // Ranges from the driver, not the box's default of 10000.
        EXPECT_LT(w->voltage_spin()->maximum(), 1000) << r.model;
        EXPECT_GT(w->voltage_spin()->maximum(), 0) << r.model;
        // Before connecting, each switch is off and each measurement label shows zero.
        EXPECT_EQ(w->switch_button()->state(), 0);
        EXPECT_EQ(w->voltage_label()->text(), "Voltage: <span style='color:yellow;'>0.000 V</span>");
    }
}

TEST_F(ui_home_sim_test, connecting_switches_every_output_off)
{
    // The simulator answers a command that has no reply with an empty string. CH2 is turned on
    // directly, before any tab exists.
    ASSERT_EQ(g_sim->scpi(N605X_A, "OUTPUT:CHANNEL:STATE CH2,ON"), "");
    home_tab_t tab("N605X");
    // The page's CH2 switch is also set on silently, so connect() must move both the instrument
    // and the page to off.
    tab.ch(1)->set_switch_silent(PLIB_SWITCH_ON);
    ASSERT_TRUE(tab.connect(res(N605X_A)));
    for (int ch = 1; ch <= 3; ++ch)
        EXPECT_EQ(state(N605X_A, "ch" + std::to_string(ch) + ".output"), "0") << ch;
    EXPECT_EQ(tab.ch(1)->switch_button()->state(), 0);
    EXPECT_EQ(tab.mngr()->device()->home().get_output(PLIB_CH_2), PLIB_SWITCH_OFF);
}

TEST_F(ui_home_sim_test, all_on_is_selected_after_switching_each_channel_on)
{
    home_tab_t tab("J310C");
    ASSERT_TRUE(tab.connect(res(J310C)));
    // The All On/All Off group uses the PLIB_SWITCH values as button ids.
    QButtonGroup* box = tab.home()->on_off_widget()->button_group();
    EXPECT_TRUE(box->button(PLIB_SWITCH_OFF)->isChecked());
    tab.ch(0)->switch_button()->first_button()->click();
    tab.settle();
    // With only one of the two channels on, the group still shows All Off; All On is checked only
    // once every channel is on.
    EXPECT_TRUE(box->button(PLIB_SWITCH_OFF)->isChecked());
    tab.ch(1)->switch_button()->first_button()->click();
    tab.settle();
    EXPECT_TRUE(box->button(PLIB_SWITCH_ON)->isChecked());
    EXPECT_EQ(state(J310C, "ch1.output"), "1");
    EXPECT_EQ(state(J310C, "ch2.output"), "1");
    // "All Off" switches both off on the instrument and on the page.
    box->button(PLIB_SWITCH_OFF)->click();
    tab.settle();
    EXPECT_EQ(state(J310C, "ch1.output"), "0");
    EXPECT_EQ(state(J310C, "ch2.output"), "0");
    EXPECT_EQ(tab.ch(0)->switch_button()->state(), 0);
    EXPECT_EQ(tab.ch(1)->switch_button()->state(), 0);
}

TEST_F(ui_home_sim_test, all_on_on_a_three_channel_model)
{
    home_tab_t tab("N605X");
    ASSERT_TRUE(tab.connect(res(N605X_A)));
    // SOURCE:OUTPUT:ALL switches the channels whose output enable is on.
    for (int ch = 0; ch < 3; ++ch) {
        // The enable boxes are ticked one at a time with a settle after each, so each call has
        // finished before the next click.
        tab.ch(ch)->output_enable_box()->click();
        tab.settle();
    }
    tab.home()->on_off_widget()->button_group()->button(PLIB_SWITCH_ON)->click();
    tab.settle();
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(state(N605X_A, "ch" + std::to_string(ch + 1) + ".output"), "1") << ch;
        EXPECT_EQ(tab.ch(ch)->switch_button()->state(), 1) << ch;
    }
    tab.home()->on_off_widget()->button_group()->button(PLIB_SWITCH_OFF)->click();
    tab.settle();
    // Only CH1 is read back after All Off; the other channels are not checked.
    EXPECT_EQ(state(N605X_A, "ch1.output"), "0");
}

TEST_F(ui_home_sim_test, work_mode_guard_and_cable_reminder)
{
    home_tab_t tab("N605X");
    ASSERT_TRUE(tab.connect(res(N605X_A)));
    cfg_device_t& dev = *tab.mngr()->device();
    QButtonGroup* modes = tab.home()->output_widget()->button_group();
    // The role key changes when a work-mode command reaches the instrument, so comparing it with
    // this copy shows whether the mode was sent.
    const std::string role = state(N605X_A, "role");

    // A list running on CH2.
    drive_list(dev.list(), PLIB_CH_2, CFG_LIST_RUNNING);
    tab.settle();
    ASSERT_TRUE(dev.is_list_running());
    // The refusal leaves the stored mode, the checked button and the instrument's role unchanged.
    modes->button(PLIB_OUT_MODE_M_SERIES)->click();
    tab.settle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Please stop list running first!"}));
    EXPECT_EQ(dev.get_out_mode(), PLIB_OUT_MODE_M_INDEPEN);
    EXPECT_TRUE(modes->button(PLIB_OUT_MODE_M_INDEPEN)->isChecked());
    EXPECT_EQ(state(N605X_A, "role"), role);
    // The list-guarded flags are refused too, and not left ticked.
    dialogs.clear();
    tab.ch(0)->list_enable_box()->click();
    // No settle is needed before this check: the guard refuses in the GUI thread and clears the
    // tick itself.
    EXPECT_EQ(dialogs.texts(), QStringList({"Please stop list running first!"}));
    EXPECT_FALSE(tab.ch(0)->list_enable_box()->isChecked());

    // An output on: the output guard speaks first.
    drive_list(dev.list(), PLIB_CH_2, CFG_LIST_STOPPED);
    // ch(2) is the third channel, so this switches CH3 on, which the output guard then reports.
    tab.ch(2)->switch_button()->first_button()->click();
    tab.settle();
    dialogs.clear();
    modes->button(PLIB_OUT_MODE_M_SERIES)->click();
    EXPECT_EQ(dialogs.texts(), QStringList({"Please turn off output first!"}));
    EXPECT_EQ(dev.get_out_mode(), PLIB_OUT_MODE_M_INDEPEN);

    // Nothing on, nothing running: sent, and the cable reminder on release.
    tab.ch(2)->switch_button()->first_button()->click();
    tab.settle();
    dialogs.clear();
    modes->button(PLIB_OUT_MODE_M_SERIES)->click();
    tab.settle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Please ensure all cables are connected according to the configuration "
                                            "before turning on the output"}));
    EXPECT_EQ(dev.get_out_mode(), PLIB_OUT_MODE_M_SERIES);
    EXPECT_TRUE(modes->button(PLIB_OUT_MODE_M_SERIES)->isChecked());
    EXPECT_NE(state(N605X_A, "role"), role);
    // Independent mode is restored because the simulated instrument outlives this test.
    modes->button(PLIB_OUT_MODE_M_INDEPEN)->click();
    tab.settle();
}

TEST_F(ui_home_sim_test, set_paces_voltage_and_current_by_the_models_interval)
{
    home_tab_t tab("J310C");
    ASSERT_TRUE(tab.connect(res(J310C)));
    // Polling goes on meanwhile: its queries and "Set" share the pacing.
    ASSERT_EQ(ui_bundle::acq_state(tab.mngr()), 1);
    int n = 0;
    for (const auto& sp : {std::make_pair(12.5, 1.25), std::make_pair(7.0, 0.5), std::make_pair(3.3, 0.25),
                           std::make_pair(24.0, 2.0)}) {
        tab.ch(1)->voltage_spin()->setValue(sp.first);
        tab.ch(1)->current_spin()->setValue(sp.second);
        tab.settle();
        // Editing the spin boxes only updates the page, so the instrument's set point still
        // differs from the value just typed.
        EXPECT_NE(std::atof(state(J310C, "ch2.vset").c_str()), sp.first);  // typing sends nothing
        // Each press at another point of the 500 ms polling cycle.
        ui_wait_for([] { return false; }, 110 * n++);
        tab.ch(1)->set_button()->click();
        tab.settle();
        // Both arrived (their order and wire text: ui_home_test).
        EXPECT_DOUBLE_EQ(std::atof(state(J310C, "ch2.vset").c_str()), sp.first);
        EXPECT_DOUBLE_EQ(std::atof(state(J310C, "ch2.iset").c_str()), sp.second);
    }
}

TEST_F(ui_home_sim_test, measurements_follow_the_instrument)
{
    home_tab_t tab("N605X");
    ASSERT_TRUE(tab.connect(res(N605X_A)));
    tab.ch(0)->voltage_spin()->setValue(5);
    tab.ch(0)->current_spin()->setValue(1);
    tab.ch(0)->set_button()->click();
    tab.ch(0)->switch_button()->first_button()->click();
    // A single settle covers both the Set call and the switch call.
    tab.settle();
    // 10 ohm load: 5 V, 0.5 A, 2.5 W.
    EXPECT_TRUE(ui_wait_for([&] { return tab.ch(0)->power_label()->text().contains("2.500 W"); }, 5000))
        << tab.ch(0)->power_label()->text().toStdString();
    EXPECT_EQ(tab.ch(0)->voltage_label()->text(), "Voltage: <span style='color:yellow;'>5.000 V</span>");
    EXPECT_EQ(tab.ch(0)->current_label()->text(), "Current: <span style='color:yellow;'>0.500 A</span>");
    // The output is switched off again, so the shared instrument is left with every output off.
    tab.ch(0)->switch_button()->first_button()->click();
    tab.settle();
}

TEST_F(ui_home_sim_test, list_run_state_is_remembered_per_channel)
{
    home_tab_t tab("N605X");
    // Neither tab connects; the run-state handler is called directly, and the second tab only
    // shows that the remembered states are per page.
    home_tab_t other("N605X");
    cfg_data_list_t& list = tab.mngr()->device()->list();
    // A fatal ASSERT inside a void lambda returns only from the lambda, so a failed drive still
    // lets the test go on to its checks.
    auto set_run = [&](int ch, int run_state) {
        drive_list(list, ch, run_state);
        ASSERT_EQ(list.get_list_param(ch).run_state, run_state);
        // The handler is called by hand because nothing connects the list to the page in this
        // test.
        tab.home()->process_list_run_state_change(ch);
    };
    set_run(0, CFG_LIST_RUNNING);
    set_run(1, CFG_LIST_RUNNING);
    EXPECT_EQ(tab.ch(0)->switch_button()->state(), 1);
    EXPECT_EQ(tab.ch(1)->switch_button()->state(), 1);
    // Another instrument's page keeps its own memory.
    EXPECT_EQ(other.ch(0)->switch_button()->state(), 0);
    set_run(1, CFG_LIST_STOPPED);
    EXPECT_EQ(tab.ch(1)->switch_button()->state(), 0);
    // CH2 stopped before: CH1's stop still switches CH1 off.
    set_run(0, CFG_LIST_STOPPED);
    EXPECT_EQ(tab.ch(0)->switch_button()->state(), 0);
    // A pause keeps the switch on; the same state twice changes nothing.
    set_run(2, CFG_LIST_PAUSED);
    EXPECT_EQ(tab.ch(2)->switch_button()->state(), 1);
    tab.ch(2)->set_switch_silent(PLIB_SWITCH_OFF);
    // The second identical paused state leaves the silently cleared switch off, so the page reacts
    // only to a change in run state.
    set_run(2, CFG_LIST_PAUSED);
    EXPECT_EQ(tab.ch(2)->switch_button()->state(), 0);
    // None of these transitions raises a dialog.
    EXPECT_TRUE(dialogs.texts().isEmpty());
}

TEST_F(ui_home_sim_test, a_stalled_instrument_freezes_nothing)
{
    home_tab_t live("N605X");
    home_tab_t stalled("N605X");
    ASSERT_TRUE(live.connect(res(N605X_A)));
    ASSERT_TRUE(stalled.connect(res(N605X_B)));
    live.ch(0)->voltage_spin()->setValue(5);
    live.ch(0)->current_spin()->setValue(1);
    live.ch(0)->set_button()->click();
    live.ch(0)->switch_button()->first_button()->click();
    live.settle();
    int live_updates = 0;
    // live.home() is the connection's context, so the lambda is disconnected when that page is
    // destroyed.
    QObject::connect(live.operate(), &ui_operate_window_t::measurement_change, live.home(), [&](int) {
        ++live_updates;
    });

    // After fault_stall the second instrument stops answering, so its worker blocks in whatever
    // query it is waiting on.
    ASSERT_TRUE(g_sim->fault_stall(N605X_B));
    ui_status_bar_mngr_t::instance().show_message(QString());
    // The GUI thread's heartbeat.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer beat;
    beat.setInterval(10);
    // Each 10 ms tick records the largest gap since the previous tick; a GUI thread blocked by the
    // stalled worker would show as a gap of seconds.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    beat.start();
    // last is reset just before the measured period, so setup time does not count as a gap.
    last = clock.elapsed();

    // Let the stalled instrument's acquisition sit in a query that gets no
    // reply: "Set" then waits behind it on the instrument's worker.
    ui_wait_for([] { return false; }, 700);
    stalled.ch(0)->voltage_spin()->setValue(3);
    stalled.ch(0)->set_button()->click();
    QElapsedTimer held;
    held.start();
    const int updates_before = live_updates;
    // Over the next 3 s the live instrument must still deliver more than two measurement updates,
    // while the stalled tab's Set waits.
    ui_wait_for([] { return false; }, 3000);
    EXPECT_GT(live_updates, updates_before + 2);
    EXPECT_TRUE(live.ch(0)->power_label()->text().contains("2.500 W"));
    // The stalled call's outcome arrives in the end, on a page still alive.
    EXPECT_GT(ui_panel_call::pending(stalled.mngr()), 0u);
    EXPECT_TRUE(ui_wait_for([&] { return ui_panel_call::pending(stalled.mngr()) == 0; }, 40000));
    drain_events();
    // More than 3 s between the click and the outcome shows the call really waited behind the
    // stalled query.
    EXPECT_GT(held.elapsed(), 3000);
    beat.stop();
    // Generous for sanitizer builds; a blocked GUI thread would show seconds.
    EXPECT_LT(worst, 250) << "longest gap between 10 ms ticks";
    // The page stores the typed 3.0 V in the device model even though the instrument never
    // answered.
    EXPECT_DOUBLE_EQ(stalled.mngr()->device()->home().get_voltage(PLIB_CH_1), 3.0);
    g_sim->clear_faults(N605X_B);
    live.ch(0)->switch_button()->first_button()->click();
    live.settle();
}

TEST_F(ui_home_sim_test, screenshot)
{
    // GTEST_SKIP returns from the test, so nothing below runs without a target directory.
    const char* dir = std::getenv("ARBEL_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == 0)
        GTEST_SKIP() << "ARBEL_SCREENSHOT_DIR not set";
    // The application's style sheet and font are installed, so the image looks like the running
    // program rather than the default Qt style.
    ui_application_t::install_style_sheet();
    ui_application_t::install_font();
    home_tab_t tab("N605X");
    ASSERT_TRUE(tab.connect(res(N605X_A)));
    const double volts[] = {5, 12, 3.3};
    const double amps[] = {1, 2, 0.5};
    for (int ch = 0; ch < 3; ++ch) {
        tab.ch(ch)->voltage_spin()->setValue(volts[ch]);
        tab.ch(ch)->current_spin()->setValue(amps[ch]);
        tab.ch(ch)->set_button()->click();
        tab.ch(ch)->switch_button()->first_button()->click();
    }
    tab.settle();
    tab.page()->resize(1180, 520);
    tab.operate()->resize(1180, 520);
    tab.page()->show();
    // The simulated load is 10 ohms. CH3 at 3.3 V draws 0.33 A, below its 0.5 A limit, so the
    // power is 3.3 × 0.33 = 1.089 W, which shows once polling has caught up.
    ui_wait_for([&] { return tab.ch(2)->power_label()->text().contains("1.089 W"); }, 5000);
    // A further 600 ms of waiting lets the other channels' labels update before the grab.
    ui_wait_for([] { return false; }, 600);
    const QString path = QString::fromLocal8Bit(dir) + "/screenshot-home.png";
    // grab() renders the window into a pixmap without a screen capture; save() returns false if
    // the file cannot be written.
    EXPECT_TRUE(tab.operate()->grab().save(path));
    for (int ch = 0; ch < 3; ++ch)
        tab.ch(ch)->switch_button()->first_button()->click();
    tab.settle();
}

}  // namespace
