/*
 * Implements drv_kvr_base_t for a series in which list mode is one instrument-wide state, while
 * outputs, priority and list settings are per channel. Output and list state are coupled.
 * Switching an output on also leaves list mode, and the list is started by turning list mode on
 * and then the channel output. Each getter combines the list-state query with the channel-state
 * query. A list step goes out as five commands. Outside fast response mode, two slope commands
 * follow, and their quantity depends on the channel's priority, which is queried for the purpose.
 */
#include "drv/drv_kvrn000x.h"

drv_kvrn000x_t::drv_kvrn000x_t(remote_main_t* remote, const drv_model_data_t& data)
    : drv_kvr_base_t(remote, data)
{
}

bool drv_kvrn000x_t::has_list_slope() const { return true; }
bool drv_kvrn000x_t::has_upgrade() const { return false; }
bool drv_kvrn000x_t::has_sense(plib_ch_t) const { return false; }
bool drv_kvrn000x_t::has_priority(plib_ch_t) const { return true; }
// Output enable and list enable are offered only on models with more than one channel.
bool drv_kvrn000x_t::has_output_enable(plib_ch_t) const { return _data().channel_count > 1; }
bool drv_kvrn000x_t::has_list_enable(plib_ch_t) const { return _data().channel_count > 1; }

std::uint32_t drv_kvrn000x_t::set_all_output(plib_switch_t sw)
{
    return _write(drv_cmd("SOURCE:OUTPUT:ALL ", plib_switch_to_text(sw)));
}

// Switching an output on leaves list mode.
std::uint32_t drv_kvrn000x_t::set_output(plib_ch_t ch, plib_switch_t sw)
{
    if (_write(drv_cmd("OUTPUT:CHANNEL:STATE ", plib_ch_to_text(ch), ",", plib_switch_to_text(sw))) != 0)
        return 1;
    // Runs only after the state command succeeded. Switching an output off leaves list mode as it
    // is.
    if (sw == PLIB_SWITCH_ON)
        return _write(drv_cmd("LIST:STATE ", "OFF"));
    return 0;
}

// A channel that runs the list reports its output as off.
std::uint32_t drv_kvrn000x_t::get_output(plib_ch_t ch, plib_switch_t& sw)
{
    int channel_on = 0;
    if (_query_int(drv_cmd("OUTPUT:CHANNEL:STATE? ", plib_ch_to_text(ch)), channel_on) != 0)
        return 1;
    if (channel_on == 0) {
        sw = PLIB_SWITCH_OFF;
        return 0;
    }
    int list_state = 0;
    // Only a list state of exactly 1 turns an enabled channel into off; 0 or any other value reads
    // as on.
    if (_query_int(drv_cmd("LIST:STATE?"), list_state) != 0)
        return 1;
    sw = list_state != 1 ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    return 0;
}

std::uint32_t drv_kvrn000x_t::set_voltage(plib_ch_t ch, double volts)
{
    if (!drv_all_finite({volts}))
        return 1;
    return _write(drv_cmd("SOURCE:VOLTAGE ", plib_ch_to_text(ch), ",", volts));
}

std::uint32_t drv_kvrn000x_t::set_current(plib_ch_t ch, double amperes)
{
    if (!drv_all_finite({amperes}))
        return 1;
    return _write(drv_cmd("SOURCE:CURRENT ", plib_ch_to_text(ch), ",", amperes));
}

std::uint32_t drv_kvrn000x_t::get_voltage(plib_ch_t ch, double& volts)
{
    return _query_double(drv_cmd("SOURCE:VOLTAGE? ", plib_ch_to_text(ch)), volts);
}

std::uint32_t drv_kvrn000x_t::get_current(plib_ch_t ch, double& amperes)
{
    return _query_double(drv_cmd("SOURCE:CURRENT? ", plib_ch_to_text(ch)), amperes);
}

std::uint32_t drv_kvrn000x_t::measure(plib_ch_t ch, double& volts, double& amperes, double& watts)
{
    std::string c = plib_ch_to_text(ch);
    return _measure(drv_cmd("MEASURE:VOLTAGE? ", c), drv_cmd("MEASURE:CURRENT? ", c), volts, amperes,
                    watts);
}

// The device role belongs to the instrument; the command always names CH1.
std::uint32_t drv_kvrn000x_t::set_out_mode(plib_out_mode_t mode)
{
    return _write(drv_cmd("SYSTEM:DEVICE:ROLE CH1,", plib_out_mode_to_text(mode)));
}

std::uint32_t drv_kvrn000x_t::get_out_mode(plib_out_mode_t& mode)
{
    std::string text;
    if (_query_text("SYSTEM:DEVICE:ROLE? CH1\n", text) != 0)
        return 1;
    // Any reply that _query_text accepts gives status 0; the text is mapped by
    // plib_text_to_out_mode.
    mode = plib_text_to_out_mode(text);
    return 0;
}

std::uint32_t drv_kvrn000x_t::set_sense(plib_ch_t, plib_sense_t) { return 1; }
std::uint32_t drv_kvrn000x_t::get_sense(plib_ch_t, plib_sense_t&) { return 1; }
std::uint32_t drv_kvrn000x_t::set_list_coupling(plib_ch_t, plib_switch_t) { return 1; }

std::uint32_t drv_kvrn000x_t::set_priority(plib_ch_t ch, plib_priority_t priority)
{
    std::string text = plib_priority_to_text(priority);
    // A priority without a text form is refused before anything is sent.
    if (text.empty())
        return 1;
    return _write(drv_cmd("SOURCE:PRIORITY ", plib_ch_to_text(ch), ",", text));
}

std::uint32_t drv_kvrn000x_t::get_priority(plib_ch_t ch, plib_priority_t& priority)
{
    std::string text;
    if (_query_text(drv_cmd("SOURCE:PRIORITY? ", plib_ch_to_text(ch)), text) != 0)
        return 1;
    priority = plib_text_to_priority(text);
    return 0;
}

std::uint32_t drv_kvrn000x_t::set_output_enable(plib_ch_t ch, plib_switch_t sw)
{
    return _write(drv_cmd("OUTPUT:SET:ON:STATE ", plib_ch_to_text(ch), ",", plib_switch_to_text(sw)));
}

std::uint32_t drv_kvrn000x_t::set_list_enable(plib_ch_t ch, plib_switch_t sw)
{
    return _write(drv_cmd("LIST:OUTPUT:ENABLE ", plib_ch_to_text(ch), ",", plib_switch_to_text(sw)));
}

// List mode stays on in both directions; the channel output starts or
// stops the run.
std::uint32_t drv_kvrn000x_t::set_list_state(plib_ch_t ch, plib_switch_t sw)
{
    // List mode goes on first; if that write fails, the channel output is not touched.
    if (_write(drv_cmd("LIST:STATE ", "ON")) != 0)
        return 1;
    return _write(drv_cmd("OUTPUT:CHANNEL:STATE ", plib_ch_to_text(ch), ",", plib_switch_to_text(sw)));
}

std::uint32_t drv_kvrn000x_t::get_list_state(plib_ch_t ch, plib_switch_t& sw)
{
    int list_state = 0;
    if (_query_int(drv_cmd("LIST:STATE?"), list_state) != 0)
        return 1;
    // With list mode off, the channel is reported off without a second query. Otherwise the result
    // is the channel's output state.
    if (list_state == 0) {
        sw = PLIB_SWITCH_OFF;
        return 0;
    }
    int channel_on = 0;
    if (_query_int(drv_cmd("OUTPUT:CHANNEL:STATE? ", plib_ch_to_text(ch)), channel_on) != 0)
        return 1;
    sw = channel_on != 0 ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    return 0;
}

std::uint32_t drv_kvrn000x_t::set_list_cycles(plib_ch_t ch, std::uint16_t cycles)
{
    if (cycles == 0)
        return _write(drv_cmd("LIST:CYCLES ", plib_ch_to_text(ch), ",INF"));
    return _write(drv_cmd("LIST:CYCLES ", plib_ch_to_text(ch), ",", static_cast<int>(cycles)));
}

std::uint32_t drv_kvrn000x_t::set_list_steps(plib_ch_t ch, std::uint16_t steps)
{
    return _write(drv_cmd("LIST:STEP ", plib_ch_to_text(ch), ",", static_cast<int>(steps)));
}

std::uint32_t drv_kvrn000x_t::set_list_step(plib_ch_t ch, const cfg_list_step_t& step)
{
    // The step is checked before any of the seven commands is built or sent.
    if (!_extended_step_sendable(step))
        return 1;
    const std::string c = plib_ch_to_text(ch);
    const int n = step.step;
    const std::string basic[] = {
        drv_cmd("LIST:VOLTAGE ", c, ",", n, ",", step.voltage),
        drv_cmd("LIST:CURRENT ", c, ",", n, ",", step.current),
        drv_cmd("LIST:WIDTH ", c, ",", n, ",", step.time),
        drv_cmd("LIST:DELAY ", c, ",", n, ",", step.delay),
        drv_cmd("LIST:SLOPE:MODE ", c, ",", n, ",",
                plib_response_mode_to_text(static_cast<plib_response_mode_t>(step.mode))),
    };
    // Commands are sent in order and stop at the first failure; the commands before it stay
    // applied on the instrument.
    for (const std::string& cmd : basic)
        if (_write(cmd) != 0)
            return 1;
    // Fast mode has no slopes, so the step ends after the five basic commands.
    if (step.mode == PLIB_RESPONSE_MODE_FAST)
        return 0;

    // The slope unit follows the channel's regulation priority.
    plib_priority_t priority = PLIB_PRIORITY_CC;
    // A failed priority query returns 1 after the basic commands were already written. Under CV
    // priority the slopes go to VOLTAGE; under any other priority they go to CURRENT.
    if (get_priority(ch, priority) != 0)
        return 1;
    const char* quantity = priority == PLIB_PRIORITY_CV ? "VOLTAGE" : "CURRENT";
    if (_write(drv_cmd("LIST:", quantity, ":RISE:SLOPE ", c, ",", n, ",", step.rise_slope)) != 0)
        return 1;
    if (_write(drv_cmd("LIST:", quantity, ":FALL:SLOPE ", c, ",", n, ",", step.fall_slope)) != 0)
        return 1;
    return 0;
}

std::uint32_t drv_kvrn000x_t::get_cycles_range(plib_ch_t, drv_range_t& range) const
{
    // Replaces the base's cycle range for this series.
    range = {1.0, 999.0};
    return 0;
}

std::uint32_t drv_kvrn000x_t::get_time_range(plib_ch_t, drv_range_t& range) const
{
    // Step width range for this series, in the unit of step.time.
    range = {0.0, 360000.0};
    return 0;
}

// Only the wait state changes. set_output with ON is not used here because it would also turn list
// mode off.
std::uint32_t drv_kvrn000x_t::_resume_list(plib_ch_t)
{
    return _write(drv_cmd("LIST:WAIT:STATE ", "OFF"));
}

std::uint32_t drv_kvrn000x_t::_pause_list(plib_ch_t)
{
    return _write(drv_cmd("LIST:WAIT:STATE ", "ON"));
}
