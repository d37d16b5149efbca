// Per-channel acquisition state and the in-memory series of an engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plib/plib.h"
#include "plib/plib_acq.h"

class drv_if_t;

// time_ms is a 32-bit wall-clock stamp that wraps every 49.7 days.  This
// turns the stamps of one source into a running millisecond count:
// differences are taken modulo 2^32 and accumulated, and a difference of
// more than 2^31 ms (the wall clock stepped back) counts as 0, so time never
// runs backwards.
class acq_clock_t {
public:
    double feed(std::uint32_t stamp)
    {
        if (!m_valid) {
            m_valid = true;
            m_ms = stamp;
        } else {
            const std::uint32_t d = stamp - m_last;
            if (d <= 0x7FFFFFFFu) {
                m_ms += d;
            }
        }
        m_last = stamp;
        return m_ms;
    }
    bool valid() const { return m_valid; }
    double ms() const { return m_ms; }
    std::uint32_t last_stamp() const { return m_last; }

private:
    bool m_valid = false;
    std::uint32_t m_last = 0;
    double m_ms = 0;  // exact: whole milliseconds stay below 2^53
};

// Wall-clock milliseconds since 1970, low 32 bits: the driver's stamp.
std::uint32_t acq_now_ms32();

// Voltage, current and power series of every channel of one engine.  All
// channels append together, so they share one time axis (the first
// channel's time); the other channels keep their own measurement time as a
// 32-bit offset from it.  A full store of four channels thus takes 32 + 4
// bytes per channel and sample instead of 48.
class acq_store_t {
public:
    // A sample is appended while at most 720,000 are stored.
    static constexpr std::size_t max_samples = 720001;

    explicit acq_store_t(std::size_t channels = 0, std::size_t capacity = max_samples);

    std::size_t channels() const { return m_values.size(); }
    std::size_t size() const { return m_axis.size(); }
    std::size_t capacity() const { return m_capacity; }
    bool can_append() const { return m_axis.size() < m_capacity; }

    // One step: each channel's running time in ms and its measurement.
    // The caller checks can_append().
    void append(const double* time_ms, const plib_latest_data_t* data);
    // Empties every series; the memory stays for the next recording.
    void clear();

    double time_ms(std::size_t ch, std::size_t i) const
    {
        return ch == 0 ? m_axis[i] : m_axis[i] + m_offset[ch - 1][i];
    }
    // type: plib_series_type_t (0 current, 1 voltage, 2 power).
    const std::vector<double>& series(std::size_t ch, int type) const { return m_values[ch].v[type]; }
    // Seconds between the channel's first and last sample, 0 when empty.
    double span_s(std::size_t ch) const;
    // The plot's window (see acq_slice_window), times in seconds from the
    // first sample.  False (out untouched) when nothing is at or after start.
    bool slice(std::size_t ch, int type, double start_s, double end_s, plib_sample_vector_t& out) const;

private:
    struct values_t {
        std::vector<double> v[3];  // indexed by plib_series_type_t
    };

    std::size_t m_capacity;
    std::vector<double> m_axis;                      // ms, never decreasing
    std::vector<std::vector<std::int32_t>> m_offset;  // channels 2..n: ms from the axis
    std::vector<values_t> m_values;
    std::vector<double> m_last_time;  // per channel, for monotonic times
    std::vector<bool> m_monotonic;
};

// State of one channel of an engine.  The series themselves live in the
// engine's acq_store_t at column m_index.
class acq_ch_t {
public:
    acq_ch_t(plib_ch_t ch, drv_if_t* pdrv, std::size_t index) : m_ch(ch), m_pdrv(pdrv), m_index(index) {}

    plib_ch_t m_ch;
    drv_if_t* m_pdrv;               // not owned
    std::size_t m_index;            // column in the store
    plib_latest_data_t m_latest;    // newest measurement
    acq_clock_t m_clock;            // running time of m_latest.time_ms
    bool m_buff_full = false;
    bool m_run = false;             // samples are being appended
    double m_time = 0;              // s between first and newest stored sample
};
