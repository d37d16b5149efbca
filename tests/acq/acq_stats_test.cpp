// Live statistics of one channel: extremes, means, elapsed time, and energy
// and charge by trapezoids over the real sample times.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "acq/acq_stats.h"

namespace {

struct sample_t {
    double t_ms;
    double v;
    double i;
};

acq_stats_value_t run(const std::vector<sample_t>& samples, double period_s)
{
    acq_stats_t s;
    for (const sample_t& x : samples) {
        s.add(x.t_ms, x.v, x.i, x.v * x.i, period_s);
    }
    return s.value();
}

// n samples every step_ms from t0_ms at constant v, i.
std::vector<sample_t> constant(double t0_ms, double step_ms, int n, double v, double i)
{
    std::vector<sample_t> out;
    for (int k = 0; k < n; ++k) {
        out.push_back({t0_ms + k * step_ms, v, i});
    }
    return out;
}

std::vector<sample_t> join(std::vector<sample_t> a, const std::vector<sample_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(acq_stats, energy_charge_and_time_by_trapezoids)
{
    const struct {
        const char* name;
        std::vector<sample_t> samples;
        double period_s;
        double energy_wh;
        double charge_ah;
        double integrated_s;
        double elapsed_s;
    } cases[] = {
        // 5 V, 0.5 A for 10 s at 0.5 s: 25 J.
        {"constant", constant(1e6, 500, 21, 5, 0.5), 0.5, 25.0 / 3600, 5.0 / 3600, 10, 10},
        // A ramp 0..1 A at 10 V over 2 s: trapezoids are exact for a line.
        {"ramp",
         {{0, 10, 0}, {500, 10, 0.25}, {1000, 10, 0.5}, {1500, 10, 0.75}, {2000, 10, 1}},
         0.5, 10.0 / 3600, 1.0 / 3600, 2, 2},
        // Irregular but within three periods: the real spacing counts.
        {"late samples", {{0, 5, 1}, {1400, 5, 1}, {1900, 5, 1}}, 0.5, 5 * 1.9 / 3600, 1.9 / 3600, 1.9, 1.9},
        // 5 s paused between two 2 s spans: the gap is not bridged.
        {"gap", join(constant(0, 500, 5, 5, 0.5), constant(7000, 500, 5, 5, 0.5)), 0.5, 2 * 5.0 / 3600,
         2 * 1.0 / 3600, 4, 9},
        // Exactly three periods is still joined; just beyond is not.
        {"three periods", {{0, 1, 1}, {1500, 1, 1}}, 0.5, 1.5 / 3600, 1.5 / 3600, 1.5, 1.5},
        {"beyond three periods", {{0, 1, 1}, {1501, 1, 1}}, 0.5, 0, 0, 0, 1.501},
        {"one sample", {{42, 5, 0.5}}, 0.5, 0, 0, 0, 0},
        {"none", {}, 0.5, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const acq_stats_value_t s = run(c.samples, c.period_s);
        EXPECT_EQ(s.samples, c.samples.size());
        EXPECT_NEAR(s.energy_wh, c.energy_wh, 1e-12);
        EXPECT_NEAR(s.charge_ah, c.charge_ah, 1e-12);
        EXPECT_NEAR(s.integrated_s, c.integrated_s, 1e-9);
        EXPECT_NEAR(s.elapsed_s, c.elapsed_s, 1e-9);
    }
    // The figures users read: 6.944 mWh and 1.389 mAh.
    const acq_stats_value_t s = run(constant(0, 500, 21, 5, 0.5), 0.5);
    EXPECT_NEAR(s.energy_wh * 1000, 6.944, 0.001);
    EXPECT_NEAR(s.charge_ah * 1000, 1.389, 0.001);
}

TEST(acq_stats, extremes_and_means_of_voltage_current_and_power)
{
    const acq_stats_value_t s = run({{0, 4, 1}, {500, 6, 0.5}, {1000, 5, 2}}, 0.5);
    EXPECT_EQ(s.voltage.min, 4);
    EXPECT_EQ(s.voltage.max, 6);
    EXPECT_DOUBLE_EQ(s.voltage.mean, 5);
    EXPECT_EQ(s.current.min, 0.5);
    EXPECT_EQ(s.current.max, 2);
    EXPECT_DOUBLE_EQ(s.current.mean, 3.5 / 3);
    EXPECT_EQ(s.power.min, 3);
    EXPECT_EQ(s.power.max, 10);
    EXPECT_DOUBLE_EQ(s.power.mean, 17.0 / 3);
}

TEST(acq_stats, values_that_are_not_numbers_are_left_out)
{
    acq_stats_t s;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s.add(0, 5, 1, 5, 0.5);
    s.add(500, nan, 1, nan, 0.5);
    s.add(1000, 5, 1, std::numeric_limits<double>::infinity(), 0.5);
    s.add(1500, 7, 1, 7, 0.5);
    EXPECT_EQ(s.value().samples, 2u);
    EXPECT_EQ(s.value().voltage.max, 7);
    // 1.5 s apart: exactly three periods, joined.
    EXPECT_NEAR(s.value().energy_wh, 6 * 1.5 / 3600, 1e-12);
}

TEST(acq_stats, reset_starts_from_zero)
{
    acq_stats_t s;
    for (const sample_t& x : constant(0, 500, 10, 5, 0.5)) {
        s.add(x.t_ms, x.v, x.i, x.v * x.i, 0.5);
    }
    ASSERT_GT(s.value().energy_wh, 0);
    s.reset();
    EXPECT_EQ(s.value().samples, 0u);
    EXPECT_EQ(s.value().energy_wh, 0);
    EXPECT_EQ(s.value().elapsed_s, 0);
    // The first sample after a reset starts a new span: nothing is joined
    // to the samples before it.
    s.add(60000, 12, 2, 24, 0.5);
    s.add(60500, 12, 2, 24, 0.5);
    EXPECT_EQ(s.value().voltage.min, 12);
    EXPECT_NEAR(s.value().energy_wh, 24 * 0.5 / 3600, 1e-12);
    EXPECT_NEAR(s.value().elapsed_s, 0.5, 1e-12);
}
