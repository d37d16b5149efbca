// End to end against the instrument simulator: an N605X connected through
// its bundle, a recording of ten points to a file with automatic stop, a
// two-step list run from the PC, and the configuration saved and recalled.
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_connect_mngr.h"

#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "cfg/cfg_file_format.h"
#include "drv/drv_if.h"
#include "sim/harness/kvr_sim_harness.h"
#include "support/test_wait.h"
#include "support/test_files.h"
#include "support/test_list_step.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

using arbel_test::wait_for;

using namespace std::chrono_literals;

} // namespace

TEST(mngr_sim, n605x_through_its_bundle)
{
    kvr_sim_instrument_t inst;
    inst.model = "N605X";
    inst.address = "127.0.0.2";
    kvr_sim_harness_t sim({inst});
    ASSERT_TRUE(sim.ok()) << sim.error();
    const std::string res = sim.vxi11_resource(0);

    const test_tmp_dir_t dir("mngr_sim");
    const std::string record = dir.path("record.csv");
    const std::string setup = dir.path("setup.power");

    ui_connect_mngr_t reg;
    mngr_t* m = reg.create_mngr("N605X");
    cfg_device_t& cfg = *m->device();

    // Connect as the device manager does: record, connect, bind.
    ASSERT_FALSE(reg.is_bound(res));
    remote_connect_record_t rec;
    rec.resource = res;
    cfg.set_connect_record(rec);
    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_ON), 0u);
    ASSERT_TRUE(reg.bind(res, m));
    EXPECT_EQ(cfg.get_device_model(), "KVRN605X");
    EXPECT_EQ(m->acq()->get_acq_state(), 1u);
    for (plib_ch_t ch : m->drv()->get_channels())
        cfg.set_output(ch, PLIB_SWITCH_OFF);

    // Home: set-points and an output.
    EXPECT_TRUE(cfg.set_voltage(PLIB_CH_1, 12.5, true));
    EXPECT_TRUE(cfg.set_current(PLIB_CH_1, 1.25, true));
    EXPECT_TRUE(cfg.set_output(PLIB_CH_1, PLIB_SWITCH_ON));
    double v = 0;
    EXPECT_EQ(m->drv()->get_voltage(PLIB_CH_1, v), 0u);
    EXPECT_EQ(v, 12.5);
    plib_switch_t sw = PLIB_SWITCH_OFF;
    EXPECT_EQ(m->drv()->get_output(PLIB_CH_1, sw), 0u);
    EXPECT_EQ(sw, PLIB_SWITCH_ON);

    // Recording to a file at 0.5 s, stopping by itself after ten points.
    cfg.set_interval(0.5);
    cfg.set_record_position(1);
    cfg.set_record_file_path(record);
    cfg.set_auto_stop_enable(true);
    cfg.set_auto_stop_mode(1);
    // The settings dialog's floor is 50 points; the engine itself takes any
    // limit, so ten points keep the test short.
    plib_record_parameter_set_msg_t points;
    points.type = PLIB_RECORD_SET_AUTO_STOP_POINTS;
    points.auto_stop_points = 10;
    ASSERT_EQ(m->acq()->set_record_parameter(points), 0);
    cfg.send_record_identity();
    cfg.clear_record();
    ASSERT_TRUE(cfg.set_record_run(true));
    EXPECT_TRUE(cfg.get_record_run_state().run);
    ASSERT_TRUE(wait_for([&] { return !cfg.get_record_run_state().run; }, 30s));
    const std::vector<std::string> lines = test_read_lines(record);
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "Product type : KVRN605X");
    EXPECT_EQ(lines[4], "Software Version : V1.0.2");
    EXPECT_EQ(lines[7], "Interval : 0.5S");
    EXPECT_EQ(lines[10], "Time,CH1 VOLT,CH1 CURR,CH2 VOLT,CH2 CURR,CH3 VOLT,CH3 CURR");
    for (std::size_t i = 11; i < lines.size(); ++i)
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 6) << lines[i];

    // The file reads back for the plot.
    const std::uint32_t id = cfg.open_load_file(record);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(cfg.open_load_file(record), id);
    plib_sample_vector_t ch1;
    plib_latest_vector_msg_t req;
    req.vector_map[PLIB_CH_1] = &ch1;
    req.type = PLIB_SERIES_VOLTAGE;
    req.start_time = 0;
    req.end_time = 100;
    ASSERT_TRUE(cfg.get_load_file_slice(id, req));
    EXPECT_EQ(ch1.size(), 9u);  // all but the newest sample
    for (const plib_sample_t& s : ch1)
        EXPECT_NEAR(s.first, 12.5, 0.5);

    // A two-step list run from the PC, one pass.
    cfg.set_output(PLIB_CH_1, PLIB_SWITCH_OFF);
    const std::vector<cfg_list_step_t> steps = {test_list_step(1, 5, 1, 0.3), test_list_step(2, 7.25, 1.5, 0.3)};
    cfg.set_list(PLIB_CH_1, steps);
    cfg.set_steps(PLIB_CH_1, 2);
    cfg.set_cycles(PLIB_CH_1, 1);
    cfg.set_onpc(PLIB_CH_1, true);
    std::atomic<int> notes{0};
    cfg.set_run_state_callback([&](int) { ++notes; });
    ASSERT_TRUE(cfg.run_stop_list(PLIB_CH_1, steps));
    EXPECT_TRUE(cfg.is_list_running());
    EXPECT_EQ(cfg.check_list_guard(), "Please stop list running first!");
    ASSERT_TRUE(wait_for([&] { return cfg.get_list_param(PLIB_CH_1).run_state == 2; }, 20s));
    EXPECT_GE(notes.load(), 3);
    EXPECT_EQ(m->drv()->get_voltage(PLIB_CH_1, v), 0u);
    EXPECT_EQ(v, 7.25);
    double i = 0;
    EXPECT_EQ(m->drv()->get_current(PLIB_CH_1, i), 0u);
    EXPECT_EQ(i, 1.5);

    // Save everything, then recall it into a fresh bundle.
    cfg.set_voltage(PLIB_CH_2, 30.125, false);
    cfg.set_priority(PLIB_CH_3, PLIB_PRIORITY_CC);
    ASSERT_TRUE(reg.save_all(setup));
    pugi::xml_document doc;
    ASSERT_TRUE(cfg_file_load(setup, doc));
    const auto nodes = cfg_file_instruments(doc);
    ASSERT_EQ(nodes.size(), 1u);
    mngr_t* again = reg.create_mngr(cfg_file_product_type(nodes[0]), nodes[0]);
    cfg_device_t& c2 = *again->device();
    EXPECT_EQ(c2.get_voltage(PLIB_CH_1), 12.5);
    EXPECT_EQ(c2.get_current(PLIB_CH_1), 1.25);
    EXPECT_EQ(c2.get_voltage(PLIB_CH_2), 30.125);
    EXPECT_EQ(c2.get_priority(PLIB_CH_3), PLIB_PRIORITY_CC);
    EXPECT_TRUE(c2.get_onpc(PLIB_CH_1));
    EXPECT_EQ(c2.get_cycles(PLIB_CH_1), 1);
    std::vector<cfg_list_step_t> back;
    c2.get_list(PLIB_CH_1, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].voltage, 7.25);
    EXPECT_EQ(back[1].time, 0.3);
    EXPECT_EQ(c2.wave().get_position(), 1u);
    EXPECT_EQ(c2.wave().get_file_path(), record);
    EXPECT_TRUE(c2.wave().get_auto_stop_enable());

    // The recalled bundle connects the same instrument once the first lets go.
    EXPECT_FALSE(reg.bind(res, again));
    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_OFF), 0u);
    EXPECT_EQ(m->acq()->get_acq_state(), 0u);
    EXPECT_EQ(reg.unbind(res), m);
    c2.set_connect_record(rec);
    ASSERT_EQ(c2.connect_change(PLIB_SWITCH_ON), 0u);
    ASSERT_TRUE(reg.bind(res, again));
    EXPECT_EQ(c2.connect_change(PLIB_SWITCH_OFF), 0u);

    reg.destroy_mngr(again, res);
    reg.destroy_mngr(m, "");
    EXPECT_EQ(reg.bound_count() + reg.created_count(), 0u);
}
