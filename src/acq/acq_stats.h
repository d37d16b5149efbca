// Live statistics of one channel since connect or reset: minimum, maximum
// and mean of voltage, current and power, elapsed time, energy and charge.
// Constant cost per sample; no allocation.
#pragma once

#include <cstdint>

struct acq_stat_range_t {
    double min = 0;
    double max = 0;
    double mean = 0;  // of the samples
};

struct acq_stats_value_t {
    std::uint64_t samples = 0;  // measurements taken in
    acq_stat_range_t voltage;   // V
    acq_stat_range_t current;   // A
    acq_stat_range_t power;     // W
    double elapsed_s = 0;       // first to newest sample
    double integrated_s = 0;    // part of elapsed_s covered by energy and charge
    double energy_wh = 0;
    double charge_ah = 0;
};

class acq_stats_t {
public:
    // Samples further apart than this many periods are not joined: the
    // instrument was not watched in between (acquisition paused, a stalled
    // instrument), so nothing is known of what it delivered.
    static constexpr double max_gap_periods = 3.0;

    void reset();
    // One measurement at t_ms on a running clock (never decreasing);
    // period_s is the acquisition period in force.  Values that are not
    // finite are left out.
    void add(double t_ms, double volts, double amperes, double watts, double period_s);
    const acq_stats_value_t& value() const { return m_value; }

private:
    struct sum_t {
        double sum = 0;
        void first(acq_stat_range_t& r, double x)
        {
            r.min = r.max = r.mean = x;
            sum = x;
        }
        void more(acq_stat_range_t& r, double x, std::uint64_t n)
        {
            if (x < r.min) {
                r.min = x;
            }
            if (x > r.max) {
                r.max = x;
            }
            sum += x;
            r.mean = sum / static_cast<double>(n);
        }
    };

    acq_stats_value_t m_value;
    sum_t m_v, m_i, m_p;
    double m_first_ms = 0;
    double m_last_ms = 0;
    double m_last_i = 0;
    double m_last_p = 0;
};
