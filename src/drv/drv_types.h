#pragma once
// Records shared between the drivers and the layers that feed them.

#include <cstdint>

// One step of an instrument list (or one timer group on the small series).
struct cfg_list_step_t {
    std::int32_t step = 0;      // 1-based step number
    double voltage = 0.0;       // V
    double current = 0.0;       // A
    double time = 0.0;          // s
    double delay = 0.0;         // s, extended list only
    std::int32_t mode = 0;      // plib_response_mode_t
    double rise_slope = 0.0;    // V/s under CV priority, A/s under CC priority
    double fall_slope = 0.0;    // same unit as rise_slope
};

// Closed interval of a settable quantity, in the quantity's own unit.
struct drv_range_t {
    double min = 0.0;
    double max = 0.0;
};
