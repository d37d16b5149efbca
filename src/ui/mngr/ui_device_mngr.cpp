#include "ui/mngr/ui_device_mngr.h"

#include "ui/connect/ui_connect_window.h"
#include "ui/ui_bundle.h"
#include "ui/mngr/ui_status_bar_mngr.h"
#include "ui/ui_dialog.h"

#include <cassert>

ui_device_mngr_t::ui_device_mngr_t(QWidget* page, const std::string& model, pugi::xml_node cfg)
    : m_page(page), m_model(model)
{
    m_mngr = ui_bundle::create(model, cfg);
    assert(m_mngr && "mngr");
}

ui_device_mngr_t::~ui_device_mngr_t()
{
    ui_bundle::destroy(m_mngr, m_resource);
    m_mngr = nullptr;
}

void ui_device_mngr_t::set_windows(ui_connect_window_t* connect_window, ui_operate_window_t* operate)
{
    m_connect = connect_window;
    m_operate = operate;
    if (m_connect != nullptr) {
        connect(m_connect, &ui_connect_window_t::connect_device, this, &ui_device_mngr_t::process_connect);
        connect(m_connect, &ui_connect_window_t::disconnect_device, this, &ui_device_mngr_t::process_disconnect);
    }
}

void ui_device_mngr_t::set_enabled(bool enabled)
{
    if (m_connect != nullptr) {
        m_connect->setEnabled(enabled);
    }
}

void ui_device_mngr_t::refresh_status()
{
    ui_status_bar_mngr_t& bar = ui_status_bar_mngr_t::instance();
    if (m_resource.empty()) {
        bar.set_text(m_page, "Unavailable");
        bar.set_state(m_page, -1);
        return;
    }
    bar.set_text(m_page, QString::fromStdString(m_resource));
    bar.set_state(m_page, ui_bundle::session_open(m_mngr) ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF);
}

void ui_device_mngr_t::process_connect(QString res) { _process(res, PLIB_SWITCH_ON); }

void ui_device_mngr_t::process_disconnect(QString res) { _process(res, PLIB_SWITCH_OFF); }

void ui_device_mngr_t::_release(const std::string& res)
{
    if (!m_resource.empty() && res == m_resource) {
        ui_bundle::unbind(res);
        m_resource.clear();
    }
}

void ui_device_mngr_t::_process(const QString& qres, plib_switch_t state)
{
    const std::string res = qres.toUtf8().toStdString();
    if (res.empty()) {
        return;
    }
    if (!m_resource.empty()) {
        if (res != m_resource) {
            ui_dialog::warning(m_page, "Tips", "Window already bound other resource!");
            return;
        }
    } else if (ui_bundle::is_bound(res)) {
        ui_dialog::warning(m_page, "Tips", "Resource is already bound by other window!");
        return;
    }

    ui_bundle::set_resource(m_mngr, res);
    const std::uint32_t result = ui_bundle::connect_change(m_mngr, state);
    if (result == 0) {
        if (state == PLIB_SWITCH_ON) {
            if (m_resource.empty()) {
                ui_bundle::bind(res, m_mngr);
                m_resource = res;
            }
            emit connect_over(qres);
        } else {
            _release(res);
            emit disconnect_over(qres);
        }
        emit connect_change(state);
        ui_status_bar_mngr_t& bar = ui_status_bar_mngr_t::instance();
        bar.set_text(m_page, qres);
        bar.set_state(m_page, state);
        return;
    }
    if (result == 4) {
        ui_bundle::set_resource(m_mngr, std::string());
        ui_bundle::connect_change(m_mngr, PLIB_SWITCH_OFF);
        _release(res);
        ui_dialog::warning(m_page, "Tips", "Model is not match!");
    }
}
