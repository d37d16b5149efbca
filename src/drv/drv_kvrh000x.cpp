/*
 * Implements drv_kvr_base_t for a single-output series. Commands ignore the channel argument, and
 * the three that need one (output, timer state and timer step) always name CH1. Setters refuse
 * non-finite numbers before anything goes out, then build one command with drv_cmd and send it
 * through _write. Output, sense and timer state have no queries of their own: each getter sends
 * the status query and tests one bit of the hexadecimal reply through _status_bit. The list is the
 * instrument's five-step timer, which is paused and resumed by switching the output.
 */
#include "drv/drv_kvrh000x.h"

namespace {
// Bits of the status word tested by _status_bit. For example, a reply of 0x30 reads as output on
// and four-wire sense, with the timer off because 0x40 is clear.
constexpr int k_bit_output = 0x10;
constexpr int k_bit_sense_4w = 0x20;
constexpr int k_bit_timer = 0x40;
const char* const k_status = "SYSTEM:STATUS?\n";
}  // namespace

drv_kvrh000x_t::drv_kvrh000x_t(remote_main_t* remote, const drv_model_data_t& data)
    : drv_kvr_base_t(remote, data)
{
}

bool drv_kvrh000x_t::has_out_mode() const { return false; }
bool drv_kvrh000x_t::has_list_cycles() const { return false; }

// Each call sends its own status query, so reading output, sense and timer state costs three
// transfers. When the query or its hexadecimal parse fails, the method returns 1 and leaves sw
// untouched.
std::uint32_t drv_kvrh000x_t::_status_bit(int mask, plib_switch_t& sw)
{
    int status = 0;
    if (_query_hex(k_status, status) != 0)
        return 1;
    sw = (status & mask) != 0 ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    return 0;
}

std::uint32_t drv_kvrh000x_t::set_all_output(plib_switch_t sw) { return _set_all_output_each(sw); }

// The instrument has one output; its command always names CH1.
std::uint32_t drv_kvrh000x_t::set_output(plib_ch_t, plib_switch_t sw)
{
    return _write(drv_cmd("OUTPUT CH1,", plib_switch_to_text(sw)));
}

std::uint32_t drv_kvrh000x_t::get_output(plib_ch_t, plib_switch_t& sw)
{
    return _status_bit(k_bit_output, sw);
}

std::uint32_t drv_kvrh000x_t::set_voltage(plib_ch_t, double volts)
{
    if (!drv_all_finite({volts}))
        return 1;
    return _write(drv_cmd("VOLTAGE ", volts));
}

std::uint32_t drv_kvrh000x_t::set_current(plib_ch_t, double amperes)
{
    if (!drv_all_finite({amperes}))
        return 1;
    return _write(drv_cmd("CURRENT ", amperes));
}

std::uint32_t drv_kvrh000x_t::get_voltage(plib_ch_t, double& volts)
{
    return _query_double("VOLTAGE?\n", volts);
}

std::uint32_t drv_kvrh000x_t::get_current(plib_ch_t, double& amperes)
{
    return _query_double("CURRENT?\n", amperes);
}

std::uint32_t drv_kvrh000x_t::measure(plib_ch_t, double& volts, double& amperes, double& watts)
{
    return _measure("MEASURE:VOLTAGE?\n", "MEASURE:CURRENT?\n", volts, amperes, watts);
}

// No output mode can be set; get_out_mode reports independent without a transfer.
std::uint32_t drv_kvrh000x_t::set_out_mode(plib_out_mode_t) { return 1; }

std::uint32_t drv_kvrh000x_t::get_out_mode(plib_out_mode_t& mode)
{
    mode = PLIB_OUT_MODE_INDEPENDENT;
    return 0;
}

std::uint32_t drv_kvrh000x_t::set_sense(plib_ch_t, plib_sense_t sense)
{
    std::string text = plib_sense_to_text(sense);
    if (text.empty())
        return 1;
    return _write(drv_cmd("MODE:SET ", text));
}

std::uint32_t drv_kvrh000x_t::get_sense(plib_ch_t, plib_sense_t& sense)
{
    plib_switch_t four_wire = PLIB_SWITCH_OFF;
    if (_status_bit(k_bit_sense_4w, four_wire) != 0)
        return 1;
    sense = four_wire == PLIB_SWITCH_ON ? PLIB_SENSE_4W : PLIB_SENSE_2W;
    return 0;
}

std::uint32_t drv_kvrh000x_t::set_priority(plib_ch_t, plib_priority_t) { return 1; }
std::uint32_t drv_kvrh000x_t::get_priority(plib_ch_t, plib_priority_t&) { return 1; }
std::uint32_t drv_kvrh000x_t::set_output_enable(plib_ch_t, plib_switch_t) { return 1; }
std::uint32_t drv_kvrh000x_t::set_list_enable(plib_ch_t, plib_switch_t) { return 1; }
std::uint32_t drv_kvrh000x_t::set_list_coupling(plib_ch_t, plib_switch_t) { return 1; }
std::uint32_t drv_kvrh000x_t::set_list_cycles(plib_ch_t, std::uint16_t) { return 1; }

std::uint32_t drv_kvrh000x_t::set_list_state(plib_ch_t, plib_switch_t sw)
{
    return _write(drv_cmd("TIMER CH1,", plib_switch_to_text(sw)));
}

std::uint32_t drv_kvrh000x_t::get_list_state(plib_ch_t, plib_switch_t& sw)
{
    return _status_bit(k_bit_timer, sw);
}

// Clears the timer groups above steps; the steps that are kept are then written one by one through
// set_list_step.
std::uint32_t drv_kvrh000x_t::set_list_steps(plib_ch_t ch, std::uint16_t steps)
{
    return _clear_timer_groups(ch, steps);
}

std::uint32_t drv_kvrh000x_t::set_list_step(plib_ch_t, const cfg_list_step_t& step)
{
    // Step numbers outside 1 to 5 are refused before any command goes out, matching the five timer
    // groups.
    if (step.step < 1 || step.step > 5)
        return 1;
    if (!drv_all_finite({step.voltage, step.current, step.time}))
        return 1;
    return _write(drv_cmd("TIMER:SET CH1,", step.step, ",", step.voltage, ",", step.current, ",",
                          step.time));
}

// A paused timer is one whose output was switched off.
std::uint32_t drv_kvrh000x_t::_resume_list(plib_ch_t ch) { return set_output(ch, PLIB_SWITCH_ON); }
std::uint32_t drv_kvrh000x_t::_pause_list(plib_ch_t ch) { return set_output(ch, PLIB_SWITCH_OFF); }
