/*
 * Turns a tab's connect-window requests into connect or disconnect calls on the bundle's worker,
 * one at a time. _process checks and binds the resource on the GUI thread, marks the request
 * pending and posts the call. _finish receives the result, clears the pending state, releases the
 * resource when a connect failed or a disconnect succeeded, and signals the outcome.
 * refresh_status shows the pending request, Unavailable, or the bound resource with its session
 * state.
 */
#include "ui/mngr/ui_device_mngr.h"

#include "ui/connect/ui_connect_window.h"
#include "ui/mngr/ui_status_bar_mngr.h"
#include "ui/ui_bundle.h"
#include "ui/ui_dialog.h"
#include "ui/ui_panel_call.h"

#include <cassert>

ui_device_mngr_t::ui_device_mngr_t(QWidget* page, const std::string& model, pugi::xml_node cfg)
    : m_page(page), m_model(model)
{
    m_mngr = ui_bundle::create(model, cfg);
    assert(m_mngr && "mngr");
}

ui_device_mngr_t::~ui_device_mngr_t()
{
    // The bundle goes off the GUI thread: a stalled instrument's threads may
    // take their time-out to wind down.
    ui_bundle::dispose(m_mngr, m_resource);
    m_mngr = nullptr;
}

void ui_device_mngr_t::set_windows(ui_connect_window_t* connect_window, ui_operate_window_t* operate)
{
    m_connect = connect_window;
    m_operate = operate;
    // With a null connect window only the pointers are stored and no requests arrive.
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
    // A pending request shows the resource it was given, as connecting for on and disconnecting
    // for off.
    if (m_pending) {
        bar.set_text(m_page, m_pending_resource);
        bar.set_state(m_page, m_pending_state == PLIB_SWITCH_ON ? ui_status_connecting : ui_status_disconnecting);
        return;
    }
    if (m_resource.empty()) {
        bar.set_text(m_page, "Unavailable");
        bar.set_state(m_page, -1);
        return;
    }
    bar.set_text(m_page, QString::fromStdString(m_resource));
    // When bound and idle, the state comes from whether the bundle's session is open.
    bar.set_state(m_page, ui_bundle::session_open(m_mngr) ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF);
}

void ui_device_mngr_t::process_connect(QString res) { _process(res, PLIB_SWITCH_ON); }

void ui_device_mngr_t::process_disconnect(QString res) { _process(res, PLIB_SWITCH_OFF); }

void ui_device_mngr_t::_release(const std::string& res)
{
    // A resource other than the bound one, or nothing bound, leaves the binding as it is.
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
    if (m_pending) {
        // One connect or disconnect at a time; a second request while the
        // instrument is busy would only queue behind it.
        ui_panel_call::report_failure(m_page, state == PLIB_SWITCH_ON ? "Connect" : "Disconnect",
                                      "the instrument is still busy with the previous request");
        return;
    }
    // Bound to this resource goes on for either state; bound to another is refused; unbound with
    // off does nothing; unbound with on binds first.
    if (!m_resource.empty()) {
        if (res != m_resource) {
            ui_dialog::warning(m_page, "Tips", "Window already bound other resource!");
            return;
        }
    } else if (state == PLIB_SWITCH_OFF) {
        return;  // nothing bound, nothing to close
    } else if (!ui_bundle::bind(res, m_mngr)) {
        ui_dialog::warning(m_page, "Tips", "Resource is already bound by other window!");
        return;
    } else {
        // Bound before the connect is handed over, so no other tab can take
        // the resource meanwhile; released again when the connect fails.
        m_resource = res;
    }

    ui_bundle::set_resource(m_mngr, res);
    if (state == PLIB_SWITCH_OFF) {
        // No step may start on a session that is about to close.
        ui_bundle::set_acq_state(m_mngr, 0);
    }
    m_pending = true;
    m_pending_state = state;
    m_pending_resource = qres;
    refresh_status();
    emit busy_change(true);
    // The reply lambda carries the requested resource and state by copy, so _finish does not
    // depend on m_pending_resource.
    const bool posted = ui_panel_call::run(
        m_mngr, this, [state](mngr_t* mngr) { return ui_bundle::connect_change(mngr, state); },
        [this, qres, state](std::uint32_t result) { _finish(qres, state, result); });
    // Nothing was posted, so no reply will come; the pending flag and busy signal are reset here
    // instead.
    if (!posted) {
        m_pending = false;
        emit busy_change(false);
    }
}

void ui_device_mngr_t::_finish(const QString& qres, plib_switch_t state, std::uint32_t result)
{
    const std::string res = qres.toUtf8().toStdString();
    m_pending = false;
    emit busy_change(false);
    ui_status_bar_mngr_t& bar = ui_status_bar_mngr_t::instance();
    // On success a connect keeps the binding, while a disconnect drops it before disconnect_over
    // is emitted.
    if (result == 0) {
        if (state == PLIB_SWITCH_ON) {
            emit connect_over(qres);
        } else {
            _release(res);
            emit disconnect_over(qres);
        }
        emit connect_change(state);
        bar.set_text(m_page, qres);
        bar.set_state(m_page, state);
        return;
    }
    if (state == PLIB_SWITCH_ON) {
        // Not connected: the resource is free for any tab again.
        _release(res);
    }
    // Result 4 is handled as a model mismatch: the bundle's resource is cleared and a disconnect
    // is posted with no reply, then the warning is shown.
    if (result == 4) {
        ui_bundle::set_resource(m_mngr, std::string());
        ui_panel_call::run(m_mngr, [](mngr_t* mngr) { return ui_bundle::connect_change(mngr, PLIB_SWITCH_OFF); });
        refresh_status();
        ui_dialog::warning(m_page, "Tips", "Model is not match!");
        return;
    }
    // Any other non-zero result is reported with its code; for example, resource X and result 2
    // give "X did not answer (code 2)".
    refresh_status();
    ui_panel_call::report_failure(m_page, state == PLIB_SWITCH_ON ? "Connect" : "Disconnect",
                                  QString("%1 did not answer (code %2)").arg(qres).arg(result));
}
