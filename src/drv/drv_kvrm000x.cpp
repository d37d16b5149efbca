/*
 * Implements drv_kvr_base_t for a multi-channel series that names the channel in each SOURCE,
 * MEASURE and LIST command. All outputs can be switched together with one command. Readings come
 * back as integers that are checked against the library's enumerations before they are stored. The
 * list is held in the instrument: set_list_steps clears it, set_list_step then writes steps 1 to
 * 50, and set_list_cycles picks continuous or counted runs. Pausing uses the instrument's wait
 * state rather than the output.
 */
#include "drv/drv_kvrm000x.h"

drv_kvrm000x_t::drv_kvrm000x_t(remote_main_t* remote, const drv_model_data_t& data)
    : drv_kvr_base_t(remote, data)
{
}

bool drv_kvrm000x_t::has_upgrade() const { return false; }
// Only CH_2 and CH_3 accept the sense commands.
bool drv_kvrm000x_t::has_sense(plib_ch_t ch) const { return ch == PLIB_CH_2 || ch == PLIB_CH_3; }
bool drv_kvrm000x_t::has_list_coupling(plib_ch_t) const { return true; }

std::uint32_t drv_kvrm000x_t::set_all_output(plib_switch_t sw)
{
    return _write(drv_cmd("SOURCE:OUTPUT:ALL ", plib_switch_to_text(sw)));
}

std::uint32_t drv_kvrm000x_t::set_output(plib_ch_t ch, plib_switch_t sw)
{
    return _write(drv_cmd("SOURCE:OUTPUT ", plib_ch_to_text(ch), ",", plib_switch_to_text(sw)));
}

std::uint32_t drv_kvrm000x_t::get_output(plib_ch_t ch, plib_switch_t& sw)
{
    int state = 0;
    if (_query_int(drv_cmd("SOURCE:OUTPUT? ", plib_ch_to_text(ch)), state) != 0)
        return 1;
    // Any non-zero reply counts as on.
    sw = state != 0 ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    return 0;
}

std::uint32_t drv_kvrm000x_t::set_voltage(plib_ch_t ch, double volts)
{
    if (!drv_all_finite({volts}))
        return 1;
    return _write(drv_cmd("SOURCE:VOLTAGE ", plib_ch_to_text(ch), ",", volts));
}

std::uint32_t drv_kvrm000x_t::set_current(plib_ch_t ch, double amperes)
{
    if (!drv_all_finite({amperes}))
        return 1;
    return _write(drv_cmd("SOURCE:CURRENT ", plib_ch_to_text(ch), ",", amperes));
}

std::uint32_t drv_kvrm000x_t::get_voltage(plib_ch_t ch, double& volts)
{
    return _query_double(drv_cmd("SOURCE:VOLTAGE? ", plib_ch_to_text(ch)), volts);
}

std::uint32_t drv_kvrm000x_t::get_current(plib_ch_t ch, double& amperes)
{
    return _query_double(drv_cmd("SOURCE:CURRENT? ", plib_ch_to_text(ch)), amperes);
}

std::uint32_t drv_kvrm000x_t::measure(plib_ch_t ch, double& volts, double& amperes, double& watts)
{
    std::string c = plib_ch_to_text(ch);
    return _measure(drv_cmd("MEASURE:VOLTAGE? ", c), drv_cmd("MEASURE:CURRENT? ", c), volts, amperes,
                    watts);
}

std::uint32_t drv_kvrm000x_t::set_out_mode(plib_out_mode_t mode)
{
    // The mode goes out as text, but get_out_mode reads it back as a number.
    return _write(drv_cmd("OUTPUT:TRACK ", plib_out_mode_to_text(mode)));
}

std::uint32_t drv_kvrm000x_t::get_out_mode(plib_out_mode_t& mode)
{
    int value = 0;
    // A number outside plib_out_mode_t fails with 1 and leaves mode untouched, so the cast below
    // only sees valid values.
    if (_query_int("OUTPUT:TRACK?\n", value) != 0 || !drv_is_out_mode(value))
        return 1;
    mode = static_cast<plib_out_mode_t>(value);
    return 0;
}

std::uint32_t drv_kvrm000x_t::set_sense(plib_ch_t ch, plib_sense_t sense)
{
    std::string text = plib_sense_to_text(sense);
    if (text.empty())
        return 1;
    return _write(drv_cmd("SOURCE:MODE ", plib_ch_to_text(ch), ",", text));
}

std::uint32_t drv_kvrm000x_t::get_sense(plib_ch_t ch, plib_sense_t& sense)
{
    int value = 0;
    if (_query_trunc(drv_cmd("SOURCE:MODE? ", plib_ch_to_text(ch)), value) != 0)
        return 1;
    // Only the numeric values of PLIB_SENSE_2W and PLIB_SENSE_4W are accepted; anything else
    // returns 1 with sense untouched.
    if (value != PLIB_SENSE_2W && value != PLIB_SENSE_4W)
        return 1;
    sense = static_cast<plib_sense_t>(value);
    return 0;
}

std::uint32_t drv_kvrm000x_t::set_priority(plib_ch_t, plib_priority_t) { return 1; }
std::uint32_t drv_kvrm000x_t::get_priority(plib_ch_t, plib_priority_t&) { return 1; }
std::uint32_t drv_kvrm000x_t::set_output_enable(plib_ch_t, plib_switch_t) { return 1; }
std::uint32_t drv_kvrm000x_t::set_list_enable(plib_ch_t, plib_switch_t) { return 1; }

std::uint32_t drv_kvrm000x_t::set_list_coupling(plib_ch_t ch, plib_switch_t sw)
{
    // Coupling is sent for any channel, as has_list_coupling reports true for every one.
    return _write(drv_cmd("LIST:COUP ", plib_ch_to_text(ch), ",", plib_switch_to_text(sw)));
}

std::uint32_t drv_kvrm000x_t::set_list_state(plib_ch_t ch, plib_switch_t sw)
{
    return _write(drv_cmd("LIST:RUN ", plib_ch_to_text(ch), ",", plib_switch_to_text(sw)));
}

// Non-zero also while the list is paused.
std::uint32_t drv_kvrm000x_t::get_list_state(plib_ch_t ch, plib_switch_t& sw)
{
    int value = 0;
    if (_query_trunc(drv_cmd("LIST:RUN? ", plib_ch_to_text(ch)), value) != 0)
        return 1;
    sw = value != 0 ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    return 0;
}

// A failed "continuous off" is not fatal: the cycle count that follows
// decides the result.
std::uint32_t drv_kvrm000x_t::set_list_cycles(plib_ch_t ch, std::uint16_t cycles)
{
    std::string c = plib_ch_to_text(ch);
    // Zero cycles means a continuous run, so only the continuous command is sent. For 3 cycles,
    // continuous is first switched off and then the cycles command with 3 is sent; the status of
    // that last write is returned.
    if (cycles == 0)
        return _write(drv_cmd("LIST:CONTINUOUS ", c, ",ON"));
    _write(drv_cmd("LIST:CONTINUOUS ", c, ",OFF"));
    return _write(drv_cmd("LIST:CYCLES ", c, ",", static_cast<int>(cycles)));
}

// The count is ignored. The channel's whole list is cleared, and the steps are sent afterwards one
// at a time.
std::uint32_t drv_kvrm000x_t::set_list_steps(plib_ch_t ch, std::uint16_t)
{
    return _write(drv_cmd("LIST:CLEAR ", plib_ch_to_text(ch)));
}

std::uint32_t drv_kvrm000x_t::set_list_step(plib_ch_t ch, const cfg_list_step_t& step)
{
    // Steps outside 1 to 50 are refused before anything is written.
    if (step.step < 1 || step.step > 50)
        return 1;
    if (!drv_all_finite({step.voltage, step.current, step.time}))
        return 1;
    return _write(drv_cmd("LIST:SET ", plib_ch_to_text(ch), ",", step.step, ",", step.voltage, ",",
                          step.current, ",", step.time));
}

// Resuming clears the list's wait state and leaves the output as it is.
std::uint32_t drv_kvrm000x_t::_resume_list(plib_ch_t ch)
{
    return _write(drv_cmd("LIST:WAIT ", plib_ch_to_text(ch), ",OFF"));
}

std::uint32_t drv_kvrm000x_t::_pause_list(plib_ch_t ch)
{
    return _write(drv_cmd("LIST:WAIT ", plib_ch_to_text(ch), ",ON"));
}
