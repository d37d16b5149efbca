#pragma once
// Abstract instrument driver: session, transfers through the remote service,
// the series-independent operations and the defaults of every query.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "drv/drv_pacer.h"
#include "drv/drv_types.h"
#include "plib/plib.h"

class remote_main_t;

using drv_ch_ranges_t = std::array<drv_range_t, 4>;

constexpr drv_range_t drv_range_wide{0.0, 9999.0};

constexpr drv_ch_ranges_t drv_all_channels(drv_range_t r)
{
    return drv_ch_ranges_t{r, r, r, r};
}

// What one model adds to its series: channels, value ranges and the check
// that a channel belongs to the model. Held as constant data by each model.
struct drv_model_data_t {
    std::array<plib_ch_t, 4> channels;
    std::size_t channel_count;
    void (*check_channel)(plib_ch_t);  // aborts on a foreign channel; null: any
    drv_ch_ranges_t voltage;
    drv_ch_ranges_t current;
    drv_ch_ranges_t voltage_slope;
    drv_ch_ranges_t current_slope;
    std::int32_t cmd_interval_ms;      // pause between two commands
    bool device_list;                  // list/timer stored in the instrument
};

class drv_kvr_base_t {
public:
    drv_kvr_base_t(remote_main_t* remote, const drv_model_data_t& data);
    drv_kvr_base_t(const drv_kvr_base_t&) = delete;
    drv_kvr_base_t& operator=(const drv_kvr_base_t&) = delete;

    virtual ~drv_kvr_base_t();
    virtual std::int32_t get_cmd_interval() const;
    virtual bool has_out_mode() const;
    virtual bool is_power_supply() const;
    virtual bool has_device_list() const;
    virtual bool has_list_slope() const;
    virtual bool has_list_cycles() const;
    virtual bool has_upgrade() const;
    virtual bool has_upgrade_cfg() const;
    virtual bool has_sense(plib_ch_t ch) const;
    virtual bool has_priority(plib_ch_t ch) const;
    virtual bool has_output_enable(plib_ch_t ch) const;
    virtual bool has_list_enable(plib_ch_t ch) const;
    virtual bool has_list_coupling(plib_ch_t ch) const;
    virtual std::int32_t get_upgrade_ads_version() const;
    virtual std::int32_t get_upgrade_cfg_version() const;
    virtual std::vector<plib_ch_t> get_channels() const;
    virtual std::uint32_t set_all_output(plib_switch_t sw) = 0;
    virtual std::uint32_t set_output(plib_ch_t ch, plib_switch_t sw) = 0;
    virtual std::uint32_t get_output(plib_ch_t ch, plib_switch_t& sw) = 0;
    virtual std::uint32_t set_voltage(plib_ch_t ch, double volts) = 0;
    virtual std::uint32_t set_current(plib_ch_t ch, double amperes) = 0;
    virtual std::uint32_t get_voltage(plib_ch_t ch, double& volts) = 0;
    virtual std::uint32_t get_current(plib_ch_t ch, double& amperes) = 0;
    virtual std::uint32_t measure(plib_ch_t ch, double& volts, double& amperes, double& watts) = 0;
    virtual std::uint32_t get_latest_data(plib_ch_t ch, plib_latest_data_t& data);
    virtual std::uint32_t set_out_mode(plib_out_mode_t mode) = 0;
    virtual std::uint32_t get_out_mode(plib_out_mode_t& mode) = 0;
    virtual std::uint32_t set_sense(plib_ch_t ch, plib_sense_t sense) = 0;
    virtual std::uint32_t get_sense(plib_ch_t ch, plib_sense_t& sense) = 0;
    virtual std::uint32_t set_priority(plib_ch_t ch, plib_priority_t priority) = 0;
    virtual std::uint32_t get_priority(plib_ch_t ch, plib_priority_t& priority) = 0;
    virtual std::uint32_t set_output_enable(plib_ch_t ch, plib_switch_t sw) = 0;
    virtual std::uint32_t set_list_enable(plib_ch_t ch, plib_switch_t sw) = 0;
    virtual std::uint32_t set_list_coupling(plib_ch_t ch, plib_switch_t sw) = 0;
    virtual std::uint32_t set_list_state(plib_ch_t ch, plib_switch_t sw) = 0;
    virtual std::uint32_t get_list_state(plib_ch_t ch, plib_switch_t& sw) = 0;
    virtual std::uint32_t set_list_cycles(plib_ch_t ch, std::uint16_t cycles) = 0;
    virtual std::uint32_t set_list_steps(plib_ch_t ch, std::uint16_t steps) = 0;
    virtual std::uint32_t set_list_step(plib_ch_t ch, const cfg_list_step_t& step) = 0;
    // 0 run (or resume), 1 pause, 2 stop.
    virtual std::uint32_t set_list_run_state(plib_ch_t ch, std::int32_t state);
    virtual std::uint32_t get_steps_range(plib_ch_t ch, drv_range_t& range) const;
    virtual std::uint32_t get_cycles_range(plib_ch_t ch, drv_range_t& range) const;
    virtual std::uint32_t get_time_range(plib_ch_t ch, drv_range_t& range) const;
    virtual std::uint32_t get_delay_range(plib_ch_t ch, drv_range_t& range) const;
    virtual std::uint32_t get_voltage_range(plib_ch_t ch, drv_range_t& range) const;
    virtual std::uint32_t get_current_range(plib_ch_t ch, drv_range_t& range) const;
    virtual std::uint32_t get_voltage_slope_range(plib_ch_t ch, drv_range_t& range) const;
    virtual std::uint32_t get_current_slope_range(plib_ch_t ch, drv_range_t& range) const;

    // Any thread: the acquisition and list threads read the session that
    // the GUI thread writes at connect and disconnect. A new session is
    // paced like a transfer that just ended.
    void set_session(std::uint32_t session)
    {
        if (session != 0)
            m_pacer.mark();
        m_session.store(session);
    }
    std::uint32_t get_session() const { return m_session.load(); }
    remote_main_t* get_remote() const { return m_remote; }

    // Runs one transfer of the caller's own on this instrument (the
    // identification's queries) paced like the driver's.
    template <class F>
    auto paced(F&& transfer) -> decltype(transfer())
    {
        return m_pacer.run(std::forward<F>(transfer));
    }

protected:
    // Transfers on the stored session; the status is the remote service's.
    std::uint32_t _write(const std::string& cmd);
    std::uint32_t _read(std::string& reply);
    std::uint32_t _query(const std::string& cmd, std::string& reply, int delay_ms = 0);

    // Query helpers: 0 with the parsed value, 1 (value untouched) when the
    // transfer fails or the reply holds no value.
    std::uint32_t _query_double(const std::string& cmd, double& out, int delay_ms = 0);
    std::uint32_t _query_int(const std::string& cmd, int& out);
    std::uint32_t _query_hex(const std::string& cmd, int& out);
    std::uint32_t _query_trunc(const std::string& cmd, int& out);
    std::uint32_t _query_text(const std::string& cmd, std::string& out);

    // Voltage then current, power = product; outputs written only when
    // both queries succeeded.
    std::uint32_t _measure(const std::string& vcmd, const std::string& icmd, double& volts,
                           double& amperes, double& watts, int delay_ms = 0);

    // set_output per channel, stopping at the first failure (status 1);
    // pause_ms after each success.
    std::uint32_t _set_all_output_each(plib_switch_t sw, int pause_ms = 0);

    // Timer groups above `steps` (of five) cleared, highest first.
    std::uint32_t _clear_timer_groups(plib_ch_t ch, std::uint16_t steps);

    // Run-control hooks of set_list_run_state: continue a paused list, pause one.
    virtual std::uint32_t _resume_list(plib_ch_t ch) = 0;
    virtual std::uint32_t _pause_list(plib_ch_t ch) = 0;

    // Extended list step (N000X, R000X) checked before its first command
    // goes out, so a bad step never leaves a half-written one behind.
    static bool _extended_step_sendable(const cfg_list_step_t& step);

    const drv_model_data_t& _data() const { return m_data; }
    void _check_channel(plib_ch_t ch) const;
    static void _sleep_ms(int ms);

private:
    // 0 while no connection is open: transfers then fail at once, so nothing
    // goes out on a session being closed and nothing counts as a failure.
    std::atomic<std::uint32_t> m_session{0};
    remote_main_t* m_remote = nullptr;
    const drv_model_data_t& m_data;
    drv_pacer_t m_pacer;
};

// Concatenates command pieces: texts as they are, floating-point values by
// the shared number rule, integers in decimal; the caller adds "\n".
namespace drv_cmd_detail {
inline void append(std::string& s, const char* t) { s += t; }
inline void append(std::string& s, const std::string& t) { s += t; }
void append(std::string& s, double v);
void append(std::string& s, int v);
void append(std::string& s, unsigned v);
}  // namespace drv_cmd_detail

template <typename... Args>
std::string drv_cmd(const Args&... args)
{
    std::string s;
    (drv_cmd_detail::append(s, args), ...);
    s += '\n';
    return s;
}

// True when every value is finite: only such values are ever sent.
bool drv_all_finite(std::initializer_list<double> values);

// True for the numbers of plib_out_mode_t; an instrument may answer others.
bool drv_is_out_mode(int value);
