// The record file: a ten-line header, a column-title line and one line of
// 2N + 1 comma-separated numbers (time, then voltage and current of every
// channel) per sample.  Written by the acquisition engine, read back by the
// Wave panel's import.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plib/plib.h"
#include "plib/plib_acq.h"

class acq_line_reader_t;

struct acq_record_header_t {
    plib_product_info_t product_info;  // manufacturer (not written), model, serial, firmware
    std::string software_version;
    double interval_s = 0.5;
    std::vector<plib_ch_t> channels;
    std::time_t when = 0;  // written as local time
};

// Lines 1 to 11, each ended by "\n".
std::string acq_record_header_text(const acq_record_header_t& header);

// One data line with its line end: time, then (voltage, current) per entry.
// `pairs` holds voltage and current of each channel in turn.
std::string acq_record_line(double time_s, const double* pairs, std::size_t channel_count);

// Appends data lines to a buffer and hands full buffers to a sink, so that
// an export of hundreds of thousands of lines runs at formatting speed.
class acq_record_line_writer_t {
public:
    explicit acq_record_line_writer_t(std::size_t channel_count);
    // Room for one more line; call flush first when false.
    bool has_room() const { return m_buf.size() - m_used >= m_line_max; }
    void add(double time_s, const double* pairs);
    std::string_view pending() const { return {m_buf.data(), m_used}; }
    void clear() { m_used = 0; }

private:
    std::size_t m_channels;
    std::size_t m_line_max;
    std::vector<char> m_buf;
    std::size_t m_used = 0;
};

// A record file read back into memory.
struct acq_loaded_file_t {
    // More rows than the live store holds are not read, so that a huge file
    // costs bounded memory.
    static constexpr std::size_t max_rows = 720001;
    // The pattern of the original reader converts at most nine numbers, so a
    // file of more than four channels has no readable data.
    static constexpr int max_channels = 4;

    int channels = 0;                       // N from "Number of channels : "
    std::vector<double> time;               // s, as read
    std::vector<std::vector<double>> volt;  // per channel, same length as time
    std::vector<std::vector<double>> curr;
    std::array<std::uint32_t, 4> volt_color{{0xFF00FF00u, 0xFFFFFF00u, 0xFFFF00FFu, 0xFF00FFFFu}};
    std::array<std::uint32_t, 4> curr_color{{0xFF008040u, 0xFFC84100u, 0xFF8000FFu, 0xFF0040FFu}};
    bool monotonic = true;  // times never decrease (binary search allowed)

    std::size_t rows() const { return time.size(); }
};

// Reads header and data lines by the reader's rules: "Number of channels : "
// gives N, the first line holding "Time," starts the data, and data end at
// the first line that is not exactly 2N + 1 numbers.
class acq_record_parser_t {
public:
    // False once the data have ended (later lines are ignored).
    bool feed_line(std::string_view line, bool truncated = false);
    // Room for this many data rows is made once the channel count is known,
    // so a big file is read without the vectors' growth slack.
    void reserve_rows(std::size_t rows) { m_reserve = rows; }
    void parse(acq_line_reader_t& reader);
    acq_loaded_file_t& file() { return m_file; }

private:
    bool _data_line(std::string_view line);

    acq_loaded_file_t m_file;
    std::size_t m_reserve = 0;
    bool m_in_data = false;
    bool m_done = false;
};

// The loaded files of one instrument, by path and by identifier.  Used on
// one thread (the GUI's); files stay loaded until the object goes.
class acq_record_loader_t {
public:
    // Identifier of the file (1, 2, ... in load order), the old one for a
    // path read before; 0 when it cannot be opened.  A path read before is
    // read again when its size or modification time changed, and the new
    // copy replaces the old one under the same identifier.
    std::uint32_t open_load_file(const std::string& path);
    // Null for an unknown identifier.
    const acq_loaded_file_t* file(std::uint32_t id) const;
    // Window of the voltage (type 1) or current (type 0) series of each
    // channel, times in seconds from the first row; total_time untouched.
    // False for an unknown identifier or another type.
    bool slice(std::uint32_t id, plib_latest_vector_msg_t& request) const;

private:
    // What the file looked like when it was read.
    struct stamp_t {
        long long size = -1;
        long long mtime_ns = -1;
        bool operator==(const stamp_t& o) const { return size == o.size && mtime_ns == o.mtime_ns; }
    };

    std::map<std::string, std::uint32_t> m_index;
    std::map<std::uint32_t, acq_loaded_file_t> m_files;
    std::map<std::uint32_t, stamp_t> m_stamps;
    std::uint32_t m_next_id = 1;
};
