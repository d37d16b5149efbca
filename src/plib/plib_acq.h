// Payloads of the acquisition engine's requests (the engine serves them on
// its own thread; the senders are the wave settings and the panels).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plib/plib.h"

// One sample of a series: (value, time).  The engine gives times in seconds
// from the first stored sample.
using plib_sample_t = std::pair<double, double>;
using plib_sample_vector_t = std::vector<plib_sample_t>;

// Series selector of a slice request.
enum plib_series_type_t : std::int32_t {
    PLIB_SERIES_CURRENT = 0,
    PLIB_SERIES_VOLTAGE = 1,
    PLIB_SERIES_POWER = 2,
};

// A window of one series of every channel.
struct plib_latest_vector_msg_t {
    // in: the caller's output vector per channel (a channel without an entry
    // is skipped); each is replaced by the window.
    std::map<plib_ch_t, plib_sample_vector_t*> vector_map;
    std::int32_t type = PLIB_SERIES_VOLTAGE;  // plib_series_type_t
    double start_time = 0;                    // s from the first stored sample
    double end_time = 0;                      // s, greater than start_time
    double total_time = 0;                    // out: s between first and last sample
};

enum plib_acq_parameter_type_t : std::uint32_t {
    PLIB_ACQ_PARAMETER_ACQ_STATE = 0,
    PLIB_ACQ_PARAMETER_PRODUCT_INFO = 1,
    PLIB_ACQ_PARAMETER_SOFTWARE_VERSION = 2,
};

// Index into plib_acq_parameter_set_msg_t::product_info.
enum plib_product_info_field_t : std::size_t {
    PLIB_PRODUCT_INFO_MANUFACTURER = 0,
    PLIB_PRODUCT_INFO_MODEL = 1,
    PLIB_PRODUCT_INFO_SERIAL = 2,
    PLIB_PRODUCT_INFO_FIRMWARE = 3,
};

using plib_product_info_t = std::array<std::string, 4>;

// Set copies the field selected by type into the engine, get copies it out.
struct plib_acq_parameter_set_msg_t {
    std::uint32_t type = PLIB_ACQ_PARAMETER_ACQ_STATE;  // plib_acq_parameter_type_t
    std::uint32_t acq_state = 0;                        // 1 = acquisition on
    plib_product_info_t product_info;                   // manufacturer, model, serial, firmware
    std::string software_version;
};

enum plib_record_parameter_type_t : std::uint32_t {
    PLIB_RECORD_SET_POSITION = 0,
    PLIB_RECORD_SET_FILE_PATH = 1,
    PLIB_RECORD_SET_AUTO_STOP_MODE = 2,
    PLIB_RECORD_SET_AUTO_STOP_TIME = 3,
    PLIB_RECORD_SET_AUTO_STOP_POINTS = 4,
    PLIB_RECORD_SET_INTERVAL = 5,
    PLIB_RECORD_SET_AUTO_STOP_ENABLE = 6,
    PLIB_RECORD_RUN = 7,
    PLIB_RECORD_CLEAR = 8,
    PLIB_RECORD_EXPORT = 9,
};

enum plib_record_position_t : std::uint32_t {
    PLIB_RECORD_POSITION_MEMORY = 0,
    PLIB_RECORD_POSITION_FILE = 1,
};

enum plib_auto_stop_mode_t : std::uint32_t {
    PLIB_AUTO_STOP_BY_TIME = 0,
    PLIB_AUTO_STOP_BY_POINTS = 1,
};

// Record settings and commands (set only).  The texts are owned by the
// sender and only read while the synchronous call lasts.  The send returns
// 0 on success; start (7) and export (9) return non-zero when their file
// could not be written.
struct plib_record_parameter_set_msg_t {
    std::uint32_t type = PLIB_RECORD_SET_POSITION;  // plib_record_parameter_type_t
    std::uint32_t position = PLIB_RECORD_POSITION_MEMORY;
    const char* file_path = nullptr;
    std::uint32_t auto_stop_mode = PLIB_AUTO_STOP_BY_TIME;
    std::uint32_t auto_stop_time = 0;    // s
    std::uint32_t auto_stop_points = 0;
    double interval_time = 0;            // s
    bool auto_stop_enable = false;
    bool run = false;
    const char* export_path = nullptr;
};

// In the file-system position the record file's state, else the first
// channel's in-memory state.
struct plib_record_run_state_info_t {
    bool run = false;
    double time = 0;  // s
};
