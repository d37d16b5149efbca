/*
 * Declares the pseudo-model drivers. drv_commander_t replaces every capability query and
 * instrument operation of drv_kvr_base_t with a no-op, and drv_bootloader_t inherits all of that,
 * changing only the upgrade capability. drv_if_t tells them apart from real models through
 * is_power_supply and has_upgrade.
 */
#pragma once
// Pseudo-model drivers for a device whose model is not bound yet. They talk
// to nothing: every instrument operation succeeds at once without traffic.

#include "drv/drv_kvr_base.h"

// Overrides the whole instrument interface but not the range getters, get_channels or
// get_latest_data. Those keep their base behaviour against the empty model table.
class drv_commander_t : public drv_kvr_base_t {
public:
    // Passes remote on to the base, which stores it; none of the overrides declared below uses it.
    explicit drv_commander_t(remote_main_t* remote);

    bool has_out_mode() const override;
    bool is_power_supply() const override;
    bool has_device_list() const override;
    bool has_list_slope() const override;
    bool has_list_cycles() const override;
    bool has_upgrade() const override;
    bool has_upgrade_cfg() const override;
    bool has_sense(plib_ch_t ch) const override;
    bool has_priority(plib_ch_t ch) const override;
    bool has_output_enable(plib_ch_t ch) const override;
    bool has_list_enable(plib_ch_t ch) const override;
    bool has_list_coupling(plib_ch_t ch) const override;
    std::uint32_t set_all_output(plib_switch_t sw) override;
    std::uint32_t set_output(plib_ch_t ch, plib_switch_t sw) override;
    std::uint32_t get_output(plib_ch_t ch, plib_switch_t& sw) override;
    std::uint32_t set_voltage(plib_ch_t ch, double volts) override;
    std::uint32_t set_current(plib_ch_t ch, double amperes) override;
    std::uint32_t get_voltage(plib_ch_t ch, double& volts) override;
    std::uint32_t get_current(plib_ch_t ch, double& amperes) override;
    std::uint32_t measure(plib_ch_t ch, double& volts, double& amperes, double& watts) override;
    std::uint32_t set_out_mode(plib_out_mode_t mode) override;
    std::uint32_t get_out_mode(plib_out_mode_t& mode) override;
    std::uint32_t set_sense(plib_ch_t ch, plib_sense_t sense) override;
    std::uint32_t get_sense(plib_ch_t ch, plib_sense_t& sense) override;
    std::uint32_t set_priority(plib_ch_t ch, plib_priority_t priority) override;
    std::uint32_t get_priority(plib_ch_t ch, plib_priority_t& priority) override;
    std::uint32_t set_output_enable(plib_ch_t ch, plib_switch_t sw) override;
    std::uint32_t set_list_enable(plib_ch_t ch, plib_switch_t sw) override;
    std::uint32_t set_list_coupling(plib_ch_t ch, plib_switch_t sw) override;
    std::uint32_t set_list_state(plib_ch_t ch, plib_switch_t sw) override;
    std::uint32_t get_list_state(plib_ch_t ch, plib_switch_t& sw) override;
    std::uint32_t set_list_cycles(plib_ch_t ch, std::uint16_t cycles) override;
    std::uint32_t set_list_steps(plib_ch_t ch, std::uint16_t steps) override;
    std::uint32_t set_list_step(plib_ch_t ch, const cfg_list_step_t& step) override;
    std::uint32_t set_list_run_state(plib_ch_t ch, std::int32_t state) override;

protected:
    // Pause and resume stay protected as in the base, where set_list_run_state reaches them; here
    // both also return 0 without traffic.
    std::uint32_t _resume_list(plib_ch_t ch) override;
    std::uint32_t _pause_list(plib_ch_t ch) override;
};

// A device in its bootloader: only the firmware upgrade is offered.
class drv_bootloader_t : public drv_commander_t {
public:
    explicit drv_bootloader_t(remote_main_t* remote);
    // This is the only override of the two classes that answers true. drv_if_t::is_bootloader
    // combines it with is_power_supply being false.
    bool has_upgrade() const override;
};
