// Models the simulator can host, with the ranges and identifiers their
// firmware enforces.  Kept apart from src/plib on purpose: the simulator is
// an independent peer of the drivers and shares no code with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvr_sim {

enum class sim_series_t { h000x, j000x, m000x, n000x, r000x };

struct sim_range_t {
    double min = 0;
    double max = 0;
    bool contains(double v) const { return v >= min && v <= max; }
};

struct sim_model_t {
    std::string name;          // as reported without the "KVR" family prefix
    sim_series_t series;
    int channels;
    sim_range_t voltage[4];
    sim_range_t current[4];
    sim_range_t voltage_slope; // list slopes, N000X V/s, R000X V/ms
    sim_range_t current_slope;
    int product_id;            // answer of "SYSTEM:PRODUCT:ID?"
    bool answers_product_id;   // older firmware does not know the query
    bool has_timer;            // five-group timer (H000X, J310X family)
    bool has_upgrade;          // accepts "*UPGRADE"
};

const std::vector<sim_model_t>& sim_models();
// nullptr when the name is not a model the simulator knows (exact, case-sensitive)
const sim_model_t* sim_find_model(std::string_view name);
const char* sim_series_name(sim_series_t s);

} // namespace kvr_sim
