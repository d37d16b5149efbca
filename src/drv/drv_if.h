#pragma once
// Driver facade: one per instrument binding, created from the model name.
// Every operation is forwarded to the concrete driver the factory made.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drv/drv_kvr_base.h"
#include "drv/drv_types.h"
#include "plib/plib.h"

class remote_main_t;

class drv_if_t {
public:
    // Aborts (programming error) on a name outside the product catalogue.
    drv_if_t(remote_main_t* remote, const std::string& model);
    ~drv_if_t();
    drv_if_t(const drv_if_t&) = delete;
    drv_if_t& operator=(const drv_if_t&) = delete;

    // The driver for a catalogue name, or null for any other name.
    static std::unique_ptr<drv_kvr_base_t> create_driver(remote_main_t* remote,
                                                         const std::string& model);

    // Opens the resource through the remote service and keeps the session.
    int open(const std::string& resource);
    // Closes the kept session; on success the driver has no session left.
    int close();
    void set_session(std::uint32_t session);
    std::uint32_t get_session() const;
    const std::string& get_model() const { return m_model; }
    // Sleeps ms, or the model's command interval when ms < 1; returns the
    // milliseconds waited.
    std::int32_t wait_interval(std::int32_t ms) const;
    // Runs one transfer of the caller's own on this instrument's session
    // (a write, a query) paced like the driver's own: no sooner than the
    // model's interval after the previous transfer ended.
    int paced(const std::function<int()>& transfer);
    bool is_commander() const;
    bool is_bootloader() const;
    std::size_t get_channel_count() const;

    std::int32_t get_cmd_interval() const;
    bool has_out_mode() const;
    bool is_power_supply() const;
    bool has_device_list() const;
    bool has_list_slope() const;
    bool has_list_cycles() const;
    bool has_upgrade() const;
    bool has_upgrade_cfg() const;
    bool has_sense(plib_ch_t ch) const;
    bool has_priority(plib_ch_t ch) const;
    bool has_output_enable(plib_ch_t ch) const;
    bool has_list_enable(plib_ch_t ch) const;
    bool has_list_coupling(plib_ch_t ch) const;
    std::int32_t get_upgrade_ads_version() const;
    std::int32_t get_upgrade_cfg_version() const;
    std::vector<plib_ch_t> get_channels() const;
    std::uint32_t set_all_output(plib_switch_t sw);
    std::uint32_t set_output(plib_ch_t ch, plib_switch_t sw);
    std::uint32_t get_output(plib_ch_t ch, plib_switch_t& sw);
    std::uint32_t set_voltage(plib_ch_t ch, double volts);
    std::uint32_t set_current(plib_ch_t ch, double amperes);
    std::uint32_t get_voltage(plib_ch_t ch, double& volts);
    std::uint32_t get_current(plib_ch_t ch, double& amperes);
    std::uint32_t measure(plib_ch_t ch, double& volts, double& amperes, double& watts);
    std::uint32_t get_latest_data(plib_ch_t ch, plib_latest_data_t& data);
    std::uint32_t set_out_mode(plib_out_mode_t mode);
    std::uint32_t get_out_mode(plib_out_mode_t& mode);
    std::uint32_t set_sense(plib_ch_t ch, plib_sense_t sense);
    std::uint32_t get_sense(plib_ch_t ch, plib_sense_t& sense);
    std::uint32_t set_priority(plib_ch_t ch, plib_priority_t priority);
    std::uint32_t get_priority(plib_ch_t ch, plib_priority_t& priority);
    std::uint32_t set_output_enable(plib_ch_t ch, plib_switch_t sw);
    std::uint32_t set_list_enable(plib_ch_t ch, plib_switch_t sw);
    std::uint32_t set_list_coupling(plib_ch_t ch, plib_switch_t sw);
    std::uint32_t set_list_state(plib_ch_t ch, plib_switch_t sw);
    std::uint32_t get_list_state(plib_ch_t ch, plib_switch_t& sw);
    std::uint32_t set_list_cycles(plib_ch_t ch, std::uint16_t cycles);
    std::uint32_t set_list_steps(plib_ch_t ch, std::uint16_t steps);
    std::uint32_t set_list_step(plib_ch_t ch, const cfg_list_step_t& step);
    std::uint32_t set_list_run_state(plib_ch_t ch, std::int32_t state);
    std::uint32_t get_steps_range(plib_ch_t ch, drv_range_t& range) const;
    std::uint32_t get_cycles_range(plib_ch_t ch, drv_range_t& range) const;
    std::uint32_t get_time_range(plib_ch_t ch, drv_range_t& range) const;
    std::uint32_t get_delay_range(plib_ch_t ch, drv_range_t& range) const;
    std::uint32_t get_voltage_range(plib_ch_t ch, drv_range_t& range) const;
    std::uint32_t get_current_range(plib_ch_t ch, drv_range_t& range) const;
    std::uint32_t get_voltage_slope_range(plib_ch_t ch, drv_range_t& range) const;
    std::uint32_t get_current_slope_range(plib_ch_t ch, drv_range_t& range) const;

    // The concrete driver (tests and the upgrade engine look at its class).
    drv_kvr_base_t* get_driver() const { return m_pkvr_base.get(); }

private:
    std::string m_model;
    std::unique_ptr<drv_kvr_base_t> m_pkvr_base;
    remote_main_t* m_remote;
};
