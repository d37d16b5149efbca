/*
 * Builds one instrument's tabs from what its driver reports and wires them together. Home, Wave
 * and List exist only for drivers that are neither commander nor bootloader; Scpi always exists,
 * and Upgrade only when the driver supports it. Remote and acquisition notifications arrive on
 * service threads through callbacks installed by _init_content. They pass through the shared relay
 * and become signals handled on the GUI thread. Clicking a page without measurements pauses
 * acquisition and clicking back resumes it, and a lost connection is handed to the device manager.
 */
#include "ui/operate/ui_operate_window.h"

#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/operate/list/ui_operate_list_window.h"
#include "ui/operate/scpi/ui_operate_scpi_window.h"
#include "ui/operate/upgrade/ui_operate_upgrade_window.h"
#include "ui/operate/wave/ui_operate_wave_window.h"
#include "ui/ui_bundle.h"


ui_operate_window_t::ui_operate_window_t(QWidget* parent, ui_device_mngr_t* device_mngr)
    : QTabWidget(parent), m_device_mngr(device_mngr)
{
    mngr_t* mngr = m_device_mngr->mngr();
    // Home, Wave and List are created together, so later null checks on any one of them decide for
    // all three.
    if (!ui_bundle::is_commander(mngr) && !ui_bundle::is_bootloader(mngr)) {
        m_home = new ui_operate_home_window_t(this, m_device_mngr);
        m_wave = new ui_operate_wave_window_t(this, m_device_mngr);
        m_list = new ui_operate_list_window_t(this, m_device_mngr);
        addTab(m_home, "Home");
        addTab(m_wave, "Wave");
        addTab(m_list, "List");
    }
    m_scpi = new ui_operate_scpi_window_t(this, m_device_mngr);
    addTab(m_scpi, "Scpi");
    if (ui_bundle::has_upgrade(mngr)) {
        m_upgrade = new ui_operate_upgrade_window_t(this, m_device_mngr);
        addTab(m_upgrade, "Upgrade");
    }
    setMinimumWidth(850);
    _init_content();

    connect(m_device_mngr, &ui_device_mngr_t::connect_change, this, &ui_operate_window_t::process_connect_change);
    connect(this, &QTabWidget::tabBarClicked, this, &ui_operate_window_t::process_tabbar_clicked);
    // Queued even when emitted on the GUI thread, so process_remote_notify never runs inside a
    // bundle callback.
    connect(this, &ui_operate_window_t::recv_remote_notify, this, &ui_operate_window_t::process_remote_notify,
            Qt::QueuedConnection);
    if (m_home != nullptr) {
        connect(this, &ui_operate_window_t::measurement_change, m_home, &ui_operate_home_window_t::update_measurement);
    }
    if (m_wave != nullptr) {
        connect(this, &ui_operate_window_t::measurement_change, m_wave, &ui_operate_wave_window_t::update_measurement);
        connect(this, &ui_operate_window_t::measurement_change, m_wave,
                &ui_operate_wave_window_t::wave_vector_buff_full_process);
    }
    if (m_home != nullptr && m_list != nullptr) {
        connect(m_home, &ui_operate_home_window_t::channel_priority_changed, m_list,
                &ui_operate_list_window_t::process_channel_priority_change);
        connect(m_list, &ui_operate_list_window_t::list_run_state_changed, m_home,
                &ui_operate_home_window_t::process_list_run_state_change);
    }
}

ui_operate_window_t::~ui_operate_window_t()
{
    // The bundle may outlive this window: its threads must not call into it.
    {
        // Taken under the relay's lock: a callback already inside its emit finishes first, and
        // later callbacks see a null window.
        std::lock_guard<std::mutex> lock(m_relay->mutex);
        m_relay->window = nullptr;
    }
    mngr_t* mngr = m_device_mngr->mngr();
    // Removing the callbacks stops new calls; calls already made are covered by the relay.
    ui_bundle::install_remote_notify(mngr, nullptr);
    // Mirrors _init_content, which installs the acquisition callback only when a measurement page
    // exists.
    if (m_home != nullptr || m_wave != nullptr) {
        ui_bundle::install_acq_notify(mngr, nullptr);
    }
}

void ui_operate_window_t::_init_content()
{
    mngr_t* mngr = m_device_mngr->mngr();
    // Both callbacks run on service threads: they only emit; the connections
    // bring the value to the GUI thread.
    m_relay->window = this;
    // The callbacks hold the relay by shared_ptr, so the relay stays valid after this window is
    // gone.
    std::shared_ptr<notify_relay_t> relay = m_relay;
    ui_bundle::install_remote_notify(mngr, [relay](plib_remote_notify_t type) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        if (relay->window != nullptr) {
            emit relay->window->recv_remote_notify(type);
        }
    });
    if (m_home != nullptr || m_wave != nullptr) {
        ui_bundle::install_acq_notify(mngr, [relay](plib_acq_notify_t type) {
            std::lock_guard<std::mutex> lock(relay->mutex);
            if (relay->window != nullptr) {
                emit relay->window->measurement_change(type);
            }
        });
    }
}

// Acquisition state 1 is treated as running and 0 as stopped. Clicking Scpi or Upgrade stops a
// running acquisition and records the pause as this window's. Clicking a measurement page resumes
// only a pause this window made, and only while acquisition is still stopped.
void ui_operate_window_t::process_tabbar_clicked(int tab)
{
    mngr_t* mngr = m_device_mngr->mngr();
    const int state = ui_bundle::acq_state(mngr);
    // Index of the clicked page, counted as if every page were present.
    QWidget* page = widget(tab);
    // A click beside the tabs gives -1; widget() then returns null and neither branch runs.
    const bool no_measurement = page != nullptr && (page == m_scpi || page == m_upgrade);
    if (no_measurement) {
        if (state == 1) {
            ui_bundle::set_acq_state(mngr, 0);
            m_tab_switch_paused = true;
        }
    } else if (page != nullptr) {
        // For example, Scpi clicked while running sets state 0 and the flag; Home clicked next
        // calls resume_acq and clears the flag.
        if (m_tab_switch_paused && state == 0) {
            ui_bundle::resume_acq(mngr);
            m_tab_switch_paused = false;
        }
    }
}

void ui_operate_window_t::process_connect_change(plib_switch_t state)
{
    // Forwards the connection change to the bundle's wave handling for this instrument.
    ui_bundle::wave_connect_change(m_device_mngr->mngr(), state);
}

void ui_operate_window_t::process_remote_notify(int type)
{
    // Acts only on a disconnect notice for which take_lost_connection returns true. The device
    // manager then disconnects the resource by name, unless no resource name is known.
    if (type != PLIB_REMOTE_NOTIFY_DISCONNECT || !ui_bundle::take_lost_connection(m_device_mngr->mngr())) {
        return;
    }
    const std::string res = ui_bundle::resource(m_device_mngr->mngr());
    if (!res.empty()) {
        m_device_mngr->process_disconnect(QString::fromStdString(res));
    }
}
