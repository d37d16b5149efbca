// Connect and disconnect of an instrument binding against the simulator,
// with acquisition at the fastest interval: a stalled instrument lets go
// within one I/O time-out, and a disconnect never races the acquisition or
// a list run from the PC.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "sim/harness/kvr_sim_harness.h"
#include "support/test_wait.h"
#include "support/test_list_step.h"

namespace {

using arbel_test::wait_for;

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// One instrument binding as a bundle builds it, polling at 0.5 s.
class binding_t {
public:
    binding_t(const std::string& model, const std::string& resource)
    {
        m_drv = std::make_unique<drv_if_t>(&m_remote, model);
        m_acq = std::make_unique<acq_main_t>(m_drv.get());
        m_cfg = std::make_unique<cfg_device_t>(m_acq.get(), m_drv.get(), &m_remote);
        m_cfg->set_model(model);
        m_cfg->set_interval(0.5);
        remote_connect_record_t rec;
        rec.resource = resource;
        m_cfg->set_connect_record(rec);
        m_acq->set_notify([this](plib_acq_notify_t k) {
            if (k == PLIB_ACQ_NOTIFY_MEASURE) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_measures.push_back(steady::now());
            }
        });
        m_cfg->install_remote_notify([this](plib_remote_notify_t) { ++m_lost; });
    }
    ~binding_t()
    {
        if (m_cfg->is_session_open()) {
            m_cfg->connect_change(PLIB_SWITCH_OFF);
        }
        m_cfg.reset();
        m_acq.reset();
        m_drv.reset();
    }

    std::size_t measures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_measures.size();
    }
    // Longest time between two measurements from `from` on (or from `from`
    // to the first one), up to `to`.
    std::chrono::milliseconds longest_gap(steady::time_point from, steady::time_point to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        steady::time_point prev = from;
        steady::duration worst{0};
        for (steady::time_point t : m_measures) {
            if (t < from || t > to) {
                continue;
            }
            worst = std::max(worst, t - prev);
            prev = t;
        }
        worst = std::max(worst, to - prev);
        return std::chrono::duration_cast<std::chrono::milliseconds>(worst);
    }

    remote_main_t m_remote;
    std::unique_ptr<drv_if_t> m_drv;
    std::unique_ptr<acq_main_t> m_acq;
    std::unique_ptr<cfg_device_t> m_cfg;
    std::atomic<int> m_lost{0};

private:
    std::mutex m_mutex;
    std::vector<steady::time_point> m_measures;
};

}  // namespace

TEST(cfg_sim, disconnect_of_a_stalled_instrument_ends_within_one_io_timeout)
{
    kvr_sim_instrument_t a;
    a.model = "N605X";
    a.address = "127.0.0.2";
    kvr_sim_instrument_t b = a;
    b.address = "127.0.0.3";
    kvr_sim_harness_t sim({a, b});
    ASSERT_TRUE(sim.ok()) << sim.error();

    for (const bool vxi11 : {true, false}) {
        SCOPED_TRACE(vxi11 ? "VXI-11" : "SOCKET");
        binding_t stalled("N605X", vxi11 ? sim.vxi11_resource(0) : sim.socket_resource(0));
        binding_t other("N605X", vxi11 ? sim.vxi11_resource(1) : sim.socket_resource(1));
        ASSERT_EQ(stalled.m_cfg->connect_change(PLIB_SWITCH_ON), 0u);
        ASSERT_EQ(other.m_cfg->connect_change(PLIB_SWITCH_ON), 0u);
        ASSERT_TRUE(wait_for([&] { return stalled.measures() >= 2 && other.measures() >= 2; }, 10s));

        const auto from = steady::now();
        ASSERT_TRUE(sim.fault_stall(0));
        // A step is now in its first query, which waits out the 7 s time-out.
        std::this_thread::sleep_for(1s);
        const auto t0 = steady::now();
        EXPECT_EQ(stalled.m_cfg->connect_change(PLIB_SWITCH_OFF), 0u);
        const auto took = steady::now() - t0;
        EXPECT_LT(took, 8s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_FALSE(stalled.m_cfg->is_session_open());
        EXPECT_EQ(stalled.m_acq->get_acq_state(), 0u);
        std::this_thread::sleep_for(1s);
        const auto to = steady::now();

        // The other instrument kept its 0.5 s pace throughout.
        EXPECT_LT(other.longest_gap(from, to), 1500ms);
        EXPECT_EQ(other.m_lost.load(), 0);
        ASSERT_TRUE(sim.clear_faults(0));
    }
}

TEST(cfg_sim, connect_disconnect_rounds_with_acquisition_and_a_pc_list_running)
{
    kvr_sim_instrument_t a;
    a.model = "N605X";
    a.address = "127.0.0.2";
    kvr_sim_harness_t sim({a});
    ASSERT_TRUE(sim.ok()) << sim.error();

    binding_t b("N605X", sim.vxi11_resource(0));
    cfg_device_t& cfg = *b.m_cfg;
    const std::vector<cfg_list_step_t> steps = {test_list_step(1, 5, 1, 0.1), test_list_step(2, 6, 1, 0.1)};
    cfg.set_list(PLIB_CH_1, steps);
    cfg.set_steps(PLIB_CH_1, 2);
    cfg.set_cycles(PLIB_CH_1, 0);  // endless
    cfg.set_onpc(PLIB_CH_1, true);

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_ON), 0u);
        EXPECT_NE(cfg.connection_id(), 0u);
        // A run left over from the previous connection is ended first.
        if (cfg.get_list_param(PLIB_CH_1).run_state != CFG_LIST_STOPPED) {
            ASSERT_TRUE(cfg.run_stop_list(PLIB_CH_1, steps));
        }
        ASSERT_TRUE(cfg.run_stop_list(PLIB_CH_1, steps));
        ASSERT_EQ(cfg.get_list_param(PLIB_CH_1).run_state, CFG_LIST_RUNNING);
        // Disconnect at different points of the 0.5 s acquisition period.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + (round * 137) % 700));
        ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_OFF), 0u);
        EXPECT_EQ(cfg.connection_id(), 0u);
        EXPECT_EQ(b.m_drv->get_session(), 0u);
        EXPECT_EQ(b.m_remote.write_failures(), 0);
        EXPECT_EQ(b.m_remote.read_failures(), 0);
    }
    EXPECT_GT(b.measures(), 0u);
    // A moment for anything late to show.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(b.m_remote.write_failures(), 0);
    EXPECT_EQ(b.m_remote.read_failures(), 0);
    EXPECT_EQ(b.m_lost.load(), 0);
    EXPECT_FALSE(cfg.take_lost_connection());
}

TEST(cfg_sim, a_lost_connection_notification_belongs_to_its_connection)
{
    kvr_sim_instrument_t a;
    a.model = "N605X";
    a.address = "127.0.0.2";
    kvr_sim_harness_t sim({a});
    ASSERT_TRUE(sim.ok()) << sim.error();

    binding_t b("N605X", sim.socket_resource(0));
    cfg_device_t& cfg = *b.m_cfg;
    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_ON), 0u);
    b.m_acq->set_acq_state(0);
    // Six failed reads of this connection (nothing was asked: each waits
    // out a short time-out) raise the notification...
    ASSERT_EQ(b.m_remote.set_timeout(b.m_drv->get_session(), 100), 0);
    int status = 0;
    for (int i = 0; i < remote_main_t::failure_limit; ++i) {
        std::string reply;
        status = b.m_remote.read(b.m_drv->get_session(), reply);
    }
    ASSERT_NE(status, 0);
    ASSERT_EQ(b.m_lost.load(), 1);
    // ...which the GUI thread acts on while the connection is still open...
    EXPECT_TRUE(cfg.take_lost_connection());
    EXPECT_FALSE(cfg.take_lost_connection());

    // ...but not once the user has disconnected and connected again.
    for (int i = 0; i < remote_main_t::failure_limit; ++i) {
        std::string reply;
        b.m_remote.read(b.m_drv->get_session(), reply);
    }
    ASSERT_EQ(b.m_lost.load(), 2);
    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_OFF), 0u);
    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_ON), 0u);
    EXPECT_FALSE(cfg.take_lost_connection());

    // Failures while no connection is open notify nobody.
    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_OFF), 0u);
    for (int i = 0; i < remote_main_t::failure_limit; ++i) {
        std::string reply;
        b.m_remote.read(12345, reply);
    }
    EXPECT_EQ(b.m_lost.load(), 2);
}
