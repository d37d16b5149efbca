/*
 * Keeps the Home panel's settings in one record and mirrors each change to the driver. Each set_*
 * method calls its store_* half, which writes only m_record, then its static send_* half, which
 * calls only the driver and turns a driver return of 0 into true. Per-channel values are reached
 * through _ch, which indexes m_record.channels by channel. output_state summarises the per-channel
 * on/off flags. The constructor dereferences pdrv, so it must point to a live driver.
 */
#include "cfg/cfg_data_home.h"

#include "drv/drv_if.h"

#include <cmath>

cfg_data_home_t::cfg_data_home_t(drv_if_t* pdrv) : m_pdrv(pdrv)
{
    // The output mode starts from the default for the driver's model, not from any instrument
    // reading.
    m_record.out_mode = cfg_home_default_out_mode(m_pdrv->get_model());
}

void cfg_data_home_t::store_output(plib_ch_t ch, plib_switch_t sw)
{
    _ch(ch).onoff = sw;
    // output_state is recomputed over the driver's channel list after the change: with two
    // channels, switching one on while the other is still off leaves it OFF.
    m_record.output_state = all_output_on() ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
}

void cfg_data_home_t::store_all_output(plib_switch_t sw)
{
    // Only channels the driver lists get the flag, but output_state takes sw regardless.
    for (plib_ch_t ch : m_pdrv->get_channels())
        _ch(ch).onoff = sw;
    m_record.output_state = sw;
}

bool cfg_data_home_t::store_voltage(plib_ch_t ch, double volts)
{
    // The check comes before _ch, so a refused value leaves the channel's record untouched.
    if (!std::isfinite(volts))
        return false;
    _ch(ch).voltage = volts;
    return true;
}

bool cfg_data_home_t::store_current(plib_ch_t ch, double amperes)
{
    if (!std::isfinite(amperes))
        return false;
    _ch(ch).current = amperes;
    return true;
}

namespace {
// Any nonzero flag counts as on, so 2 gives PLIB_SWITCH_ON just as 1 does.
plib_switch_t flag_switch(std::uint32_t flag) { return flag ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF; }
}  // namespace

// Any driver return other than 0, positive or negative, counts as failure.
bool cfg_data_home_t::send_output(drv_if_t& drv, plib_ch_t ch, plib_switch_t sw) { return drv.set_output(ch, sw) == 0; }

bool cfg_data_home_t::send_all_output(drv_if_t& drv, plib_switch_t sw) { return drv.set_all_output(sw) == 0; }

bool cfg_data_home_t::send_out_mode(drv_if_t& drv, plib_out_mode_t mode) { return drv.set_out_mode(mode) == 0; }

bool cfg_data_home_t::send_voltage(drv_if_t& drv, plib_ch_t ch, double volts) { return drv.set_voltage(ch, volts) == 0; }

bool cfg_data_home_t::send_current(drv_if_t& drv, plib_ch_t ch, double amperes)
{
    return drv.set_current(ch, amperes) == 0;
}

bool cfg_data_home_t::send_sense(drv_if_t& drv, plib_ch_t ch, plib_sense_t sense) { return drv.set_sense(ch, sense) == 0; }

bool cfg_data_home_t::send_priority(drv_if_t& drv, plib_ch_t ch, plib_priority_t priority)
{
    return drv.set_priority(ch, priority) == 0;
}

bool cfg_data_home_t::send_output_enable(drv_if_t& drv, plib_ch_t ch, std::uint32_t flag)
{
    return drv.set_output_enable(ch, flag_switch(flag)) == 0;
}

bool cfg_data_home_t::send_list_enable(drv_if_t& drv, plib_ch_t ch, std::uint32_t flag)
{
    return drv.set_list_enable(ch, flag_switch(flag)) == 0;
}

bool cfg_data_home_t::send_list_coupling(drv_if_t& drv, plib_ch_t ch, std::uint32_t flag)
{
    return drv.set_list_coupling(ch, flag_switch(flag)) == 0;
}

bool cfg_data_home_t::send_set_point(drv_if_t& drv, plib_ch_t ch, double volts, double amperes)
{
    if (!send_voltage(drv, ch, volts))
        return false;
    // Pauses between the two commands; reached only after the voltage was accepted.
    drv.wait_interval(0);
    return send_current(drv, ch, amperes);
}

bool cfg_data_home_t::set_output(plib_ch_t ch, plib_switch_t sw)
{
    // The value is stored even when the send then fails, so after false the record may differ from
    // the instrument.
    store_output(ch, sw);
    return send_output(*m_pdrv, ch, sw);
}

bool cfg_data_home_t::set_all_output(plib_switch_t sw)
{
    store_all_output(sw);
    return send_all_output(*m_pdrv, sw);
}

bool cfg_data_home_t::set_out_mode(plib_out_mode_t mode)
{
    store_out_mode(mode);
    return send_out_mode(*m_pdrv, mode);
}

bool cfg_data_home_t::set_voltage(plib_ch_t ch, double volts, bool send)
{
    if (!store_voltage(ch, volts))
        return false;
    // With send false the result is true and the driver is never called.
    return !send || send_voltage(*m_pdrv, ch, volts);
}

bool cfg_data_home_t::set_current(plib_ch_t ch, double amperes, bool send)
{
    if (!store_current(ch, amperes))
        return false;
    return !send || send_current(*m_pdrv, ch, amperes);
}

bool cfg_data_home_t::set_sense(plib_ch_t ch, plib_sense_t sense)
{
    store_sense(ch, sense);
    return send_sense(*m_pdrv, ch, sense);
}

bool cfg_data_home_t::set_priority(plib_ch_t ch, plib_priority_t priority)
{
    store_priority(ch, priority);
    return send_priority(*m_pdrv, ch, priority);
}

bool cfg_data_home_t::set_output_enable(plib_ch_t ch, std::uint32_t flag)
{
    store_output_enable(ch, flag);
    return send_output_enable(*m_pdrv, ch, flag);
}

bool cfg_data_home_t::set_list_enable(plib_ch_t ch, std::uint32_t flag)
{
    store_list_enable(ch, flag);
    return send_list_enable(*m_pdrv, ch, flag);
}

bool cfg_data_home_t::set_list_coupling(plib_ch_t ch, std::uint32_t flag)
{
    store_list_coupling(ch, flag);
    return send_list_coupling(*m_pdrv, ch, flag);
}

bool cfg_data_home_t::any_output_on()
{
    // Reads every listed channel through _ch each call, rather than relying on output_state.
    for (plib_ch_t ch : m_pdrv->get_channels())
        if (_ch(ch).onoff == PLIB_SWITCH_ON)
            return true;
    return false;
}

bool cfg_data_home_t::all_output_on()
{
    for (plib_ch_t ch : m_pdrv->get_channels())
        if (_ch(ch).onoff == PLIB_SWITCH_OFF)
            return false;
    return true;
}
