/*
 * Accumulates live statistics for one channel. add seeds every range and the start time from the
 * first finite sample, then updates minimum, maximum and mean and integrates against the previous
 * sample; reset returns to a fresh object.
 */
#include "acq/acq_stats.h"

#include <cmath>

void acq_stats_t::reset()
{
    *this = acq_stats_t();
}

void acq_stats_t::add(double t_ms, double volts, double amperes, double watts, double period_s)
{
    if (!std::isfinite(t_ms) || !std::isfinite(volts) || !std::isfinite(amperes) || !std::isfinite(watts)) {
        return;
    }
    const std::uint64_t n = ++m_value.samples;
    if (n == 1) {
        m_v.first(m_value.voltage, volts);
        m_i.first(m_value.current, amperes);
        m_p.first(m_value.power, watts);
        m_first_ms = t_ms;
    } else {
        m_v.more(m_value.voltage, volts, n);
        m_i.more(m_value.current, amperes, n);
        m_p.more(m_value.power, watts, n);
        const double dt_s = (t_ms - m_last_ms) / 1000.0;
        // Trapezoids over the real sample times, except across a gap.
        if (dt_s > 0 && dt_s <= max_gap_periods * period_s) {
            m_value.integrated_s += dt_s;
            m_value.energy_wh += (m_last_p + watts) / 2 * dt_s / 3600.0;
            m_value.charge_ah += (m_last_i + amperes) / 2 * dt_s / 3600.0;
        }
    }
    if (t_ms > m_last_ms || n == 1) {
        m_last_ms = t_ms;
    }
    m_last_i = amperes;
    m_last_p = watts;
    m_value.elapsed_s = (m_last_ms - m_first_ms) / 1000.0;
}
