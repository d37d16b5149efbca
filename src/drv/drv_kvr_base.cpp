/*
 * Implements the logic shared by the instrument drivers: capability defaults, channel and range
 * lookups from the model table, list run-state control, and the paced transport the concrete
 * models build on. Every transfer runs through m_pacer, built with the model's command interval,
 * and re-reads the atomic session inside its turn. Query helpers layer drv_text parsing over
 * _query, and _measure combines two queries into voltage, current and power. Local and parse
 * failures give 1, while remote statuses are returned cast to unsigned.
 */
#include "drv/drv_kvr_base.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "drv/drv_text.h"
#include "remote/remote_main.h"
#include "visa/visa.h"

namespace drv_cmd_detail {

void append(std::string& s, double v) { s += drv_text::format(v); }

// Negating through int64 lets the most negative int still format: with a 32-bit int, -2147483648
// becomes '-' followed by 2147483648.
void append(std::string& s, int v)
{
    if (v < 0) {
        s += '-';
        s += drv_text::format(static_cast<std::uint64_t>(-static_cast<std::int64_t>(v)));
    } else {
        s += drv_text::format(static_cast<std::uint64_t>(v));
    }
}

void append(std::string& s, unsigned v) { s += drv_text::format(static_cast<std::uint64_t>(v)); }

}  // namespace drv_cmd_detail

// An empty list counts as all finite; any NaN or infinity makes the result false.
bool drv_all_finite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

drv_kvr_base_t::drv_kvr_base_t(remote_main_t* remote, const drv_model_data_t& data)
    : m_remote(remote), m_data(data), m_pacer(data.cmd_interval_ms)
{
}

drv_kvr_base_t::~drv_kvr_base_t() = default;

std::int32_t drv_kvr_base_t::get_cmd_interval() const { return m_data.cmd_interval_ms; }
bool drv_kvr_base_t::has_out_mode() const { return true; }
bool drv_kvr_base_t::is_power_supply() const { return true; }
bool drv_kvr_base_t::has_device_list() const { return m_data.device_list; }
bool drv_kvr_base_t::has_list_slope() const { return false; }
bool drv_kvr_base_t::has_list_cycles() const { return true; }
bool drv_kvr_base_t::has_upgrade() const { return true; }
bool drv_kvr_base_t::has_upgrade_cfg() const { return true; }
bool drv_kvr_base_t::has_sense(plib_ch_t) const { return true; }
bool drv_kvr_base_t::has_priority(plib_ch_t) const { return false; }
bool drv_kvr_base_t::has_output_enable(plib_ch_t) const { return false; }
bool drv_kvr_base_t::has_list_enable(plib_ch_t) const { return false; }
bool drv_kvr_base_t::has_list_coupling(plib_ch_t) const { return false; }
std::int32_t drv_kvr_base_t::get_upgrade_ads_version() const { return 1; }
std::int32_t drv_kvr_base_t::get_upgrade_cfg_version() const { return 1; }

// Takes the first channel_count entries of the fixed array, so channel_count must not exceed its
// size; a count of 0 gives an empty vector.
std::vector<plib_ch_t> drv_kvr_base_t::get_channels() const
{
    return std::vector<plib_ch_t>(m_data.channels.begin(),
                                  m_data.channels.begin() + m_data.channel_count);
}

// The locals start at 0.0 and are copied whatever measure returns, so a failed reading still
// yields these values with a fresh timestamp.
std::uint32_t drv_kvr_base_t::get_latest_data(plib_ch_t ch, plib_latest_data_t& data)
{
    double volts = 0.0, amperes = 0.0, watts = 0.0;
    std::uint32_t st = measure(ch, volts, amperes, watts);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    data.current = amperes;
    data.voltage = volts;
    data.power = watts;
    // This gives milliseconds since the epoch truncated to 32 bits, so the value wraps about every
    // 49.7 days.
    data.time_ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ns / 1000000));
    return st;
}

// State 0 starts the list, or resumes it when the device already reports it running; 1 pauses, 2
// stops, and anything else returns 1. In case 0, a failed state query returns 1 before any command
// is sent.
std::uint32_t drv_kvr_base_t::set_list_run_state(plib_ch_t ch, std::int32_t state)
{
    switch (state) {
    case 0: {
        plib_switch_t running = PLIB_SWITCH_OFF;
        if (get_list_state(ch, running) != 0)
            return 1;
        if (running == PLIB_SWITCH_ON)
            return _resume_list(ch);
        return set_list_state(ch, PLIB_SWITCH_ON);
    }
    case 1:
        return _pause_list(ch);
    case 2:
        return set_list_state(ch, PLIB_SWITCH_OFF);
    default:
        return 1;
    }
}

// These fixed limits apply to every model that does not override them. The 1 to 50 step range
// matches the step numbers _extended_step_sendable accepts.
std::uint32_t drv_kvr_base_t::get_steps_range(plib_ch_t, drv_range_t& range) const
{
    range = {1.0, 50.0};
    return 0;
}

std::uint32_t drv_kvr_base_t::get_cycles_range(plib_ch_t, drv_range_t& range) const
{
    range = {1.0, 9999.0};
    return 0;
}

std::uint32_t drv_kvr_base_t::get_time_range(plib_ch_t, drv_range_t& range) const
{
    range = {0.0, 3600.0};
    return 0;
}

std::uint32_t drv_kvr_base_t::get_delay_range(plib_ch_t, drv_range_t& range) const
{
    range = {0.0, 1000.0};
    return 0;
}

void drv_kvr_base_t::_check_channel(plib_ch_t ch) const
{
    if (m_data.check_channel)
        m_data.check_channel(ch);
}

namespace {

// A model without a channel check gets the wide range for every channel, with no table access.
// Otherwise the check runs first, because the channel's numeric value indexes the table directly.
drv_range_t pick(const drv_model_data_t& data, const drv_ch_ranges_t& table, plib_ch_t ch)
{
    if (!data.check_channel)
        return drv_range_wide;
    data.check_channel(ch);
    return table[static_cast<std::size_t>(ch)];
}

}  // namespace

std::uint32_t drv_kvr_base_t::get_voltage_range(plib_ch_t ch, drv_range_t& range) const
{
    range = pick(m_data, m_data.voltage, ch);
    return 0;
}

std::uint32_t drv_kvr_base_t::get_current_range(plib_ch_t ch, drv_range_t& range) const
{
    range = pick(m_data, m_data.current, ch);
    return 0;
}

std::uint32_t drv_kvr_base_t::get_voltage_slope_range(plib_ch_t ch, drv_range_t& range) const
{
    range = pick(m_data, m_data.voltage_slope, ch);
    return 0;
}

std::uint32_t drv_kvr_base_t::get_current_slope_range(plib_ch_t ch, drv_range_t& range) const
{
    range = pick(m_data, m_data.current_slope, ch);
    return 0;
}

// The session is read again once the transfer's turn has come: a
// disconnect may have closed it while the transfer waited behind others.
std::uint32_t drv_kvr_base_t::_write(const std::string& cmd)
{
    // The early test avoids queueing behind the pacer when there is no session to send on.
    if (!m_remote || m_session.load() == 0)
        return 1;
    return m_pacer.run([&]() -> std::uint32_t {
        const std::uint32_t session = m_session.load();
        return session == 0 ? 1 : static_cast<std::uint32_t>(m_remote->write(session, cmd));
    });
}

std::uint32_t drv_kvr_base_t::_read(std::string& reply)
{
    if (!m_remote || m_session.load() == 0)
        return 1;
    return m_pacer.run(
        [&]() -> std::uint32_t {
            const std::uint32_t session = m_session.load();
            return session == 0 ? 1 : static_cast<std::uint32_t>(m_remote->read(session, reply));
        },
        false);
}

// No reply of ours fills a whole read. When one does, the rest of it is
// read and dropped here, so that it cannot pass for the next query's reply.
std::uint32_t drv_kvr_base_t::_query(const std::string& cmd, std::string& reply, int delay_ms)
{
    if (!m_remote || m_session.load() == 0)
        return 1;
    return m_pacer.run([&]() -> std::uint32_t {
        const std::uint32_t session = m_session.load();
        if (session == 0)
            return 1;
        int st = m_remote->query(session, cmd, reply, delay_ms);
        // A full-buffer read means the reply was cut off. Up to 64 more reads drain it, stopping
        // at the first other status. The query then fails with 1 whatever the drain achieved, so a
        // truncated reply is never parsed.
        if (st == VI_SUCCESS_MAX_CNT) {
            constexpr int k_max_drain_reads = 64;
            std::string rest;
            for (int n = 0; n < k_max_drain_reads && st == VI_SUCCESS_MAX_CNT; ++n)
                st = m_remote->read(session, rest);
            return 1;
        }
        return static_cast<std::uint32_t>(st);
    });
}

// Status 1 covers both a failed transfer and a reply drv_text cannot parse, so callers cannot tell
// the two apart.
std::uint32_t drv_kvr_base_t::_query_double(const std::string& cmd, double& out, int delay_ms)
{
    std::string reply;
    if (_query(cmd, reply, delay_ms) != 0)
        return 1;
    return drv_text::parse_double(reply, out) ? 0 : 1;
}

std::uint32_t drv_kvr_base_t::_query_int(const std::string& cmd, int& out)
{
    std::string reply;
    if (_query(cmd, reply) != 0)
        return 1;
    return drv_text::parse_int(reply, out) ? 0 : 1;
}

std::uint32_t drv_kvr_base_t::_query_hex(const std::string& cmd, int& out)
{
    std::string reply;
    if (_query(cmd, reply) != 0)
        return 1;
    return drv_text::parse_hex(reply, out) ? 0 : 1;
}

std::uint32_t drv_kvr_base_t::_query_trunc(const std::string& cmd, int& out)
{
    std::string reply;
    if (_query(cmd, reply) != 0)
        return 1;
    return drv_text::parse_trunc(reply, out) ? 0 : 1;
}

std::uint32_t drv_kvr_base_t::_query_text(const std::string& cmd, std::string& out)
{
    std::string reply;
    if (_query(cmd, reply) != 0)
        return 1;
    return drv_text::parse_text(reply, out) ? 0 : 1;
}

// Voltage is queried before current, and the outputs are written only after both succeed, so a
// failure leaves them as they were. Power is computed locally: 12.0 V and 0.5 A give 6.0 W.
std::uint32_t drv_kvr_base_t::_measure(const std::string& vcmd, const std::string& icmd,
                                       double& volts, double& amperes, double& watts,
                                       int delay_ms)
{
    double v = 0.0, i = 0.0;
    if (_query_double(vcmd, v, delay_ms) != 0)
        return 1;
    if (_query_double(icmd, i, delay_ms) != 0)
        return 1;
    volts = v;
    amperes = i;
    watts = v * i;
    return 0;
}

// Stops at the first channel that fails, leaving earlier channels already switched. The pause
// follows every successful channel, the last one included.
std::uint32_t drv_kvr_base_t::_set_all_output_each(plib_switch_t sw, int pause_ms)
{
    for (plib_ch_t ch : get_channels()) {
        if (set_output(ch, sw) != 0)
            return 1;
        if (pause_ms > 0)
            _sleep_ms(pause_ms);
    }
    return 0;
}

// Resets the step slots above the used count, from 5 downward, by sending default steps. For
// example, steps 2 sends 5, 4 and 3, steps 0 sends all five, and 5 or more sends nothing and
// returns 0. The first failure is returned at once.
std::uint32_t drv_kvr_base_t::_clear_timer_groups(plib_ch_t ch, std::uint16_t steps)
{
    if (steps > 4)
        return 0;
    std::uint32_t st = 0;
    for (int g = 5; g > static_cast<int>(steps); --g) {
        cfg_list_step_t step;
        step.step = g;
        st = set_list_step(ch, step);
        if (st != 0)
            return st;
    }
    return st;
}

void drv_kvr_base_t::_sleep_ms(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Accepts exactly the eleven listed mode values, so an integer can be checked before it is treated
// as a mode.
bool drv_is_out_mode(int value)
{
    switch (value) {
    case PLIB_OUT_MODE_INDEPENDENT:
    case PLIB_OUT_MODE_SERIES:
    case PLIB_OUT_MODE_PARALLEL:
    case PLIB_OUT_MODE_M_INDEPEN:
    case PLIB_OUT_MODE_SLAVE:
    case PLIB_OUT_MODE_MASTER:
    case PLIB_OUT_MODE_S_SERIES:
    case PLIB_OUT_MODE_S_PAREL:
    case PLIB_OUT_MODE_M_SERIES:
    case PLIB_OUT_MODE_M_PAREL_1:
    case PLIB_OUT_MODE_M_PAREL_2:
        return true;
    default:
        return false;
    }
}

// Slope values are checked only in slope mode; in fast mode rise_slope and fall_slope may hold
// anything.
bool drv_kvr_base_t::_extended_step_sendable(const cfg_list_step_t& step)
{
    if (step.step < 1 || step.step > 50)
        return false;
    if (step.mode != PLIB_RESPONSE_MODE_FAST && step.mode != PLIB_RESPONSE_MODE_SLOPE)
        return false;
    if (!drv_all_finite({step.voltage, step.current, step.time, step.delay}))
        return false;
    if (step.mode == PLIB_RESPONSE_MODE_SLOPE && !drv_all_finite({step.rise_slope, step.fall_slope}))
        return false;
    return true;
}
