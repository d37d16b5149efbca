/*
 * Per-channel series storage and the driver's wall-clock stamp. append stores one step of every
 * channel at once. It clamps each channel's time so it never falls below that channel's previous
 * time. Channel 0's time goes on the shared axis and the other channels get clamped 32-bit offsets
 * from it; current, voltage and power are pushed for each channel. span_s and slice read times
 * back through time_ms, so they see what was actually stored.
 */
#include "acq/acq_ch.h"

#include <chrono>
#include <climits>

#include "acq/acq_slice.h"

std::uint32_t acq_now_ms32()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Truncates to the low 32 bits, so the stamp wraps; acq_clock_t turns the wrapping stamps into
    // a running count.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ns / 1000000));
}

acq_store_t::acq_store_t(std::size_t channels, std::size_t capacity)
    : m_capacity(capacity), m_offset(channels > 0 ? channels - 1 : 0), m_values(channels), m_last_time(channels, 0.0),
      m_monotonic(channels, true)
{
}

void acq_store_t::append(const double* time_ms, const plib_latest_data_t* data)
{
    const std::size_t n = channels();
    if (n == 0) {
        return;
    }
    // Capacity is zero only before the first append, because clear keeps the reserved memory.
    if (m_axis.capacity() == 0) {
        // Reserved once: no copies while growing, and untouched pages cost
        // no resident memory.
        m_axis.reserve(m_capacity);
        for (auto& o : m_offset) {
            o.reserve(m_capacity);
        }
        for (auto& ch : m_values) {
            for (auto& v : ch.v) {
                v.reserve(m_capacity);
            }
        }
    }
    const bool first = m_axis.empty();
    double axis = time_ms[0];
    // Keeps the axis non-decreasing: a last axis value of 1000 and a new stamp of 990 store 1000
    // again.
    if (!first && axis < m_axis.back()) {
        axis = m_axis.back();
    }
    m_axis.push_back(axis);
    for (std::size_t c = 0; c < n; ++c) {
        // Channel 0's time is the axis value, which is already clamped.
        double t = c == 0 ? axis : time_ms[c];
        if (!first && t < m_last_time[c]) {
            t = m_last_time[c];
        }
        if (c > 0) {
            double d = t - axis;
            // The offset is clamped so the int32 cast stays defined; differences beyond about 24.8
            // days saturate.
            if (d > INT_MAX) {
                d = INT_MAX;
            } else if (d < INT_MIN) {
                d = INT_MIN;
            }
            m_offset[c - 1].push_back(static_cast<std::int32_t>(d));
            // This is the time that time_ms will return. The cast truncates toward zero, so axis
            // 1000 and t 1000.7 store 1000.
            const double stored = axis + static_cast<std::int32_t>(d);
            // Truncation or clamping can still put the stored time below the previous one. The
            // cleared flag stays cleared until clear() and goes to acq_slice_window with each
            // slice.
            if (!first && stored < m_last_time[c]) {
                m_monotonic[c] = false;
            }
            t = stored;
        }
        // For channels above 0, this holds the stored time, so the next comparison uses a value
        // time_ms can return.
        m_last_time[c] = t;
        values_t& v = m_values[c];
        v.v[PLIB_SERIES_CURRENT].push_back(data[c].current);
        v.v[PLIB_SERIES_VOLTAGE].push_back(data[c].voltage);
        v.v[PLIB_SERIES_POWER].push_back(data[c].power);
    }
}

void acq_store_t::clear()
{
    m_axis.clear();
    for (auto& o : m_offset) {
        o.clear();
    }
    for (auto& ch : m_values) {
        for (auto& v : ch.v) {
            v.clear();
        }
    }
    m_last_time.assign(m_last_time.size(), 0.0);
    m_monotonic.assign(m_monotonic.size(), true);
}

double acq_store_t::span_s(std::size_t ch) const
{
    if (m_axis.empty()) {
        return 0;
    }
    // Uses the channel's own times, in ms, converted to seconds.
    return (time_ms(ch, m_axis.size() - 1) - time_ms(ch, 0)) / 1000;
}

bool acq_store_t::slice(std::size_t ch, int type, double start_s, double end_s, plib_sample_vector_t& out) const
{
    const std::vector<double>& values = m_values[ch].v[type];
    // The times go in as ms with the factor 1000.0, the bounds in seconds. Neither ch nor type is
    // checked here; _get_latest_vector checks type.
    return acq_slice_window(
        m_axis.size(), [&](std::size_t i) { return time_ms(ch, i); }, [&](std::size_t i) { return values[i]; },
        1000.0, start_s, end_s, m_monotonic[ch], out);
}
