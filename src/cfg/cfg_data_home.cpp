#include "cfg/cfg_data_home.h"

#include "drv/drv_if.h"

#include <cmath>

cfg_data_home_t::cfg_data_home_t(drv_if_t* pdrv) : m_pdrv(pdrv)
{
    m_record.out_mode = cfg_home_default_out_mode(m_pdrv->get_model());
}

bool cfg_data_home_t::set_output(plib_ch_t ch, plib_switch_t sw)
{
    _ch(ch).onoff = sw;
    m_record.output_state = all_output_on() ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    return m_pdrv->set_output(ch, sw) == 0;
}

bool cfg_data_home_t::set_all_output(plib_switch_t sw)
{
    for (plib_ch_t ch : m_pdrv->get_channels())
        _ch(ch).onoff = sw;
    m_record.output_state = sw;
    return m_pdrv->set_all_output(sw) == 0;
}

bool cfg_data_home_t::set_out_mode(plib_out_mode_t mode)
{
    m_record.out_mode = mode;
    return m_pdrv->set_out_mode(mode) == 0;
}

bool cfg_data_home_t::set_voltage(plib_ch_t ch, double volts, bool send)
{
    if (!std::isfinite(volts))
        return false;
    _ch(ch).voltage = volts;
    return !send || m_pdrv->set_voltage(ch, volts) == 0;
}

bool cfg_data_home_t::set_current(plib_ch_t ch, double amperes, bool send)
{
    if (!std::isfinite(amperes))
        return false;
    _ch(ch).current = amperes;
    return !send || m_pdrv->set_current(ch, amperes) == 0;
}

bool cfg_data_home_t::set_sense(plib_ch_t ch, plib_sense_t sense)
{
    _ch(ch).sense = sense;
    return m_pdrv->set_sense(ch, sense) == 0;
}

bool cfg_data_home_t::set_priority(plib_ch_t ch, plib_priority_t priority)
{
    _ch(ch).priority = priority;
    return m_pdrv->set_priority(ch, priority) == 0;
}

bool cfg_data_home_t::set_output_enable(plib_ch_t ch, std::uint32_t flag)
{
    _ch(ch).output_enable = flag;
    return m_pdrv->set_output_enable(ch, flag ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF) == 0;
}

bool cfg_data_home_t::set_list_enable(plib_ch_t ch, std::uint32_t flag)
{
    _ch(ch).list_enable = flag;
    return m_pdrv->set_list_enable(ch, flag ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF) == 0;
}

bool cfg_data_home_t::set_list_coupling(plib_ch_t ch, std::uint32_t flag)
{
    _ch(ch).list_coupling = flag;
    return m_pdrv->set_list_coupling(ch, flag ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF) == 0;
}

bool cfg_data_home_t::any_output_on()
{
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
