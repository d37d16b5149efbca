// End to end against the instrument simulator: one model of each series is
// connected through the session object, identified, driven and measured,
// runs a list (or its timer), and is disconnected.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "acq/acq_main.h"
#include "cfg/cfg_remote.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "sim/harness/kvr_sim_harness.h"
#include "support/test_list_step.h"

namespace {

// One simulated instrument per row, and the row index is also the instrument's index in the
// harness, because SetUpTestSuite builds the harness list in the same order as k_rows.
struct sim_row_t {
    const char* model;
    bool socket;              // raw SCPI socket instead of VXI-11
    plib_ch_t ch;             // channel exercised
    plib_out_mode_t mode;     // a work mode the model accepts (INDEPENDENT: none)
};

const sim_row_t k_rows[] = {
    {"H210X", false, PLIB_CH_1, PLIB_OUT_MODE_INDEPENDENT},
    {"J310X", true, PLIB_CH_2, PLIB_OUT_MODE_PARALLEL},
    {"M420X", false, PLIB_CH_2, PLIB_OUT_MODE_SERIES},
    {"N605X", true, PLIB_CH_2, PLIB_OUT_MODE_M_SERIES},
    {"R720X", false, PLIB_CH_1, PLIB_OUT_MODE_SLAVE},
};

class drv_sim_t : public ::testing::TestWithParam<std::size_t> {
protected:
    // Starts one simulator harness before any parameter runs, so all five instances share it. A
    // start failure cannot fail a test from here, so each test checks ok() first and prints
    // error().
    static void SetUpTestSuite()
    {
        std::vector<kvr_sim_instrument_t> list;
        int host = 2;
        for (const sim_row_t& r : k_rows) {
            kvr_sim_instrument_t inst;
            inst.model = r.model;
            // Each instrument gets its own host number, counting up from 2: H210X, the first row,
            // gets 2 and R720X, the fifth, gets 6.
            inst.address = "127.0.0." + std::to_string(host++);
            list.push_back(inst);
        }
        s_sim = std::make_unique<kvr_sim_harness_t>(list);
    }
    static void TearDownTestSuite() { s_sim.reset(); }

    static std::unique_ptr<kvr_sim_harness_t> s_sim;
};

std::unique_ptr<kvr_sim_harness_t> drv_sim_t::s_sim;

// The socket flag picks which resource string the harness hands out for instrument i, so odd rows
// connect over VXI-11 and even rows over a raw socket.
std::string resource_of(kvr_sim_harness_t& sim, std::size_t i)
{
    return k_rows[i].socket ? sim.socket_resource(i) : sim.vxi11_resource(i);
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
// returning void; a failed query is recorded and the test goes on.
plib_switch_t list_state(drv_if_t& drv, plib_ch_t ch)
{
    plib_switch_t sw = PLIB_SWITCH_OFF;
    EXPECT_EQ(drv.get_list_state(ch, sw), 0u);
    return sw;
}

TEST_P(drv_sim_t, connect_drive_measure_list_disconnect)
{
    ASSERT_TRUE(s_sim->ok()) << s_sim->error();
    const std::size_t idx = GetParam();
    const sim_row_t& row = k_rows[idx];
    const plib_ch_t ch = row.ch;

    remote_main_t remote;
    drv_if_t drv(&remote, row.model);
    cfg_remote_t cfg(&drv, &remote);
    cfg.set_model(row.model);
    remote_connect_record_t rec;
    rec.resource = resource_of(*s_sim, idx);
    cfg.set_connect_record(rec);

    // The resource is printed on failure so the row's transport can be told apart.
    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_ON), 0u) << rec.resource;
    // The reported model carries a family prefix (the refusal message in the next test shows it as
    // KVR before the model), so it is stripped before the comparison.
    EXPECT_EQ(cfg_remote_t::strip_family_prefix(cfg.get_device_model()), row.model);
    EXPECT_FALSE(cfg.get_manufacturer().empty());
    // A second connect while already connected is expected to answer 3, and the rest of the test
    // keeps using the session it did not reopen.
    EXPECT_EQ(cfg.connect_change(PLIB_SWITCH_ON), 3u);

    // Connecting left every output off.
    for (plib_ch_t c : drv.get_channels()) {
        // Starts at ON so that a query which leaves sw untouched cannot pass as OFF.
        plib_switch_t sw = PLIB_SWITCH_ON;
        EXPECT_EQ(drv.get_output(c, sw), 0u);
        EXPECT_EQ(sw, PLIB_SWITCH_OFF) << "CH" << c + 1;
    }

    // Set-points read back.
    ASSERT_EQ(drv.set_voltage(ch, 5.0), 0u);
    // Keeps the model's pause between the voltage and the current set-points before sending the
    // current.
    drv.wait_interval(0);
    ASSERT_EQ(drv.set_current(ch, 1.25), 0u);
    double v = 0, i = 0, p = 0;
    EXPECT_EQ(drv.get_voltage(ch, v), 0u);
    EXPECT_DOUBLE_EQ(v, 5.0);
    EXPECT_EQ(drv.get_current(ch, i), 0u);
    EXPECT_DOUBLE_EQ(i, 1.25);

    // Rows marked INDEPENDENT have no work mode to set, so the mode round trip is skipped for
    // them.
    if (row.mode != PLIB_OUT_MODE_INDEPENDENT) {
        plib_out_mode_t got = PLIB_OUT_MODE_INDEPENDENT;
        ASSERT_EQ(drv.set_out_mode(row.mode), 0u);
        EXPECT_EQ(drv.get_out_mode(got), 0u);
        EXPECT_EQ(got, row.mode);
    }

    // Output on: the default 10 ohm load draws 0.5 A at 5 V.
    ASSERT_EQ(drv.set_output(ch, PLIB_SWITCH_ON), 0u);
    plib_switch_t sw = PLIB_SWITCH_OFF;
    EXPECT_EQ(drv.get_output(ch, sw), 0u);
    EXPECT_EQ(sw, PLIB_SWITCH_ON);
    EXPECT_EQ(drv.measure(ch, v, i, p), 0u);
    EXPECT_NEAR(v, 5.0, 0.05);
    EXPECT_NEAR(i, 0.5, 0.01);
    // Power is checked against the product of the measured voltage and current, not against a
    // separate reading: 5 V times 0.5 A gives about 2.5 W.
    EXPECT_NEAR(p, v * i, 1e-9);
    plib_latest_data_t latest;
    EXPECT_EQ(drv.get_latest_data(ch, latest), 0u);
    EXPECT_NEAR(latest.voltage, 5.0, 0.05);

    // Turning every output off is checked on the exercised channel only.
    ASSERT_EQ(drv.set_all_output(PLIB_SWITCH_OFF), 0u);
    EXPECT_EQ(drv.get_output(ch, sw), 0u);
    EXPECT_EQ(sw, PLIB_SWITCH_OFF);

    // Download a two-step list (a timer on the small series) and run it.
    ASSERT_EQ(drv.set_list_steps(ch, 2), 0u);
    // List cycles and priority are asked of the driver first, because not every series offers
    // them.
    if (drv.has_list_cycles()) {
        ASSERT_EQ(drv.set_list_cycles(ch, 0), 0u);
    }
    if (drv.has_priority(ch)) {
        ASSERT_EQ(drv.set_priority(ch, PLIB_PRIORITY_CV), 0u);
    }
    ASSERT_EQ(drv.set_list_step(ch, test_list_step(1, 3.0, 1.0, 20)), 0u);
    ASSERT_EQ(drv.set_list_step(ch, test_list_step(2, 4.0, 1.0, 20)), 0u);
    // Downloading the steps must not start the list; only set_list_run_state(ch, 0) does.
    EXPECT_EQ(list_state(drv, ch), PLIB_SWITCH_OFF);
    ASSERT_EQ(drv.set_list_run_state(ch, 0), 0u);
    EXPECT_EQ(list_state(drv, ch), PLIB_SWITCH_ON);
    // The output follows the first step once the list runs, so about 3 V is read back, not the 4 V
    // of step 2.
    EXPECT_EQ(drv.measure(ch, v, i, p), 0u);
    EXPECT_NEAR(v, 3.0, 0.05);
    // Pause and resume are driven without reading the state between them; only the final stop is
    // checked.
    ASSERT_EQ(drv.set_list_run_state(ch, 1), 0u);  // pause
    ASSERT_EQ(drv.set_list_run_state(ch, 0), 0u);  // resume
    ASSERT_EQ(drv.set_list_run_state(ch, 2), 0u);  // stop
    EXPECT_EQ(list_state(drv, ch), PLIB_SWITCH_OFF);

    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_OFF), 0u);
    // Disconnecting clears the driver's session handle to 0.
    EXPECT_EQ(drv.get_session(), 0u);
    // A second disconnect is expected to answer 2 instead of 0.
    EXPECT_EQ(cfg.connect_change(PLIB_SWITCH_OFF), 2u);
}

TEST_P(drv_sim_t, wrong_expected_model_is_refused_and_left_open)
{
    ASSERT_TRUE(s_sim->ok()) << s_sim->error();
    const std::size_t idx = GetParam();
    // Picks an expected model that differs from the device: N604X for the N605X row and N605X for
    // every other row.
    const char* other = std::string(k_rows[idx].model) == "N605X" ? "N604X" : "N605X";
    remote_main_t remote;
    drv_if_t drv(&remote, other);
    cfg_remote_t cfg(&drv, &remote);
    cfg.set_model(other);
    remote_connect_record_t rec;
    rec.resource = resource_of(*s_sim, idx);
    cfg.set_connect_record(rec);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cfg.connect_change(PLIB_SWITCH_ON), 4u);
    std::string out = testing::internal::GetCapturedStdout();
    // For the H210X row the expected line reads "model is not match, expect N605X, but device is
    // KVRH210X!" followed by a newline.
    EXPECT_NE(out.find(std::string("model is not match, expect ") + other + ", but device is KVR" +
                       k_rows[idx].model + "!\n"),
              std::string::npos)
        << out;
    // The refusal leaves the session open, which is why the switch-off below still answers 0.
    EXPECT_TRUE(cfg.get_connect_record().session_open);
    EXPECT_EQ(cfg.connect_change(PLIB_SWITCH_OFF), 0u);
}

// One instance per row, named after its model, so a failure reads as
// series/drv_sim_t.<test>/J310X.
INSTANTIATE_TEST_SUITE_P(series, drv_sim_t, ::testing::Range<std::size_t>(0, std::size(k_rows)),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                             return std::string(k_rows[i.param].model);
                         });

// A J310C whose firmware loses a command sent within 20 ms of the previous
// one (as the real one does), polled at the fastest interval while another
// thread sets voltages: every set-point arrives, and polling goes on.
TEST(drv_sim_pacing, set_points_survive_polling_of_a_slow_instrument)
{
    kvr_sim_instrument_t inst;
    inst.model = "J310C";
    inst.address = "127.0.0.2";
    // Makes the simulated J310C drop a command arriving within 20 ms of the previous one.
    inst.options = {"min-interval=20"};
    kvr_sim_harness_t sim({inst});
    ASSERT_TRUE(sim.ok()) << sim.error();

    remote_main_t remote;
    drv_if_t drv(&remote, "J310C");
    cfg_remote_t cfg(&drv, &remote);
    cfg.set_model("J310C");
    remote_connect_record_t rec;
    rec.resource = sim.vxi11_resource(0);
    cfg.set_connect_record(rec);
    // Connecting right after the previous connection's last command: the
    // identification is paced too.
    for (int n = 0; n < 3; ++n) {
        // Each cycle connects right after the previous disconnect's last command, so an unpaced
        // identification would be lost and the connect would fail.
        ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_ON), 0u) << n;
        ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_OFF), 0u) << n;
    }
    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_ON), 0u);

    // Counted from the acquisition's notify callback, which may run off the test thread, hence the
    // atomic.
    std::atomic<int> measures{0};
    {
        acq_main_t acq(&drv);
        acq.set_notify([&](plib_acq_notify_t k) {
            if (k == PLIB_ACQ_NOTIFY_MEASURE)
                ++measures;
        });
        plib_record_parameter_set_msg_t p;
        p.type = PLIB_RECORD_SET_INTERVAL;
        p.interval_time = 0.5;  // the fastest the program offers
        ASSERT_EQ(acq.set_record_parameter(p), 0);
        // Acquisition is switched on before the record run starts.
        acq.set_acq_state(1);
        p.type = PLIB_RECORD_RUN;
        p.run = true;
        ASSERT_EQ(acq.set_record_parameter(p), 0);

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int lost = 0, sent = 0;
        for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
            // Cycles through 1 to 20 V: n = 0 gives 1, n = 19 gives 20 and n = 20 gives 1 again.
            // Consecutive values always differ, so a lost command shows up as a stale vset.
            const double volts = 1.0 + (n % 20);
            ASSERT_EQ(drv.set_voltage(PLIB_CH_1, volts), 0u);
            ++sent;
            // Reads the simulator's own set-point right after each set; whole-number volts survive
            // the text round trip exactly, so the comparison can be exact.
            if (std::atof(sim.state(0)["ch1.vset"].c_str()) != volts)
                ++lost;
            // Sleeps 0, 7, 14, 21 and 28 ms in turn, so many sets land within 20 ms of the polling
            // traffic.
            std::this_thread::sleep_for(std::chrono::milliseconds(7 * (n % 5)));
        }
        EXPECT_EQ(lost, 0) << "of " << sent;
        // Guards against a loop that gave up early and so proved nothing.
        EXPECT_GE(sent, 20);
        acq.set_acq_state(0);
        // Acquisition is stopped and its current step awaited before acq is destroyed at the end
        // of the block.
        acq.wait_step();
    }
    // At a 0.5 s interval over at least 3 s, about six polls are due, so at least 4 shows that
    // polling went on during the sets.
    EXPECT_GE(measures.load(), 4);
    plib_switch_t sw = PLIB_SWITCH_ON;
    EXPECT_EQ(drv.get_output(PLIB_CH_1, sw), 0u);  // the instrument still answers
    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_OFF), 0u);
}

}  // namespace
