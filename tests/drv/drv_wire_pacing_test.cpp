// Command pacing on the wire: a model with a command interval gets every
// write at least that long after the previous transfer ended, whichever
// thread sent it; a model without one is not slowed down.

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "cfg/cfg_remote.h"
#include "drv_wire_fixture.h"

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::microseconds;

// Smallest gap between two consecutive writes, in microseconds.
long long min_gap_us(const std::vector<steady::time_point>& t)
{
    long long gap = std::numeric_limits<long long>::max();
    for (std::size_t i = 1; i < t.size(); ++i)
        gap = std::min<long long>(gap, std::chrono::duration_cast<microseconds>(t[i] - t[i - 1]).count());
    return gap;
}

int count_of(const std::vector<std::string>& writes, const std::string& text)
{
    return static_cast<int>(std::count(writes.begin(), writes.end(), text));
}

struct pacing_row_t {
    const char* model;
    int interval_ms;
    const char* current_cmd;  // set_current(CH2, 0.5) on the wire
};

class drv_wire_pacing : public ::testing::TestWithParam<pacing_row_t> {};

// The acquisition's measurement queries on one thread, "Set"-like commands
// on another, as the acquisition thread and an instrument's panel worker do.
TEST_P(drv_wire_pacing, writes_from_two_threads_keep_the_models_interval)
{
    const pacing_row_t row = GetParam();
    drv_wire_fixture_t f(row.model);
    ASSERT_EQ(f.drv().get_cmd_interval(), row.interval_ms);
    constexpr int k_rounds = 6;

    std::thread acq([&] {
        for (int n = 0; n < k_rounds; ++n) {
            double v = 0, i = 0, p = 0;
            f.drv().measure(PLIB_CH_1, v, i, p);  // no replies scripted: fails at once
        }
    });
    std::thread panel([&] {
        for (int n = 0; n < k_rounds; ++n) {
            EXPECT_EQ(f.drv().set_voltage(PLIB_CH_2, 1.0 + n), 0u);
            EXPECT_EQ(f.drv().set_current(PLIB_CH_2, 0.5), 0u);
        }
    });
    acq.join();
    panel.join();

    const std::vector<std::string> writes = f.dev().writes();
    const std::vector<steady::time_point> times = f.dev().write_times();
    ASSERT_EQ(writes.size(), times.size());
    ASSERT_GE(writes.size(), static_cast<std::size_t>(3 * k_rounds));
    EXPECT_EQ(count_of(writes, row.current_cmd), k_rounds);
    if (row.interval_ms > 0)
        EXPECT_GE(min_gap_us(times), row.interval_ms * 1000LL);
    else
        EXPECT_LT(min_gap_us(times), 20 * 1000LL);  // J310C's interval: not paced like it
}

INSTANTIATE_TEST_SUITE_P(models, drv_wire_pacing,
                         ::testing::Values(pacing_row_t{"J310C", 20, "CH2:CURRENT 0.5\n"},
                                           pacing_row_t{"N605X", 0, "SOURCE:CURRENT CH2,0.5\n"}),
                         [](const ::testing::TestParamInfo<pacing_row_t>& i) { return std::string(i.param.model); });

// "Set" keeps its own pause between voltage and current; the pacing adds
// nothing on top, and the current still follows the voltage.
TEST(drv_wire_pacing_set, voltage_interval_current_is_paced_once)
{
    drv_wire_fixture_t f("J310C");
    EXPECT_EQ(f.drv().set_voltage(PLIB_CH_1, 5.0), 0u);
    EXPECT_EQ(f.drv().wait_interval(0), 20);
    EXPECT_EQ(f.drv().set_current(PLIB_CH_1, 1.0), 0u);
    EXPECT_EQ(f.dev().writes(), (std::vector<std::string>{"CH1:VOLTAGE 5\n", "CH1:CURRENT 1\n"}));
    EXPECT_GE(min_gap_us(f.dev().write_times()), 20 * 1000LL);
}

// A new session may follow traffic someone else just sent (the search
// that identified the model), and identification queries are commands to
// the instrument like any other: connect paces them all.
TEST(drv_wire_pacing_connect, identification_and_switch_off_are_paced)
{
    const std::string resource = "TEST0::PACE_CONNECT::INSTR";
    auto dev = visa_test::register_device(resource);
    dev->on("*IDN?\n", "Maker,KVRJ310C,KVR5XAAA1234567,1.01.01.02\n");
    remote_main_t remote;
    drv_if_t drv(&remote, "J310C");
    cfg_remote_t cfg(&drv, &remote);
    cfg.set_model("J310C");
    remote_connect_record_t rec;
    rec.resource = resource;
    cfg.set_connect_record(rec);

    const steady::time_point t0 = steady::now();
    ASSERT_EQ(cfg.connect_change(PLIB_SWITCH_ON), cfg_remote_t::CONNECT_OK);
    const std::vector<std::string> writes = dev->writes();
    const std::vector<steady::time_point> times = dev->write_times();
    EXPECT_EQ(writes, (std::vector<std::string>{"*IDN?\n", "OUTPUT CH1,OFF\n", "OUTPUT CH2,OFF\n"}));
    ASSERT_EQ(times.size(), writes.size());
    EXPECT_GE(std::chrono::duration_cast<microseconds>(times[0] - t0).count(), 20 * 1000LL);
    EXPECT_GE(min_gap_us(times), 20 * 1000LL);
    EXPECT_EQ(cfg.connect_change(PLIB_SWITCH_OFF), cfg_remote_t::CONNECT_OK);
    visa_test::unregister_device(resource);
}

}  // namespace
