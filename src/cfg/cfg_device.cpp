#include "cfg/cfg_device.h"

#include "acq/acq_main.h"
#include "drv/drv_if.h"

cfg_device_t::cfg_device_t(acq_main_t* pacq, drv_if_t* pdrv, remote_main_t* premote)
    : m_pacq(pacq),
      m_pdrv(pdrv),
      m_premote(premote),
      m_remote(pdrv, premote, this),
      m_home(pdrv),
      m_list(pdrv),
      m_wave(pacq),
      m_file(pdrv, &m_remote, &m_home, &m_list, &m_wave)
{
}

std::uint32_t cfg_device_t::connect_change(plib_switch_t state)
{
    const std::uint32_t result = m_remote.connect_change(state);
    // A refused instrument (4) keeps its session open until the device
    // manager closes it; it is not to be polled meanwhile.
    const bool on = result != cfg_remote_t::CONNECT_REFUSED && m_remote.get_connect_record().session_open;
    if (on) {
        // The statistics run since connect.
        m_pacq->reset_statistics();
    }
    m_pacq->set_acq_state(on ? 1 : 0);
    return result;
}

std::string cfg_device_t::check_output_guard()
{
    if (!is_session_open())
        return {};
    if (m_home.any_output_on() || m_home.get_output_state() == PLIB_SWITCH_ON)
        return output_guard_text;
    return {};
}

std::string cfg_device_t::check_list_guard()
{
    if (!is_session_open())
        return {};
    if (m_list.is_list_running())
        return list_guard_text;
    return {};
}

std::string cfg_device_t::check_work_mode_guard()
{
    std::string text = check_output_guard();
    if (text.empty())
        text = check_list_guard();
    return text;
}

void cfg_device_t::set_list(int ch, const std::vector<cfg_list_step_t>& steps)
{
    m_list.set_list(ch, steps, m_home.get_priority(static_cast<plib_ch_t>(ch)));
}

void cfg_device_t::get_list(int ch, std::vector<cfg_list_step_t>& steps)
{
    m_list.get_list(ch, steps, m_home.get_priority(static_cast<plib_ch_t>(ch)));
}

void cfg_device_t::send_record_identity()
{
    m_wave.set_product_info(m_remote.get_manufacturer(), m_remote.get_device_model(),
                            m_remote.get_serial_number(), m_remote.get_version());
    m_wave.set_software_version(cfg_file_t::get_software_version());
}
