// The Wave tab against a simulated N605X: recording to a file with an
// automatic stop, export, import, and the questions that guard live data.

#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "cfg/cfg_resource_mngr.h"
#include "drv/drv_if.h"
#include "sim/harness/kvr_sim_harness.h"
#include "support/test_files.h"
#include "ui/connect/ui_connect_window.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/operate/wave/ui_operate_wave_display_window.h"
#include "ui/operate/wave/ui_operate_wave_record_control_window.h"
#include "ui/operate/wave/ui_operate_wave_record_setting_window.h"
#include "ui/operate/wave/ui_operate_wave_set_window.h"
#include "ui/operate/wave/ui_operate_wave_window.h"
#include "ui/ui_application.h"
#include "ui/ui_bundle.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"
#include "ui_sim_support.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <qwt_plot_curve.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

kvr_sim_harness_t* g_sim = nullptr;

class ui_wave_sim_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One simulated N605X, always at index 0.
        g_sim = ui_start_sim({{"N605X", "127.0.0.2", "", 0, {}}});
    }
    static void TearDownTestSuite()
    {
        delete g_sim;
        g_sim = nullptr;
    }
    // Builds a bare N605X page with an empty XML node, shows it, brings the Wave tab to the front,
    // connects, then turns the outputs on.
    void SetUp() override
    {
        ASSERT_TRUE(g_sim->ok()) << g_sim->error();
        page = std::make_unique<ui_central_widget_t>("N605X", pugi::xml_node());
        page->resize(1300, 700);
        page->show();
        op = page->operate_window();
        wave = op->wave();
        op->setCurrentWidget(wave);
        emit page->connect_window()->connect_device(QString::fromStdString(g_sim->vxi11_resource(0)));
        settle();
        ASSERT_TRUE(ui_bundle::session_open(mngr()));
        // Outputs on at chosen set-points, through the instrument's worker.
        ui_panel_call::run(mngr(), [](mngr_t* m) {
            const double volts[] = {12.0, 5.0, 3.3};
            int k = 0;
            for (plib_ch_t ch : m->acq()->channels()) {
                m->drv()->set_voltage(ch, volts[k++ % 3]);
                m->drv()->set_current(ch, 2.0);
                m->drv()->set_output(ch, PLIB_SWITCH_ON);
            }
            return 0;
        });
        settle();
    }
    void TearDown() override
    {
        // `page` stays null when the simulator check in SetUp failed, and then there is nothing to
        // disconnect.
        if (page) {
            ui_panel_call::wait_idle(mngr());
            emit page->connect_window()->disconnect_device(QString::fromStdString(g_sim->vxi11_resource(0)));
            settle();
        }
        page.reset();
        drain_events();
    }

    mngr_t* mngr() const { return page->device_mngr()->mngr(); }
    // The device's wave settings and state, which the tests read after each step.
    cfg_data_wave_t& cfg() const { return mngr()->device()->wave(); }
    ui_operate_wave_record_control_window_t* bar() const { return wave->record_window(); }

    // Waits up to 20 s for the manager to be idle with no pending panel calls. A timeout is not
    // checked here.
    void settle()
    {
        ui_wait_for([&] { return !page->device_mngr()->busy() && ui_panel_call::pending(mngr()) == 0; }, 20000);
        drain_events();
    }
    // Records in memory for about `ms`, then stops.
    void record_memory(int ms)
    {
        bar()->record_button()->click();
        settle();
        ASSERT_TRUE(ui_wait_for([&] { return cfg().get_record_run_state().time * 1000 >= ms; }, ms + 5000));
        bar()->record_button()->click();
        settle();
        ASSERT_FALSE(cfg().get_record_run_state().run);
    }

    dialog_recorder_t dialogs;
    test_tmp_dir_t dir{"ui_wave_sim"};
    std::unique_ptr<ui_central_widget_t> page;
    ui_operate_window_t* op = nullptr;
    ui_operate_wave_window_t* wave = nullptr;
};

TEST_F(ui_wave_sim_test, record_20_points_to_a_file_export_and_import_them_back)
{
    const std::string record = dir.path("record.csv");
    const std::string exported = dir.path("export.csv");

    // Record Setting: file system, the path, auto stop by points, 0.5 s.
    bar()->setting_button()->click();
    ui_operate_wave_record_setting_window_t* w = bar()->setting_window();
    ASSERT_NE(w, nullptr);
    // Button 1 of each group selects file recording and the second auto-stop mode, read back as 1
    // below.
    w->position_group()->button(1)->click();
    w->path_edit()->setText(QString::fromStdString(record));
    w->enable_check_box()->setChecked(true);
    w->mode_group()->button(1)->click();
    w->interval_input()->setValue(0.5);
    w->ok_button()->click();
    settle();
    EXPECT_EQ(cfg().get_position(), 1u);
    EXPECT_EQ(cfg().get_file_path(), record);
    EXPECT_TRUE(cfg().get_auto_stop_enable());
    EXPECT_EQ(cfg().get_auto_stop_mode(), 1u);
    // The dialog's lowest point count is 50; the engine takes 20 directly.
    ui_panel_call::run(mngr(), [](mngr_t* m) {
        plib_record_parameter_set_msg_t msg;
        msg.type = PLIB_RECORD_SET_AUTO_STOP_POINTS;
        msg.auto_stop_points = 20;
        return m->acq()->set_record_parameter(msg);
    });
    settle();

    QElapsedTimer started;
    started.start();
    bar()->record_button()->click();
    // Checked right after the click.
    EXPECT_TRUE(bar()->record_button()->isChecked());
    // Import and Export are disabled within a second of the start.
    EXPECT_TRUE(ui_wait_for([&] { return !bar()->import_button()->isEnabled(); }, 1500));
    EXPECT_LE(started.elapsed(), 1500);
    EXPECT_FALSE(bar()->export_button()->isEnabled());
    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join("|").toStdString();

    // The automatic stop unchecks the button by itself.
    ASSERT_TRUE(ui_wait_for([&] { return !bar()->record_button()->isChecked() && started.elapsed() > 2000; }, 30000));
    EXPECT_FALSE(cfg().get_record_run_state().run);
    // 11 lines ahead of the 20 recorded points.
    EXPECT_EQ(test_read_lines(record).size(), 11u + 20u);
    EXPECT_TRUE(ui_wait_for([&] { return bar()->import_button()->isEnabled(); }, 2000));
    // A label time of "00:00:1x" means between 10 and 19 s, matching 20 points at 0.5 s.
    EXPECT_TRUE(bar()->record_time_label()->text().startsWith("Record time: <span style='color:yellow;'>00:00:1"));

    // Export the memory series.
    dialogs.files.push_back(QString::fromStdString(exported));
    bar()->export_button()->click();
    settle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Export success!"}));

    // The engine's series as the plot asks for them.
    const std::vector<plib_ch_t> chans = mngr()->acq()->channels();
    std::vector<plib_sample_vector_t> volt(chans.size()), curr(chans.size());
    plib_latest_vector_msg_t vreq, creq;
    for (std::size_t k = 0; k < chans.size(); ++k) {
        vreq.vector_map[chans[k]] = &volt[k];
        creq.vector_map[chans[k]] = &curr[k];
    }
    vreq.type = PLIB_SERIES_VOLTAGE;
    creq.type = PLIB_SERIES_CURRENT;
    vreq.start_time = creq.start_time = 0;
    vreq.end_time = creq.end_time = 100;
    mngr()->acq()->get_latest_vector(vreq);
    mngr()->acq()->get_latest_vector(creq);
    ASSERT_GE(volt[0].size(), 19u);
    // The first channel's set-point is 12 V.
    EXPECT_NEAR(volt[0][3].first, 12.0, 0.1);

    // Import: the live series hold data, so the user is asked first.
    dialogs.clear();
    dialogs.files.push_back(QString::fromStdString(exported));
    // The queued Yes answers the clear question, so the import goes ahead.
    dialogs.buttons.push_back(QMessageBox::Yes);
    bar()->import_button()->click();
    settle();
    EXPECT_EQ(dialogs.texts(), QStringList({"This operation will clear the previously collected waveform data, are "
                                            "you sure to continue?"}));
    ui_operate_wave_display_window_t* plot = wave->display();
    ASSERT_EQ(plot->display_mode(), PLIB_WAVE_DISPLAY_MODE_FILE);
    for (std::size_t k = 0; k < chans.size(); ++k) {
        QwtPlotCurve* vc = plot->volt_curve(static_cast<int>(k));
        QwtPlotCurve* cc = plot->curr_curve(static_cast<int>(k));
        ASSERT_EQ(vc->dataSize(), volt[k].size()) << k;
        ASSERT_EQ(cc->dataSize(), curr[k].size()) << k;
        for (std::size_t i = 0; i < volt[k].size(); ++i) {
            // One time column in the file: the first channel's.
            EXPECT_NEAR(vc->sample(i).x(), volt[0][i].second, 0.0015) << k << " " << i;
            EXPECT_NEAR(vc->sample(i).y(), volt[k][i].first, 0.0015) << k << " " << i;
            // The current curve is drawn multiplied by `ratio()`, so it is divided back before
            // comparing.
            EXPECT_NEAR(cc->sample(i).y() / plot->ratio(), curr[k][i].first, 0.0015) << k << " " << i;
        }
    }
    // Showing the file cleared the live series.
    EXPECT_FALSE(cfg().live_has_data());
}

TEST_F(ui_wave_sim_test, refusals_and_questions_that_guard_earlier_data)
{
    // File system without a path.
    cfg().store_record_settings(1, "", false, 0, 300, 10000, 0.5);
    bar()->record_button()->click();
    EXPECT_FALSE(bar()->record_button()->isChecked());
    EXPECT_EQ(dialogs.texts(), QStringList({"The record file path is empty! Click Record Setting button to set the "
                                            "file path."}));
    // Back to memory recording. The snapshot is taken on the UI thread and passed by value to the
    // worker, which sends it.
    cfg().store_record_settings(0, "", false, 0, 300, 10000, 0.5);
    ui_panel_call::run(mngr(), [s = cfg().snapshot()](mngr_t* m) { m->device()->wave().send_record_settings(s); });
    settle();

    // Earlier data: starting again asks; No keeps them.
    dialogs.clear();
    record_memory(1500);
    ASSERT_TRUE(cfg().live_has_data());
    const double before = cfg().get_record_run_state().time;
    // No answer is queued; the checks below expect the earlier data to stay.
    bar()->record_button()->click();
    settle();
    EXPECT_EQ(dialogs.texts(), QStringList({"This operation will clear the previously collected waveform data, are "
                                            "you sure to continue?"}));
    EXPECT_FALSE(bar()->record_button()->isChecked());
    EXPECT_FALSE(cfg().get_record_run_state().run);
    EXPECT_EQ(cfg().get_record_run_state().time, before);

    // Importing a file with live data asks too; No keeps the live view.
    const std::string file = dir.path("other.csv");
    // A small one-channel file with three rows.
    test_write_all(file, "Number of channels : 1\nTime,CH1 VOLT,CH1 CURR\n0,1,2\n1,1,2\n2,1,2\n");
    dialogs.clear();
    dialogs.files.push_back(QString::fromStdString(file));
    ASSERT_TRUE(ui_wait_for([&] { return bar()->import_button()->isEnabled(); }, 2000));
    bar()->import_button()->click();
    settle();
    // The single box is the clear question. Without a Yes, the plot stays in live mode.
    EXPECT_EQ(dialogs.texts().size(), 1);
    EXPECT_EQ(wave->display()->display_mode(), PLIB_WAVE_DISPLAY_MODE_LIVE);
    EXPECT_TRUE(cfg().live_has_data());

    // Yes: cleared and started; the plot shows live data from the start.
    dialogs.buttons.push_back(QMessageBox::Yes);
    bar()->record_button()->click();
    settle();
    EXPECT_TRUE(bar()->record_button()->isChecked());
    // Recording restarts from zero, so its time is below the earlier run's.
    EXPECT_LT(cfg().get_record_run_state().time, before);
}

// Picture of the Wave tab for the README, with set-points changing so the
// curves move.  Runs only when ARBEL_SCREENSHOT_DIR is set.
TEST_F(ui_wave_sim_test, screenshot)
{
    const char* out = std::getenv("ARBEL_SCREENSHOT_DIR");
    if (out == nullptr || *out == '\0') {
        GTEST_SKIP() << "ARBEL_SCREENSHOT_DIR not set";
    }
    ui_application_t::install_font();
    ui_application_t::install_style_sheet();
    page->resize(1360, 640);
    page->show();
    // Time per division set to 5, with recording started, so the curves scroll.
    wave->set_window()->time_div_input()->setValue(5);
    bar()->record_button()->click();
    settle();
    QElapsedTimer t;
    t.start();
    int step = 0;
    // Sets new set-points about once a second for 26 s, making the curves move.
    while (t.elapsed() < 26000) {
        const double phase = step++ * 0.6;
        ui_panel_call::run(mngr(), [phase](mngr_t* m) {
            const std::vector<plib_ch_t> chans = m->acq()->channels();
            m->drv()->set_voltage(chans[0], 12 + 6 * std::sin(phase));
            m->drv()->set_voltage(chans[1], 20 + 8 * std::cos(phase * 0.7));
            m->drv()->set_current(chans[2], 0.3 + 0.25 * (1 + std::sin(phase * 1.3)));
            return 0;
        });
        // `ui_wait_for` with a false predicate just processes events for 1 s.
        ui_wait_for([] { return false; }, 1000);
    }
    // Volts scaled to the data; amperes left at 0.5 A per division, so the
    // currents of the resistive loads do not sit on their voltages.
    wave->set_window()->volt_auto_button()->click();
    wave->set_window()->curr_div_input()->setValue(0.5);
    ui_wait_for([] { return false; }, 600);
    const QString path = QString(out) + "/screenshot-wave.png";
    // Saves only the operate window, not the whole page.
    ASSERT_TRUE(op->grab().save(path));
}

}  // namespace
