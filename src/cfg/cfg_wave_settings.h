#ifndef CFG_WAVE_SETTINGS_H
#define CFG_WAVE_SETTINGS_H

#include "plib/plib.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

// Plot and recording settings of one instrument: the part of the Wave
// settings that the configuration file carries.  Colours are 0xAARRGGBB
// (opaque defaults), channel slots are indexed by plib_ch_t.
struct cfg_wave_settings_t {
    static constexpr std::size_t slot_count = 4;  // not "slots": Qt defines that word as a macro

    std::array<bool, slot_count> volt_visable{{true, true, true, true}};
    std::array<std::uint32_t, slot_count> volt_color{{0xFF00FF00u, 0xFFFFFF00u, 0xFFFF00FFu, 0xFF00FFFFu}};
    std::array<bool, slot_count> curr_visable{{true, true, true, true}};
    std::array<std::uint32_t, slot_count> curr_color{{0xFF008040u, 0xFFC84100u, 0xFF8000FFu, 0xFF0040FFu}};
    double volt_div = 5.0;
    double curr_div = 1.0;
    double time_div = 20.0;
    plib_wave_display_mode_t display_mode = PLIB_WAVE_DISPLAY_MODE_LIVE;
    std::uint32_t position = 0;          // 0 memory, 1 file system
    std::string file_path;
    bool auto_stop_enable = false;
    std::uint32_t auto_stop_mode = 0;    // 0 duration, 1 points
    std::uint32_t auto_stop_time = 300;  // s
    std::uint32_t auto_stop_points = 10000;
    double interval_time = 0.5;          // s
};

using cfg_range_t = std::pair<double, double>;

// Limits of the ranged settings (the low bounds of the divisions are the
// float 0.1 widened, as the plot's spin boxes give them).
constexpr cfg_range_t cfg_wave_volt_div_range{0.10000000149011612, 100.0};
constexpr cfg_range_t cfg_wave_curr_div_range{0.10000000149011612, 50.0};
constexpr cfg_range_t cfg_wave_time_div_range{5.0, 100.0};
constexpr cfg_range_t cfg_wave_auto_stop_time_range{10.0, 360000.0};
constexpr cfg_range_t cfg_wave_auto_stop_points_range{50.0, 720000.0};
constexpr cfg_range_t cfg_wave_interval_range{0.5, 100.0};

#endif
