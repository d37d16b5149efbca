/*
 * Implements the two pseudo-model drivers on top of drv_kvr_base_t with an empty model table.
 * Every capability query answers false, and every instrument operation returns status 0 at once
 * without touching its output arguments. The bootloader variant differs only in reporting an
 * upgrade. Range getters and get_latest_data are inherited, so they run the base logic against the
 * table below.
 */
#include "drv/drv_commander.h"

namespace {

// The channel count is zero, so get_channels yields an empty list and _set_all_output_each loops
// over nothing. The null channel check makes the base range getters return drv_range_wide for any
// channel without indexing a table.
constexpr drv_model_data_t k_pseudo_data = {
    {PLIB_CH_1, PLIB_CH_1, PLIB_CH_1, PLIB_CH_1},
    0,        // no channels
    nullptr,  // ranges are the wide defaults for any channel
    drv_all_channels(drv_range_wide),
    drv_all_channels(drv_range_wide),
    drv_all_channels(drv_range_wide),
    drv_all_channels(drv_range_wide),
    0,
    false,
};

}  // namespace

drv_commander_t::drv_commander_t(remote_main_t* remote) : drv_kvr_base_t(remote, k_pseudo_data) {}

bool drv_commander_t::has_out_mode() const { return false; }
bool drv_commander_t::is_power_supply() const { return false; }
bool drv_commander_t::has_device_list() const { return false; }
bool drv_commander_t::has_list_slope() const { return false; }
bool drv_commander_t::has_list_cycles() const { return false; }
bool drv_commander_t::has_upgrade() const { return false; }
bool drv_commander_t::has_upgrade_cfg() const { return false; }
bool drv_commander_t::has_sense(plib_ch_t) const { return false; }
bool drv_commander_t::has_priority(plib_ch_t) const { return false; }
bool drv_commander_t::has_output_enable(plib_ch_t) const { return false; }
bool drv_commander_t::has_list_enable(plib_ch_t) const { return false; }
bool drv_commander_t::has_list_coupling(plib_ch_t) const { return false; }

// Getters here never write their reference arguments, so a caller reading sw, volts or mode
// afterwards sees the value it passed in.
std::uint32_t drv_commander_t::set_all_output(plib_switch_t) { return 0; }
std::uint32_t drv_commander_t::set_output(plib_ch_t, plib_switch_t) { return 0; }
std::uint32_t drv_commander_t::get_output(plib_ch_t, plib_switch_t&) { return 0; }
std::uint32_t drv_commander_t::set_voltage(plib_ch_t, double) { return 0; }
std::uint32_t drv_commander_t::set_current(plib_ch_t, double) { return 0; }
std::uint32_t drv_commander_t::get_voltage(plib_ch_t, double&) { return 0; }
std::uint32_t drv_commander_t::get_current(plib_ch_t, double&) { return 0; }
std::uint32_t drv_commander_t::measure(plib_ch_t, double&, double&, double&) { return 0; }
std::uint32_t drv_commander_t::set_out_mode(plib_out_mode_t) { return 0; }
std::uint32_t drv_commander_t::get_out_mode(plib_out_mode_t&) { return 0; }
std::uint32_t drv_commander_t::set_sense(plib_ch_t, plib_sense_t) { return 0; }
std::uint32_t drv_commander_t::get_sense(plib_ch_t, plib_sense_t&) { return 0; }
std::uint32_t drv_commander_t::set_priority(plib_ch_t, plib_priority_t) { return 0; }
std::uint32_t drv_commander_t::get_priority(plib_ch_t, plib_priority_t&) { return 0; }
std::uint32_t drv_commander_t::set_output_enable(plib_ch_t, plib_switch_t) { return 0; }
std::uint32_t drv_commander_t::set_list_enable(plib_ch_t, plib_switch_t) { return 0; }
std::uint32_t drv_commander_t::set_list_coupling(plib_ch_t, plib_switch_t) { return 0; }
std::uint32_t drv_commander_t::set_list_state(plib_ch_t, plib_switch_t) { return 0; }
std::uint32_t drv_commander_t::get_list_state(plib_ch_t, plib_switch_t&) { return 0; }
std::uint32_t drv_commander_t::set_list_cycles(plib_ch_t, std::uint16_t) { return 0; }
std::uint32_t drv_commander_t::set_list_steps(plib_ch_t, std::uint16_t) { return 0; }
std::uint32_t drv_commander_t::set_list_step(plib_ch_t, const cfg_list_step_t&) { return 0; }
// This overrides the base run-state switch as well, so a state outside 0 to 2, which the base
// rejects with 1, still returns 0 here.
std::uint32_t drv_commander_t::set_list_run_state(plib_ch_t, std::int32_t) { return 0; }
std::uint32_t drv_commander_t::_resume_list(plib_ch_t) { return 0; }
std::uint32_t drv_commander_t::_pause_list(plib_ch_t) { return 0; }

drv_bootloader_t::drv_bootloader_t(remote_main_t* remote) : drv_commander_t(remote) {}

// is_power_supply stays false, so drv_if_t reports this driver as both commander and bootloader.
// drv_commander_t answers false here, so it is a commander only.
bool drv_bootloader_t::has_upgrade() const { return true; }
