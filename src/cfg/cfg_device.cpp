/*
 * Binds one instrument's parts together and keeps acquisition, PC list runs and the driver's
 * session in step with connecting and disconnecting. connect_change quiesces before a close, gives
 * each successful open a new number in m_conn->open, and switches acquisition according to the
 * outcome. The remote-service callback and take_lost_connection compare against those numbers, so
 * a notification from an older connection is never acted on. The guards and list forwards read
 * Home state (outputs, priority) to decide whether a change may go ahead or to complete list
 * calls.
 */
#include "cfg/cfg_device.h"

#include "acq/acq_main.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"

// m_file gets pointers to members built before it; the declaration order in the header, which this
// list follows, is what actually decides construction order.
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

cfg_device_t::~cfg_device_t()
{
    // Removes the callback from the remote service; a call already running keeps its own
    // shared_ptr to the connection state.
    if (m_premote != nullptr) {
        m_premote->install_notify(nullptr);
    }
}

std::uint32_t cfg_device_t::connect_change(plib_switch_t state)
{
    // Read before anything changes, so an ON while a session is already open neither takes a new
    // number nor resumes list runs.
    const bool was_open = m_remote.get_connect_record().session_open;
    if (state == PLIB_SWITCH_OFF && was_open) {
        // Quiescing happens only when there is an open session to close.
        _quiesce();
    }
    const std::uint32_t result = m_remote.connect_change(state);
    const remote_connect_record_t rec = m_remote.get_connect_record();
    if (state == PLIB_SWITCH_OFF && rec.session_open) {
        // The close failed: the session stays, and with it the driver's use of it.
        m_pdrv->set_session(rec.session);
        // The old number comes back, so notifications count again for the connection that is still
        // open.
        m_conn->open.store(m_last_id);
    } else if (state == PLIB_SWITCH_ON && rec.session_open && !was_open) {
        // Each successful open gets the next number (1, 2, 3, ...); a notification marked with an
        // older number is then rejected by take_lost_connection.
        m_conn->open.store(++m_last_id);
        // Runs take steps again, but their timers stay disabled, so a run/stop ends them.
        m_list.resume_pc_runs();
    }
    // A refused instrument (4) keeps its session open until the device
    // manager closes it; it is not to be polled meanwhile.
    const bool on = result != cfg_remote_t::CONNECT_REFUSED && rec.session_open;
    if (on && state == PLIB_SWITCH_ON) {
        // The statistics run since connect.
        m_pacq->reset_statistics();
    }
    // For an OFF this stays 1 only if the close failed; a refused or failed connect gives 0.
    m_pacq->set_acq_state(on ? 1 : 0);
    return result;
}

void cfg_device_t::_quiesce()
{
    // Order matters: the number drops to 0 first, so notifications raised from here on are
    // dropped; then acquisition and list runs stop, the driver loses the session, and wait_step
    // lets the step in flight finish before the close.
    m_conn->open.store(0);
    m_pacq->set_acq_state(0);
    m_list.suspend_pc_runs();
    m_pdrv->set_session(0);
    m_pacq->wait_step();
}

void cfg_device_t::install_remote_notify(std::function<void(plib_remote_notify_t)> cb)
{
    if (m_premote == nullptr) {
        return;
    }
    if (!cb) {
        m_premote->install_notify(nullptr);
        return;
    }
    // The lambda captures the shared state rather than this, so it stays valid if the device is
    // destroyed while the service can still call it.
    std::shared_ptr<connection_state_t> conn = m_conn;
    m_premote->install_notify([conn, cb = std::move(cb)](plib_remote_notify_t type) {
        const std::uint64_t id = conn->open.load();
        if (id == 0) {
            return;  // raised by a connection that is gone (or never was)
        }
        conn->lost.store(id);
        cb(type);
    });
}

bool cfg_device_t::take_lost_connection()
{
    // exchange clears the mark, so each notification is acted on at most once; it counts only if
    // its number is still the open one (lost 2 with open 3 gives false).
    const std::uint64_t lost = m_conn->lost.exchange(0);
    return lost != 0 && lost == m_conn->open.load();
}

std::string cfg_device_t::check_output_guard()
{
    if (!is_session_open())
        return {};
    // Either one channel's output being on or the overall output state being ON blocks the change.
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
    // Slopes go into the bank of the channel's Home priority at this moment; get_list reads the
    // bank of whatever the priority is when it is called.
    m_list.set_list(ch, steps, m_home.get_priority(static_cast<plib_ch_t>(ch)));
}

void cfg_device_t::get_list(int ch, std::vector<cfg_list_step_t>& steps)
{
    m_list.get_list(ch, steps, m_home.get_priority(static_cast<plib_ch_t>(ch)));
}

void cfg_device_t::send_record_identity()
{
    // The identity strings come from m_remote as last read, and the version comes from cfg_file_t,
    // not from the instrument.
    m_wave.set_product_info(m_remote.get_manufacturer(), m_remote.get_device_model(),
                            m_remote.get_serial_number(), m_remote.get_version());
    m_wave.set_software_version(cfg_file_t::get_software_version());
}
