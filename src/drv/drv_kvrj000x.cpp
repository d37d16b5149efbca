/*
 * Implements drv_kvr_base_t for a three-channel series that names the channel in each command.
 * Output, output mode and timer state are all read from one hexadecimal status word, and the
 * channel's bit is found by shifting. Every timer operation first asks _has_timer() and returns 1
 * without sending anything when it is false; this includes the run-state control inherited from
 * the base. All outputs are switched channel by channel with a pause after each. The command
 * interval also serves as the wait inside each measurement query.
 */
#include "drv/drv_kvrj000x.h"

#include "drv/drv_assert.h"

namespace {
const char* const k_status = "SYSTEM:STATUS?\n";
// Wait after each successful single-output command in set_all_output.
constexpr int k_all_output_pause_ms = 30;

// Masks are shifted from the channel's numeric value. A value of 0 gives output mask 0x10 and
// timer mask 0x40. A value of 1 gives 0x20 and 0x80.
int output_mask(plib_ch_t ch) { return (static_cast<int>(ch) + 1) << 4; }
int timer_mask(plib_ch_t ch) { return (static_cast<int>(ch) + 1) << 6; }
}  // namespace

// Has the shape of the check_channel slot of drv_model_data_t. It rejects through DRV_ASSERT any
// channel other than CH_1, CH_2 or CH_3.
void drv_kvrj000x_t::check_range_channel(plib_ch_t ch)
{
    DRV_ASSERT(ch == PLIB_CH_1 || ch == PLIB_CH_2 || ch == PLIB_CH_3);
}

drv_kvrj000x_t::drv_kvrj000x_t(remote_main_t* remote, const drv_model_data_t& data)
    : drv_kvr_base_t(remote, data)
{
}

bool drv_kvrj000x_t::has_sense(plib_ch_t) const { return false; }
bool drv_kvrj000x_t::has_list_cycles() const { return false; }

// Shared by the three status getters. Each call is a fresh query, and a failed one leaves status
// as the caller set it.
std::uint32_t drv_kvrj000x_t::_status(int& status) { return _query_hex(k_status, status); }

std::uint32_t drv_kvrj000x_t::set_all_output(plib_switch_t sw)
{
    return _set_all_output_each(sw, k_all_output_pause_ms);
}

std::uint32_t drv_kvrj000x_t::set_output(plib_ch_t ch, plib_switch_t sw)
{
    return _write(drv_cmd("OUTPUT ", plib_ch_to_text(ch), ",", plib_switch_to_text(sw)));
}

std::uint32_t drv_kvrj000x_t::get_output(plib_ch_t ch, plib_switch_t& sw)
{
    int status = 0;
    if (_status(status) != 0)
        return 1;
    sw = (status & output_mask(ch)) != 0 ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    return 0;
}

std::uint32_t drv_kvrj000x_t::set_voltage(plib_ch_t ch, double volts)
{
    if (!drv_all_finite({volts}))
        return 1;
    return _write(drv_cmd(plib_ch_to_text(ch), ":VOLTAGE ", volts));
}

std::uint32_t drv_kvrj000x_t::set_current(plib_ch_t ch, double amperes)
{
    if (!drv_all_finite({amperes}))
        return 1;
    return _write(drv_cmd(plib_ch_to_text(ch), ":CURRENT ", amperes));
}

std::uint32_t drv_kvrj000x_t::get_voltage(plib_ch_t ch, double& volts)
{
    return _query_double(drv_cmd(plib_ch_to_text(ch), ":VOLTAGE?"), volts);
}

std::uint32_t drv_kvrj000x_t::get_current(plib_ch_t ch, double& amperes)
{
    return _query_double(drv_cmd(plib_ch_to_text(ch), ":CURRENT?"), amperes);
}

// The command interval doubles as the wait between a query's write and read.
std::uint32_t drv_kvrj000x_t::measure(plib_ch_t ch, double& volts, double& amperes, double& watts)
{
    std::string c = plib_ch_to_text(ch);
    return _measure(drv_cmd("MEASURE:VOLTAGE? ", c), drv_cmd("MEASURE:CURRENT? ", c), volts, amperes,
                    watts, get_cmd_interval());
}

std::uint32_t drv_kvrj000x_t::set_out_mode(plib_out_mode_t mode)
{
    // The mode goes out as its numeric enum value, not as text.
    return _write(drv_cmd("OUTPUT:TRACK ", static_cast<int>(mode)));
}

std::uint32_t drv_kvrj000x_t::get_out_mode(plib_out_mode_t& mode)
{
    int status = 0;
    if (_status(status) != 0)
        return 1;
    // Bits 2 and 3 select the mode. For example, status 0x08 gives 2 (parallel) and 0x0C gives 3
    // (series); 0 and 1 both read as independent.
    switch ((status >> 2) & 3) {
    case 2:
        mode = PLIB_OUT_MODE_PARALLEL;
        break;
    case 3:
        mode = PLIB_OUT_MODE_SERIES;
        break;
    default:
        mode = PLIB_OUT_MODE_INDEPENDENT;
        break;
    }
    return 0;
}

std::uint32_t drv_kvrj000x_t::set_sense(plib_ch_t, plib_sense_t) { return 1; }

std::uint32_t drv_kvrj000x_t::get_sense(plib_ch_t, plib_sense_t& sense)
{
    // No sense command exists, so two-wire is reported without a transfer.
    sense = PLIB_SENSE_2W;
    return 0;
}

std::uint32_t drv_kvrj000x_t::set_priority(plib_ch_t, plib_priority_t) { return 1; }
std::uint32_t drv_kvrj000x_t::get_priority(plib_ch_t, plib_priority_t&) { return 1; }
std::uint32_t drv_kvrj000x_t::set_output_enable(plib_ch_t, plib_switch_t) { return 1; }
std::uint32_t drv_kvrj000x_t::set_list_enable(plib_ch_t, plib_switch_t) { return 1; }
std::uint32_t drv_kvrj000x_t::set_list_coupling(plib_ch_t, plib_switch_t) { return 1; }
std::uint32_t drv_kvrj000x_t::set_list_cycles(plib_ch_t, std::uint16_t) { return 1; }

std::uint32_t drv_kvrj000x_t::set_list_state(plib_ch_t ch, plib_switch_t sw)
{
    if (!_has_timer())
        return 1;
    return _write(drv_cmd("TIMER ", plib_ch_to_text(ch), ",", plib_switch_to_text(sw)));
}

std::uint32_t drv_kvrj000x_t::get_list_state(plib_ch_t ch, plib_switch_t& sw)
{
    if (!_has_timer())
        return 1;
    int status = 0;
    if (_status(status) != 0)
        return 1;
    sw = (status & timer_mask(ch)) != 0 ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    return 0;
}

std::uint32_t drv_kvrj000x_t::set_list_steps(plib_ch_t ch, std::uint16_t steps)
{
    if (!_has_timer())
        return 1;
    return _clear_timer_groups(ch, steps);
}

std::uint32_t drv_kvrj000x_t::set_list_step(plib_ch_t ch, const cfg_list_step_t& step)
{
    if (!_has_timer())
        return 1;
    if (step.step < 1 || step.step > 5)
        return 1;
    if (!drv_all_finite({step.voltage, step.current, step.time}))
        return 1;
    return _write(drv_cmd("TIMER:SET ", plib_ch_to_text(ch), ",", step.step, ",", step.voltage, ",",
                          step.current, ",", step.time));
}

// The timer is checked first, so a model without one gets 1 before the base handles the run, pause
// or stop request.
std::uint32_t drv_kvrj000x_t::set_list_run_state(plib_ch_t ch, std::int32_t state)
{
    if (!_has_timer())
        return 1;
    return drv_kvr_base_t::set_list_run_state(ch, state);
}

// Pausing and resuming the timer switch the channel's output off and on.
std::uint32_t drv_kvrj000x_t::_resume_list(plib_ch_t ch) { return set_output(ch, PLIB_SWITCH_ON); }
std::uint32_t drv_kvrj000x_t::_pause_list(plib_ch_t ch) { return set_output(ch, PLIB_SWITCH_OFF); }
