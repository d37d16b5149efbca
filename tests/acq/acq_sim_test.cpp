// The acquisition engine end to end against the instrument simulator: what
// the windows read on every notification never waits for a step in flight.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "acq/acq_main.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "sim/harness/kvr_sim_harness.h"
#include "support/test_wait.h"

namespace {

using arbel_test::wait_for;

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// One simulated instrument on its raw socket, its driver and its engine.
class acq_sim_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvr_sim_instrument_t inst;
        inst.model = "N605X";
        inst.address = "127.0.0.2";
        m_sim = std::make_unique<kvr_sim_harness_t>(std::vector<kvr_sim_instrument_t>{inst});
        ASSERT_TRUE(m_sim->ok()) << m_sim->error();
        ASSERT_EQ(m_remote.open(m_sim->socket_resource(0), m_session), 0);
        ASSERT_EQ(m_remote.set_timeout(m_session, io_timeout_ms), 0);
        m_drv = std::make_unique<drv_if_t>(&m_remote, "N605X");
        m_drv->set_session(m_session);
    }
    void TearDown() override
    {
        if (m_sim) {
            m_sim->clear_faults(0);
        }
        m_acq.reset();
        if (m_session != 0) {
            m_remote.close(m_session);
        }
    }

    // Engine at the fastest interval, acquiring and storing samples.
    void start_engine()
    {
        m_acq = std::make_unique<acq_main_t>(m_drv.get());
        m_acq->set_notify([this](plib_acq_notify_t k) {
            if (k == PLIB_ACQ_NOTIFY_MEASURE) {
                ++m_measures;
            }
        });
        plib_record_parameter_set_msg_t p;
        p.type = PLIB_RECORD_SET_INTERVAL;
        p.interval_time = 0.5;
        ASSERT_EQ(m_acq->set_record_parameter(p), 0);
        m_acq->set_acq_state(1);
        p.type = PLIB_RECORD_RUN;
        p.run = true;
        ASSERT_EQ(m_acq->set_record_parameter(p), 0);
    }

    static constexpr int io_timeout_ms = 3000;
    std::unique_ptr<kvr_sim_harness_t> m_sim;
    remote_main_t m_remote;
    std::uint32_t m_session = 0;
    std::unique_ptr<drv_if_t> m_drv;
    std::unique_ptr<acq_main_t> m_acq;
    std::atomic<int> m_measures{0};
};

}  // namespace

TEST_F(acq_sim_test, reads_do_not_wait_for_a_step_of_a_stalled_instrument)
{
    start_engine();
    ASSERT_TRUE(wait_for([&] { return m_measures.load() >= 3; }, 10s));

    ASSERT_TRUE(m_sim->fault_stall(0));
    // The next trigger (at most one interval away) starts a step whose first
    // query waits out the whole I/O time-out.
    std::this_thread::sleep_for(700ms);
    const int measures_before = m_measures.load();

    std::atomic<long long> worst_us{0};
    std::atomic<int> reads{0};
    std::atomic<bool> slices_ok{true};
    std::thread reader([&] {
        const auto end = steady::now() + 1500ms;
        while (steady::now() < end) {
            const auto t0 = steady::now();
            const std::uint32_t state = m_acq->get_acq_state();
            plib_acq_parameter_set_msg_t q;
            q.type = PLIB_ACQ_PARAMETER_ACQ_STATE;
            m_acq->get_parameter(q);
            std::map<plib_ch_t, plib_latest_data_t> latest;
            m_acq->get_latest(latest);
            plib_record_run_state_info_t rs;
            m_acq->get_record_run_state(rs);
            plib_sample_vector_t v1;
            plib_latest_vector_msg_t req;
            req.vector_map[PLIB_CH_1] = &v1;
            req.type = PLIB_SERIES_VOLTAGE;
            req.start_time = 0;
            req.end_time = 1000;
            m_acq->get_latest_vector(req);
            const long long us =
                std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - t0).count();
            worst_us.store(std::max(worst_us.load(), us));
            ++reads;
            if (state != 1 || q.acq_state != 1 || latest.size() != 3 || !rs.run || v1.empty()) {
                slices_ok = false;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    reader.join();

    // No step ended meanwhile: every read above overlapped the stalled one.
    EXPECT_EQ(m_measures.load(), measures_before);
    EXPECT_GT(reads.load(), 10);
    EXPECT_TRUE(slices_ok.load());
    // 10 ms in use; generous here for sanitizer builds and a loaded machine.
    EXPECT_LT(worst_us.load(), 100000) << "slowest read " << worst_us.load() << " us";
}

TEST_F(acq_sim_test, statistics_of_a_resistive_load)
{
    // The simulator's default 10 ohm load at 5 V / 1 A: 5 V, 0.5 A, 2.5 W.
    ASSERT_EQ(m_drv->set_voltage(PLIB_CH_1, 5.0), 0u);
    m_drv->wait_interval(0);
    ASSERT_EQ(m_drv->set_current(PLIB_CH_1, 1.0), 0u);
    m_drv->wait_interval(0);
    ASSERT_EQ(m_drv->set_output(PLIB_CH_1, PLIB_SWITCH_ON), 0u);
    start_engine();
    ASSERT_TRUE(wait_for([&] { return m_measures.load() >= 1; }, 10s));
    // From a clean start with the output settled.
    m_acq->reset_statistics();
    std::this_thread::sleep_for(3s);

    std::map<plib_ch_t, plib_latest_data_t> latest;
    std::map<plib_ch_t, acq_stats_value_t> stats;
    ASSERT_EQ(m_acq->get_latest(latest, stats), 0);
    ASSERT_EQ(stats.size(), 3u);
    const acq_stats_value_t& s = stats[PLIB_CH_1];
    ASSERT_GE(s.samples, 4u);
    EXPECT_NEAR(s.voltage.mean, 5.0, 0.01);
    EXPECT_NEAR(s.current.mean, 0.5, 0.005);
    EXPECT_NEAR(s.power.mean, 2.5, 0.03);
    EXPECT_LE(s.voltage.min, s.voltage.mean);
    EXPECT_GE(s.voltage.max, s.voltage.mean);
    EXPECT_LE(s.power.min, 2.5 + 1e-9);
    EXPECT_GE(s.power.max, 2.5 - 1e-9);
    // Sampled every 0.5 s, so nothing was left out as a gap.
    EXPECT_NEAR(s.integrated_s, s.elapsed_s, 1e-9);
    EXPECT_GE(s.elapsed_s, 1.5);
    EXPECT_NEAR(s.energy_wh, 2.5 * s.elapsed_s / 3600, 0.02 * 2.5 * s.elapsed_s / 3600);
    EXPECT_NEAR(s.charge_ah, 0.5 * s.elapsed_s / 3600, 0.02 * 0.5 * s.elapsed_s / 3600);
    // The outputs that stayed off.
    EXPECT_EQ(stats[PLIB_CH_2].power.max, 0);
    EXPECT_EQ(stats[PLIB_CH_2].energy_wh, 0);

    m_acq->reset_statistics();
    ASSERT_EQ(m_acq->get_statistics(stats), 0);
    EXPECT_EQ(stats[PLIB_CH_1].samples, 0u);
    EXPECT_EQ(stats[PLIB_CH_1].energy_wh, 0);
}
