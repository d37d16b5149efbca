/*
 * Implements drv_kvr_base_t for a single-output series whose SOURCE commands carry no channel,
 * except set_priority. Setters check their numbers, build one command with drv_cmd and send it
 * through _write. Getters use the typed query helpers and leave their output untouched on failure.
 * The list is stored in the instrument: set_list_steps sends the step count, and set_list_step
 * writes each step as five commands, plus two slope commands outside fast mode. Pausing uses the
 * list wait state, while turning the list on or off also switches the output the same way.
 */
#include "drv/drv_kvrr000x.h"

drv_kvrr000x_t::drv_kvrr000x_t(remote_main_t* remote, const drv_model_data_t& data)
    : drv_kvr_base_t(remote, data)
{
}

bool drv_kvrr000x_t::has_list_slope() const { return true; }
bool drv_kvrr000x_t::has_upgrade() const { return false; }
bool drv_kvrr000x_t::has_sense(plib_ch_t) const { return false; }
bool drv_kvrr000x_t::has_priority(plib_ch_t) const { return true; }

// set_output ignores the channel, so each channel of the model sends the same output command.
std::uint32_t drv_kvrr000x_t::set_all_output(plib_switch_t sw) { return _set_all_output_each(sw); }

std::uint32_t drv_kvrr000x_t::set_output(plib_ch_t, plib_switch_t sw)
{
    return _write(drv_cmd("SOURCE:OUTPUT ", plib_switch_to_text(sw)));
}

std::uint32_t drv_kvrr000x_t::get_output(plib_ch_t, plib_switch_t& sw)
{
    int state = 0;
    if (_query_int("SOURCE:OUTPUT?\n", state) != 0)
        return 1;
    // Any non-zero reply counts as on.
    sw = state != 0 ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    return 0;
}

std::uint32_t drv_kvrr000x_t::set_voltage(plib_ch_t, double volts)
{
    if (!drv_all_finite({volts}))
        return 1;
    return _write(drv_cmd("SOURCE:VOLTAGE ", volts));
}

std::uint32_t drv_kvrr000x_t::set_current(plib_ch_t, double amperes)
{
    if (!drv_all_finite({amperes}))
        return 1;
    return _write(drv_cmd("SOURCE:CURRENT ", amperes));
}

std::uint32_t drv_kvrr000x_t::get_voltage(plib_ch_t, double& volts)
{
    return _query_double("SOURCE:VOLTAGE?\n", volts);
}

std::uint32_t drv_kvrr000x_t::get_current(plib_ch_t, double& amperes)
{
    return _query_double("SOURCE:CURRENT?\n", amperes);
}

std::uint32_t drv_kvrr000x_t::measure(plib_ch_t, double& volts, double& amperes, double& watts)
{
    return _measure("MEASURE:VOLTAGE?\n", "MEASURE:CURRENT?\n", volts, amperes, watts);
}

std::uint32_t drv_kvrr000x_t::set_out_mode(plib_out_mode_t mode)
{
    // The device role is sent as text and read back as text through plib_text_to_out_mode.
    return _write(drv_cmd("SYSTEM:DEVICE:ROLE ", plib_out_mode_to_text(mode)));
}

std::uint32_t drv_kvrr000x_t::get_out_mode(plib_out_mode_t& mode)
{
    std::string text;
    if (_query_text("SYSTEM:DEVICE:ROLE?\n", text) != 0)
        return 1;
    mode = plib_text_to_out_mode(text);
    return 0;
}

std::uint32_t drv_kvrr000x_t::set_sense(plib_ch_t, plib_sense_t) { return 1; }
std::uint32_t drv_kvrr000x_t::get_sense(plib_ch_t, plib_sense_t&) { return 1; }
std::uint32_t drv_kvrr000x_t::set_output_enable(plib_ch_t, plib_switch_t) { return 1; }
std::uint32_t drv_kvrr000x_t::set_list_enable(plib_ch_t, plib_switch_t) { return 1; }
std::uint32_t drv_kvrr000x_t::set_list_coupling(plib_ch_t, plib_switch_t) { return 1; }

// The only command of the series that names the channel.
std::uint32_t drv_kvrr000x_t::set_priority(plib_ch_t ch, plib_priority_t priority)
{
    std::string text = plib_priority_to_text(priority);
    if (text.empty())
        return 1;
    return _write(drv_cmd("SOURCE:PRIORITY ", plib_ch_to_text(ch), ",", text));
}

std::uint32_t drv_kvrr000x_t::get_priority(plib_ch_t, plib_priority_t& priority)
{
    std::string text;
    if (_query_text("SOURCE:PRIORITY?\n", text) != 0)
        return 1;
    // Any reply that _query_text accepts yields status 0, whatever the channel argument.
    priority = plib_text_to_priority(text);
    return 0;
}

std::uint32_t drv_kvrr000x_t::set_list_state(plib_ch_t ch, plib_switch_t sw)
{
    // The list state goes first; if the write fails, 1 is returned and the output is left alone.
    // Otherwise set_output follows with the same switch, so turning the list on also turns the
    // output on.
    if (_write(drv_cmd("SOURCE:LIST:STATE ", plib_switch_to_text(sw))) != 0)
        return 1;
    return set_output(ch, sw);
}

std::uint32_t drv_kvrr000x_t::get_list_state(plib_ch_t, plib_switch_t& sw)
{
    int value = 0;
    if (_query_trunc("SOURCE:LIST:STATE?\n", value) != 0)
        return 1;
    // Any non-zero reply counts as the list running.
    sw = value != 0 ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    return 0;
}

std::uint32_t drv_kvrr000x_t::set_list_cycles(plib_ch_t, std::uint16_t cycles)
{
    // Zero cycles means an endless run and is sent as INF.
    if (cycles == 0)
        return _write("SOURCE:LIST:CYCLES INF\n");
    return _write(drv_cmd("SOURCE:LIST:CYCLES ", static_cast<int>(cycles)));
}

std::uint32_t drv_kvrr000x_t::set_list_steps(plib_ch_t, std::uint16_t steps)
{
    return _write(drv_cmd("SOURCE:LIST:STEP ", static_cast<int>(steps)));
}

std::uint32_t drv_kvrr000x_t::set_list_step(plib_ch_t ch, const cfg_list_step_t& step)
{
    // The step is checked before any command is built, so a refused step sends nothing.
    if (!_extended_step_sendable(step))
        return 1;
    const int n = step.step;
    const std::string basic[] = {
        drv_cmd("SOURCE:LIST:VOLTAGE ", n, ",", step.voltage),
        drv_cmd("SOURCE:LIST:CURRENT ", n, ",", step.current),
        drv_cmd("SOURCE:LIST:WIDTH ", n, ",", step.time),
        drv_cmd("SOURCE:LIST:DELAY ", n, ",", step.delay),
        drv_cmd("SOURCE:LIST:SLOPE:MODE ", n, ",",
                plib_response_mode_to_text(static_cast<plib_response_mode_t>(step.mode))),
    };
    // Commands are written in order; the first failed write returns 1, and the commands already
    // sent stay applied.
    for (const std::string& cmd : basic)
        if (_write(cmd) != 0)
            return 1;
    if (step.mode == PLIB_RESPONSE_MODE_FAST)
        return 0;

    plib_priority_t priority = PLIB_PRIORITY_CC;
    // Under CV priority the slopes go to VOLTAGE; under any other priority they go to CURRENT. A
    // failed priority query returns 1 with the five basic commands already written.
    if (get_priority(ch, priority) != 0)
        return 1;
    const char* quantity = priority == PLIB_PRIORITY_CV ? "VOLTAGE" : "CURRENT";
    if (_write(drv_cmd("SOURCE:LIST:", quantity, ":RISE:SLOPE ", n, ",", step.rise_slope)) != 0)
        return 1;
    if (_write(drv_cmd("SOURCE:LIST:", quantity, ":FALL:SLOPE ", n, ",", step.fall_slope)) != 0)
        return 1;
    return 0;
}

std::uint32_t drv_kvrr000x_t::get_time_range(plib_ch_t, drv_range_t& range) const
{
    // Step width range of this series, in the unit of step.time.
    range = {0.0, 360000.0};
    return 0;
}

// Resuming only clears the wait state; the output and list state are not touched.
std::uint32_t drv_kvrr000x_t::_resume_list(plib_ch_t)
{
    return _write(drv_cmd("SOURCE:LIST:WAIT:STATE ", "OFF"));
}

std::uint32_t drv_kvrr000x_t::_pause_list(plib_ch_t)
{
    return _write(drv_cmd("SOURCE:LIST:WAIT:STATE ", "ON"));
}
