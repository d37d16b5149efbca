// List data on a real driver over the recording backend: slope banks,
// download, run control on the instrument and runs from the PC.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "cfg/cfg_data_list.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "visa/visa_test_backend.h"
#include "support/test_files.h"
#include "support/test_list_step.h"

namespace {

using namespace std::chrono_literals;

// Gives each fixture a new resource name, so devices registered by different tests never share a
// name.
std::atomic<int> g_device_no{0};

class cfg_data_list_test : public ::testing::Test {
protected:
    // Registers a recording device under a new name and opens a session to it. It then builds a
    // driver and a list object on that session. The callback counts run-state notices for channel
    // index 0, which the tests drive as PLIB_CH_1.
    void open(const std::string& model)
    {
        m_res = "TEST0::LIST_" + std::to_string(g_device_no++) + "::INSTR";
        m_dev = visa_test::register_device(m_res);
        ASSERT_EQ(m_remote.open(m_res, m_session), 0);
        m_drv = std::make_unique<drv_if_t>(&m_remote, model);
        m_drv->set_session(m_session);
        m_list = std::make_unique<cfg_data_list_t>(m_drv.get());
        m_list->set_run_state_callback([this](int ch) {
            if (ch == 0) {
                ++m_calls;
            }
        });
    }
    // The list goes first, so any list timer and driver use are gone before the session closes and
    // the device is unregistered.
    void TearDown() override
    {
        m_list.reset();
        if (m_dev) {
            m_remote.close(m_session);
            visa_test::unregister_device(m_res);
        }
    }
    // Writes that start with the given text.
    std::vector<std::string> writes_of(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& w : m_dev->writes()) {
            // compare returns zero only when the write begins with the whole prefix. A write
            // shorter than the prefix never matches.
            if (w.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(w);
            }
        }
        return out;
    }
    // Polls every 2 ms and returns false once the limit passes with pred still false.
    template <typename Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds limit = 5000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    std::string m_res;
    std::shared_ptr<visa_test::recording_device_t> m_dev;
    remote_main_t m_remote;
    std::uint32_t m_session = 0;
    std::unique_ptr<drv_if_t> m_drv;
    std::unique_ptr<cfg_data_list_t> m_list;
    std::atomic<int> m_calls{0};
};

}  // namespace

TEST_F(cfg_data_list_test, defaults_and_slope_banks_per_priority)
{
    open("N601X");
    const cfg_list_param_t p = m_list->get_list_param(PLIB_CH_1);
    EXPECT_FALSE(p.use_onpc);
    // timer_id -1 means no PC timer. step_index -1 means no step has run.
    EXPECT_EQ(p.timer_id, -1);
    EXPECT_EQ(p.steps, 1);
    EXPECT_EQ(p.cycles, 1);
    EXPECT_EQ(p.step_index, -1);
    EXPECT_EQ(p.run_state, CFG_LIST_STOPPED);
    EXPECT_EQ(m_list->get_list_priority(), PLIB_PRIORITY_CV);

    // The last two step arguments are stored as rise and fall slope. These steps go to the CC
    // bank, and the list priority becomes CC.
    m_list->set_list(PLIB_CH_1, {test_list_step(1, 1, 1, 1, 0, 0, 10, 20), test_list_step(2, 2, 2, 2, 0, 0, 30, 40)}, PLIB_PRIORITY_CC);
    EXPECT_EQ(m_list->get_list_priority(), PLIB_PRIORITY_CC);
    std::vector<cfg_list_step_t> v;
    m_list->get_list(PLIB_CH_1, v, PLIB_PRIORITY_CV);
    ASSERT_EQ(v.size(), 2u);
    // The step count comes from the stored list, but slopes are read from the bank asked for. CV
    // holds nothing, so the slopes read as 0.
    EXPECT_EQ(v[1].rise_slope, 0);  // the CV bank is empty
    m_list->get_list(PLIB_CH_1, v, PLIB_PRIORITY_CC);
    EXPECT_EQ(v[1].rise_slope, 30);
    EXPECT_EQ(v[1].fall_slope, 40);

    // Steps beyond the stored slopes get 0; nothing stored keeps the caller's steps.
    m_list->set_list(PLIB_CH_2, {test_list_step(1, 1, 1, 1, 0, 0, 5, 6)}, PLIB_PRIORITY_CV);
    std::vector<cfg_list_step_t> w = {test_list_step(1, 9, 9, 9, 0, 0, 1, 1), test_list_step(2, 9, 9, 9, 0, 0, 1, 1)};
    m_list->set_list(PLIB_CH_3, {}, PLIB_PRIORITY_CV);
    // Nothing stored for CH_3, so w keeps its two steps and voltage 9, but its slopes are set to
    // 0.
    m_list->get_list(PLIB_CH_3, w, PLIB_PRIORITY_CV);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].voltage, 9);
    EXPECT_EQ(w[0].rise_slope, 0);
}

TEST_F(cfg_data_list_test, download_sends_count_cycles_priority_then_each_step)
{
    open("N601X");
    m_list->set_steps(PLIB_CH_1, 2);
    m_list->set_cycles(PLIB_CH_1, 0);
    // Step count 2, then cycles 0, which the instrument receives as INF. Next comes the default CV
    // priority, then each step's fields.
    EXPECT_TRUE(m_list->download_list(PLIB_CH_1, {test_list_step(1, 5, 1, 0.5), test_list_step(2, 6, 1, 0.25)}));
    const auto w = m_dev->writes();
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(w[0], "LIST:STEP CH1,2\n");
    EXPECT_EQ(w[1], "LIST:CYCLES CH1,INF\n");
    EXPECT_EQ(w[2], "SOURCE:PRIORITY CH1,CV\n");
    EXPECT_EQ(w[3], "LIST:VOLTAGE CH1,1,5\n");
    // The fourth step argument is sent as the step width, so step 2 ends with 0.25.
    EXPECT_EQ(writes_of("LIST:WIDTH").back(), "LIST:WIDTH CH1,2,0.25\n");
    // An empty list still downloads successfully.
    EXPECT_TRUE(m_list->download_list(PLIB_CH_1, {}));

    m_dev->fail_writes(1000);
    // When every write fails, download_list returns false.
    EXPECT_FALSE(m_list->download_list(PLIB_CH_1, {test_list_step(1, 5, 1, 0.5)}));
    m_dev->fail_writes(0);
}

TEST_F(cfg_data_list_test, run_and_pause_on_the_instrument)
{
    open("N601X");
    EXPECT_TRUE(m_list->pause_list(PLIB_CH_1));  // stopped: nothing happens
    EXPECT_TRUE(m_dev->writes().empty());
    EXPECT_EQ(m_calls, 0);

    // The device answers that no list runs. run_stop_list therefore asks the instrument's state,
    // starts the list and switches the output on.
    m_dev->on("LIST:STATE?\n", "0\n");
    EXPECT_TRUE(m_list->run_stop_list(PLIB_CH_1, {}));
    EXPECT_EQ(m_list->get_list_param(PLIB_CH_1).run_state, CFG_LIST_RUNNING);
    EXPECT_TRUE(m_list->is_list_running());
    EXPECT_EQ(m_calls, 1);
    EXPECT_EQ(m_dev->writes(), (std::vector<std::string>{"LIST:STATE?\n", "LIST:STATE ON\n",
                                                         "OUTPUT:CHANNEL:STATE CH1,ON\n"}));
    m_dev->clear_writes();
    // Pausing a running list on the instrument sends only the wait-state command.
    EXPECT_TRUE(m_list->pause_list(PLIB_CH_1));
    EXPECT_EQ(m_list->get_list_param(PLIB_CH_1).run_state, CFG_LIST_PAUSED);
    EXPECT_EQ(m_dev->writes(), std::vector<std::string>{"LIST:WAIT:STATE ON\n"});
    // Run/stop on a paused list stops it. The three notices are for run, pause and stop.
    EXPECT_TRUE(m_list->run_stop_list(PLIB_CH_1, {}));
    EXPECT_EQ(m_list->get_list_param(PLIB_CH_1).run_state, CFG_LIST_STOPPED);
    EXPECT_FALSE(m_list->is_list_running());
    EXPECT_EQ(m_calls, 3);

    // A driver failure is reported and not announced; the state has moved.
    m_dev->on("LIST:STATE?\n", "");
    m_dev->fail_reads(1);
    // The state was STOPPED, so this call moves it to RUNNING even though the query failed.
    EXPECT_FALSE(m_list->run_stop_list(PLIB_CH_1, {}));
    EXPECT_EQ(m_calls, 3);
    EXPECT_EQ(m_list->get_list_param(PLIB_CH_1).run_state, CFG_LIST_RUNNING);
}

TEST_F(cfg_data_list_test, pc_run_of_one_pass_with_0_ms_steps)
{
    open("N601X");
    m_list->set_onpc(PLIB_CH_1, true);
    m_list->set_cycles(PLIB_CH_1, 1);
    // Steps of 0 s and 0.4 ms are all sent from the PC timer within one pass.
    const std::vector<cfg_list_step_t> steps = {test_list_step(1, 1, 0.1, 0), test_list_step(2, 2, 0.2, 0.0004), test_list_step(3, 3, 0.3, 0)};
    ASSERT_TRUE(m_list->run_stop_list(PLIB_CH_1, steps));
    // A running PC list holds a timer. Once the pass ends, the timer, cycle count and step index
    // are all reset.
    EXPECT_GE(m_list->get_list_param(PLIB_CH_1).timer_id, 0);
    ASSERT_TRUE(wait_for([&] { return m_list->get_list_param(PLIB_CH_1).run_state == CFG_LIST_STOPPED; }));
    const cfg_list_param_t p = m_list->get_list_param(PLIB_CH_1);
    EXPECT_EQ(p.timer_id, -1);
    EXPECT_EQ(p.cycle_count, 0);
    EXPECT_EQ(p.step_index, -1);
    // Each step sends its voltage, then its current, in step order.
    EXPECT_EQ(writes_of("SOURCE:"),
              (std::vector<std::string>{"SOURCE:VOLTAGE CH1,1\n", "SOURCE:CURRENT CH1,0.1\n", "SOURCE:VOLTAGE CH1,2\n",
                                        "SOURCE:CURRENT CH1,0.2\n", "SOURCE:VOLTAGE CH1,3\n",
                                        "SOURCE:CURRENT CH1,0.3\n"}));
    EXPECT_EQ(m_dev->writes().front(), "OUTPUT:CHANNEL:STATE CH1,ON\n");
    // Start, three steps, the firing that ends the pass and the one that stops.
    EXPECT_EQ(m_calls, 6);
    std::vector<cfg_list_step_t> stored;
    m_list->get_list(PLIB_CH_1, stored, PLIB_PRIORITY_CV);
    EXPECT_EQ(stored.size(), 3u);  // the steps the PC ran are the stored list
}

TEST_F(cfg_data_list_test, pc_run_without_end_until_stopped)
{
    open("N601X");
    m_list->set_onpc(PLIB_CH_1, true);
    // Cycles 0 runs the PC list until it is stopped. cycle_count keeps rising meanwhile.
    m_list->set_cycles(PLIB_CH_1, 0);
    ASSERT_TRUE(m_list->run_stop_list(PLIB_CH_1, {test_list_step(1, 1, 1, 0), test_list_step(2, 2, 2, 0)}));
    ASSERT_TRUE(wait_for([&] { return m_list->get_list_param(PLIB_CH_1).cycle_count >= 3; }));
    EXPECT_EQ(m_list->get_list_param(PLIB_CH_1).run_state, CFG_LIST_RUNNING);
    ASSERT_TRUE(m_list->run_stop_list(PLIB_CH_1, {}));
    const cfg_list_param_t p = m_list->get_list_param(PLIB_CH_1);
    EXPECT_EQ(p.run_state, CFG_LIST_STOPPED);
    EXPECT_EQ(p.timer_id, -1);
    EXPECT_EQ(p.cycle_count, 0);
    // Once stopped, no further voltage is sent, and the output is switched off exactly once.
    const auto after = writes_of("SOURCE:VOLTAGE").size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(writes_of("SOURCE:VOLTAGE").size(), after);
    EXPECT_EQ(writes_of("OUTPUT:CHANNEL:STATE CH1,OFF").size(), 1u);
}

TEST_F(cfg_data_list_test, pc_pause_holds_the_position)
{
    open("N601X");
    m_list->set_onpc(PLIB_CH_1, true);
    m_list->set_cycles(PLIB_CH_1, 0);
    ASSERT_TRUE(m_list->run_stop_list(PLIB_CH_1, {test_list_step(1, 1, 1, 0.05), test_list_step(2, 2, 2, 0.05), test_list_step(3, 3, 3, 0.05)}));
    ASSERT_TRUE(wait_for([&] { return writes_of("SOURCE:VOLTAGE").size() >= 2; }));
    ASSERT_TRUE(m_list->pause_list(PLIB_CH_1));
    // A voltage write already under way may still land, so the count is taken after this pause.
    std::this_thread::sleep_for(30ms);  // a step in progress may still finish
    const auto held = writes_of("SOURCE:VOLTAGE").size();
    const int index = m_list->get_list_param(PLIB_CH_1).step_index;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(writes_of("SOURCE:VOLTAGE").size(), held);
    EXPECT_EQ(m_list->get_list_param(PLIB_CH_1).step_index, index);
    EXPECT_EQ(m_list->get_list_param(PLIB_CH_1).run_state, CFG_LIST_PAUSED);
    // A second pause_list on a paused PC list resumes it from the held step.
    ASSERT_TRUE(m_list->pause_list(PLIB_CH_1));
    ASSERT_TRUE(wait_for([&] { return writes_of("SOURCE:VOLTAGE").size() > held + 2; }));
    ASSERT_TRUE(m_list->run_stop_list(PLIB_CH_1, {}));
}

TEST_F(cfg_data_list_test, pc_step_whose_write_fails_is_tried_again)
{
    open("N601X");
    m_list->set_onpc(PLIB_CH_1, true);
    // The output switch and the first voltage write fail.
    m_dev->fail_writes(2);
    ASSERT_TRUE(m_list->run_stop_list(PLIB_CH_1, {test_list_step(1, 7, 1, 0)}));
    ASSERT_TRUE(wait_for([&] { return m_list->get_list_param(PLIB_CH_1).run_state == CFG_LIST_STOPPED; }));
    // Only one voltage and current pair is recorded, so the failed write is repeated until it
    // succeeds and the one-pass list then stops.
    EXPECT_EQ(writes_of("SOURCE:"),
              (std::vector<std::string>{"SOURCE:VOLTAGE CH1,7\n", "SOURCE:CURRENT CH1,1\n"}));
}

TEST_F(cfg_data_list_test, pc_run_without_connection_waits_for_a_stop)
{
    open("N601X");
    // Session 0 means the driver has no connection, yet the PC run is still accepted.
    m_drv->set_session(0);
    m_list->set_onpc(PLIB_CH_1, true);
    ASSERT_TRUE(m_list->run_stop_list(PLIB_CH_1, {test_list_step(1, 7, 1, 0)}));
    ASSERT_TRUE(wait_for([&] { return m_calls >= 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_calls, 2);  // the timer is held after the first firing
    EXPECT_EQ(m_list->get_list_param(PLIB_CH_1).run_state, CFG_LIST_RUNNING);
    // No source command goes out without a session.
    EXPECT_TRUE(writes_of("SOURCE:").empty());
    ASSERT_TRUE(m_list->run_stop_list(PLIB_CH_1, {}));
    // Stopping releases the timer that was held.
    EXPECT_EQ(m_list->get_list_param(PLIB_CH_1).timer_id, -1);
}

TEST_F(cfg_data_list_test, lists_of_two_instruments_run_side_by_side_and_die_cleanly)
{
    open("N601X");
    auto dev2 = visa_test::register_device("TEST0::LIST_SECOND::INSTR");
    std::uint32_t s2 = 0;
    ASSERT_EQ(m_remote.open("TEST0::LIST_SECOND::INSTR", s2), 0);
    // A second driver of another model, on its own session, runs its own PC list alongside the
    // first.
    drv_if_t drv2(&m_remote, "R710X");
    drv2.set_session(s2);
    auto list2 = std::make_unique<cfg_data_list_t>(&drv2);
    for (cfg_data_list_t* l : {m_list.get(), list2.get()}) {
        l->set_onpc(PLIB_CH_1, true);
        l->set_cycles(PLIB_CH_1, 0);
        ASSERT_TRUE(l->run_stop_list(PLIB_CH_1, {test_list_step(1, 1, 1, 0), test_list_step(2, 2, 2, 0)}));
    }
    ASSERT_TRUE(wait_for([&] {
        return m_list->get_list_param(PLIB_CH_1).cycle_count >= 2 && list2->get_list_param(PLIB_CH_1).cycle_count >= 2;
    }));
    list2.reset();  // destroyed while running: its timer goes with it
    m_list.reset();
    // No write reaches the second device after its list is destroyed, so its timer stopped with
    // it.
    const auto n = dev2->writes().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(dev2->writes().size(), n);
    m_remote.close(s2);
    visa_test::unregister_device("TEST0::LIST_SECOND::INSTR");
}

TEST_F(cfg_data_list_test, snapshot_restore_refills_both_banks_and_resets_run_fields)
{
    open("N601X");
    cfg_list_snapshot_t snap;
    snap.step_map[0] = {test_list_step(1, 1, 1, 1, 0, 0, 11, 12)};
    cfg_list_param_t p;
    p.use_onpc = true;
    p.steps = 4;
    p.cycles = 3;
    p.run_state = CFG_LIST_RUNNING;  // not what runs now
    p.timer_id = 77;
    snap.param_map[0] = p;
    // Restoring takes the steps and settings from the snapshot, but the running state and timer
    // come out reset. A snapshot cannot claim a run that is not happening.
    m_list->restore_snapshot(snap);
    std::vector<cfg_list_step_t> v;
    // The steps stored for channel 0 appear in both priority banks with the same slopes.
    for (plib_priority_t pr : {PLIB_PRIORITY_CC, PLIB_PRIORITY_CV}) {
        m_list->get_list(0, v, pr);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].rise_slope, 11);
        EXPECT_EQ(v[0].fall_slope, 12);
    }
    const cfg_list_param_t q = m_list->get_list_param(0);
    EXPECT_TRUE(q.use_onpc);
    EXPECT_EQ(q.steps, 4);
    EXPECT_EQ(q.cycles, 3);
    EXPECT_EQ(q.run_state, CFG_LIST_STOPPED);
    EXPECT_EQ(q.timer_id, -1);
    // A snapshot taken now returns the restored steps and cycle count.
    const cfg_list_snapshot_t back = m_list->take_snapshot();
    EXPECT_EQ(back.step_map.at(0).size(), 1u);
    EXPECT_EQ(back.param_map.at(0).cycles, 3);
}

TEST_F(cfg_data_list_test, csv_layout_follows_the_instrument)
{
    open("H210X");  // no extended list
    const test_tmp_dir_t dir("cfg_list");
    const std::string path = dir.path("l.csv");
    // Exports a map of channel to steps, including channel 1 with no steps.
    ASSERT_TRUE(m_list->export_csv(path, {{0, {test_list_step(1, 1, 2, 3)}}, {1, {}}}));
    cfg_list_step_map_t back;
    // Both channels come back, and the fourth step argument returns as time.
    ASSERT_TRUE(m_list->import_csv(path, back));
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0][0].time, 3);
    // An empty path fails on both import and export.
    EXPECT_FALSE(m_list->import_csv("", back));
    EXPECT_FALSE(m_list->export_csv("", back));
}
