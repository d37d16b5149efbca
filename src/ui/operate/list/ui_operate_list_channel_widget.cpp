/*
 * One channel's list page: a step table beside a control column, whose signals drive row edits,
 * device settings and instrument calls. Edits are kept in the table and flagged by m_changed;
 * sync() copies them into the device configuration only when the flag is set. Download, Run/Stop
 * and Pause post work through ui_panel_call with copies of the data, then report the result back
 * here. Run state is read from the configuration on notification, on failure and whenever the page
 * is shown, and locks and recolours the table while a list runs.
 */
#include "ui/operate/list/ui_operate_list_channel_widget.h"

#include "cfg/cfg_device.h"
#include "drv/drv_if.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/list/ui_list_control.h"
#include "ui/operate/list/ui_list_table.h"
#include "ui/operate/list/ui_operate_list_window.h"
#include "ui/ui_bundle.h"
#include "ui/ui_dialog.h"
#include "ui/ui_panel_call.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QItemSelectionModel>

#include <cmath>

namespace {

// Selection colours for the idle and running table; refresh_run_state switches between them only
// when the state changes.
const char* const g_select_idle = "QTableWidget::item:selected{background-color: #0078d7;}";
const char* const g_select_running = "QTableWidget::item:selected{background-color: #6cba42;}";

const char* bool_text(bool b) { return b ? "true" : "false"; }

int to_int(double v) { return static_cast<int>(std::lround(v)); }

// Slope unit of a series under a priority; other series keep V/s (their
// slope columns are hidden).
QString slope_unit(const std::string& model, plib_priority_t priority)
{
    switch (plib_product_catalogue_t::instance().series_of(model)) {
    case PLIB_KVR_SERIES_N000X:
        // For example, a CC channel on the R000X series shows A/ms, and a CV channel on the same
        // series shows V/ms.
        return priority == PLIB_PRIORITY_CC ? "A/s" : "V/s";
    case PLIB_KVR_SERIES_R000X:
        return priority == PLIB_PRIORITY_CC ? "A/ms" : "V/ms";
    default:
        return "V/s";
    }
}

}  // namespace

ui_operate_list_channel_widget_t::ui_operate_list_channel_widget_t(plib_ch_t ch, ui_operate_list_window_t* window,
                                                                   QWidget* parent)
    : QFrame(parent), m_ch(ch), m_window(window)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new ui_list_table_t;
    // Before any row: a style sheet set later re-polishes every cell.
    m_selection_style = g_select_idle;
    // Style is set before _load fills any row, so no cells are re-polished here.
    m_table->setStyleSheet(m_selection_style);
    m_control = new ui_list_control_t;
    layout->addWidget(m_table);
    layout->addWidget(m_control, 0, Qt::AlignTop);

    mngr_t* mngr = _mngr();
    // The check reads the session each time it is called, rather than the state when the page was
    // built.
    m_control->set_connected_check([mngr] { return ui_bundle::session_open(mngr); });

    connect(m_control, &ui_list_control_t::add_clicked, this, &ui_operate_list_channel_widget_t::add_rows);
    connect(m_control, &ui_list_control_t::del_clicked, this, &ui_operate_list_channel_widget_t::del_rows);
    connect(m_control, &ui_list_control_t::export_clicked, m_window, &ui_operate_list_window_t::export_list);
    connect(m_control, &ui_list_control_t::import_clicked, m_window, &ui_operate_list_window_t::import_list);
    connect(m_control, &ui_list_control_t::steps_changed, this, &ui_operate_list_channel_widget_t::set_rows);
    connect(m_control, &ui_list_control_t::onpc_changed, this, &ui_operate_list_channel_widget_t::set_onpc);
    connect(m_control, &ui_list_control_t::cycles_changed, this, &ui_operate_list_channel_widget_t::set_cycles);
    connect(m_control, &ui_list_control_t::download_clicked, this, &ui_operate_list_channel_widget_t::download_list);
    connect(m_control, &ui_list_control_t::run_stop_clicked, this, &ui_operate_list_channel_widget_t::run_stop_list);
    connect(m_control, &ui_list_control_t::pause_clicked, this, &ui_operate_list_channel_widget_t::pause_list);
    connect(m_table, &ui_list_table_t::data_changed, this, &ui_operate_list_channel_widget_t::process_list_data_change);

    // Loading comes last, after all connections are in place.
    _load();
}

mngr_t* ui_operate_list_channel_widget_t::_mngr() const { return m_window->device_mngr()->mngr(); }
cfg_device_t* ui_operate_list_channel_widget_t::_device() const { return _mngr()->device(); }
drv_if_t* ui_operate_list_channel_widget_t::_drv() const { return _mngr()->drv(); }

drv_range_t ui_operate_list_channel_widget_t::_steps_range() const
{
    // 1 to 50 is only the starting value passed to the driver, which may overwrite it.
    drv_range_t r{1.0, 50.0};
    _drv()->get_steps_range(m_ch, r);
    return r;
}

void ui_operate_list_channel_widget_t::_load()
{
    drv_if_t* drv = _drv();
    cfg_device_t* dev = _device();
    _load_rows();
    m_table->set_extended(drv->has_list_slope());

    m_control->set_steps_range(_steps_range());
    drv_range_t cycles{1.0, 9999.0};
    drv->get_cycles_range(m_ch, cycles);
    m_control->set_cycles_range(cycles);
    m_control->set_steps(dev->get_steps(m_ch));
    m_control->set_has_list_cycles(drv->has_list_cycles());
    // Without a device list the PC is the only place a list can run.
    if (!drv->has_device_list()) {
        // Stored before load_onpc reads it back, so the checkbox, table and configuration agree.
        dev->set_onpc(m_ch, true);
    }
    m_control->load_onpc(dev->get_onpc(m_ch));
    m_control->set_device_list(drv->has_device_list());
    m_control->load_cycles(dev->get_cycles(m_ch));
    m_table->set_onpc(dev->get_onpc(m_ch));
    refresh_run_state();
}

void ui_operate_list_channel_widget_t::_load_rows()
{
    cfg_device_t* dev = _device();
    // Read first: _update_ranges chooses the voltage or current slope range by this priority.
    m_priority = dev->get_priority(m_ch);
    std::vector<cfg_list_step_t> steps;
    dev->get_list(m_ch, steps);
    const drv_range_t r = _steps_range();
    _update_ranges();
    // Example: a driver range of 1 to 50 means an empty stored list shows one default row, and
    // more than 50 stored steps leave the table empty.
    m_table->set_list(steps, to_int(r.min), to_int(r.max));
    // Loaded values may have been rounded or clamped by the table, so the next sync writes them
    // back.
    m_changed = true;
}

void ui_operate_list_channel_widget_t::_update_ranges()
{
    drv_if_t* drv = _drv();
    // Starts from the table's current ranges, and each driver call fills one field.
    ui_list_ranges_t r = m_table->ranges();
    drv->get_voltage_range(m_ch, r.voltage);
    drv->get_current_range(m_ch, r.current);
    drv->get_time_range(m_ch, r.time);
    drv->get_delay_range(m_ch, r.delay);
    if (m_priority == PLIB_PRIORITY_CV) {
        drv->get_voltage_slope_range(m_ch, r.slope);
    } else {
        drv->get_current_slope_range(m_ch, r.slope);
    }
    m_table->set_ranges(r);
    m_table->set_slope_unit(slope_unit(drv->get_model(), m_priority));
}

int ui_operate_list_channel_widget_t::_selected_row() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // The table allows single selection only, so there is at most one selected row.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ui_operate_list_channel_widget_t::_rows_changed()
{
    const int rows = m_table->rowCount();
    _device()->set_steps(m_ch, rows);
    m_control->set_steps(rows);
    // Renumbering emits data_changed, which sets m_changed, so every row-count change is synced.
    m_table->renumber();
}

void ui_operate_list_channel_widget_t::add_rows()
{
    if (m_table->rowCount() >= to_int(_steps_range().max)) {
        return;
    }
    const int selected = _selected_row();
    // With row 2 selected the new row becomes row 3; with nothing selected it goes to the top.
    const int row = selected < 0 ? 0 : selected + 1;
    m_table->insert_default_row(row);
    m_table->selectRow(row);
    _rows_changed();
}

void ui_operate_list_channel_widget_t::del_rows()
{
    if (m_table->rowCount() == 0) {
        return;
    }
    const int selected = _selected_row();
    // With nothing selected the first row is deleted.
    m_table->remove_row(selected < 0 ? 0 : selected);
    _rows_changed();
}

void ui_operate_list_channel_widget_t::set_rows(int num)
{
    // The lower bound here is 1, not the driver's minimum step count.
    if (num < 1 || num > to_int(_steps_range().max)) {
        return;
    }
    m_table->set_row_count(num);
    _rows_changed();
}

void ui_operate_list_channel_widget_t::set_onpc(bool state)
{
    _device()->set_onpc(m_ch, state);
    m_table->set_onpc(state);
}

void ui_operate_list_channel_widget_t::set_cycles(int count) { _device()->set_cycles(m_ch, count); }

void ui_operate_list_channel_widget_t::process_list_data_change() { m_changed = true; }

bool ui_operate_list_channel_widget_t::read_rows(std::vector<cfg_list_step_t>& steps) const
{
    return m_table->get_list(steps);
}

void ui_operate_list_channel_widget_t::sync()
{
    if (!m_changed) {
        return;
    }
    // Cleared before writing, so a failed read still counts as synced.
    m_changed = false;
    std::vector<cfg_list_step_t> steps;
    if (m_table->get_list(steps)) {
        _device()->set_list(m_ch, steps);
    }
}

bool ui_operate_list_channel_widget_t::apply_rows(const std::vector<cfg_list_step_t>& steps)
{
    const drv_range_t r = _steps_range();
    const bool ok = m_table->set_list(steps, to_int(r.min), to_int(r.max));
    // Runs even when set_list fails, so the stored step count and control follow the table, which
    // is then empty.
    _rows_changed();
    return ok;
}

void ui_operate_list_channel_widget_t::download_list()
{
    std::vector<cfg_list_step_t> steps;
    if (!m_table->get_list(steps)) {
        return;
    }
    const int ch = m_ch;
    // The download sends the list priority: the channel's own, stored with
    // the rows right before (another channel's sync may have changed it).
    const plib_priority_t priority = _device()->get_priority(m_ch);
    m_control->set_download_busy(true);
    const bool posted = ui_panel_call::run(
        _mngr(), this,
        [ch, steps, priority](mngr_t* m) {
            m->device()->list().set_list(ch, steps, priority);
            return m->device()->download_list(ch, steps);
        },
        [this](bool ok) {
            m_control->set_download_busy(false);
            qDebug().nospace().noquote() << "download_list result: " << bool_text(ok);
            const QString text =
                QString("The list of channel %1 is %2 downloaded!").arg(m_ch + 1).arg(ok ? "successfully" : "failed");
            if (ok) {
                ui_dialog::information(this, "Tips", text);
            } else {
                ui_dialog::warning(this, "Tips", text);
            }
        });
    // When the call cannot be posted no result callback clears the busy state, so it is cleared
    // here.
    if (!posted) {
        m_control->set_download_busy(false);
    }
}

void ui_operate_list_channel_widget_t::run_stop_list()
{
    std::vector<cfg_list_step_t> steps;
    // The rows are sent only when the PC runs the list; otherwise an empty step vector goes with
    // the call.
    if (_device()->get_onpc(m_ch) && !m_table->get_list(steps)) {
        qDebug() << "get_list fail";
        return;
    }
    const int ch = m_ch;
    ui_panel_call::run(
        _mngr(), this, [ch, steps](mngr_t* m) { return m->device()->run_stop_list(ch, steps); },
        [this](bool ok) {
            qDebug().nospace().noquote() << "run_stop_list result: " << bool_text(ok);
            if (!ok) {
                ui_panel_call::report_failure(this, "Run/Stop", "the instrument did not take it");
                // The configuration still holds the last known state, so the display returns to
                // it.
                refresh_run_state();
            }
        });
}

void ui_operate_list_channel_widget_t::pause_list()
{
    const int ch = m_ch;
    ui_panel_call::run(
        _mngr(), this, [ch](mngr_t* m) { return m->device()->pause_list(ch); },
        [this](bool ok) {
            qDebug().nospace().noquote() << "pause_list result: " << bool_text(ok);
            if (!ok) {
                ui_panel_call::report_failure(this, "Pause", "the instrument did not take it");
                refresh_run_state();
            }
        });
}

void ui_operate_list_channel_widget_t::process_list_run_state(int cur_ch)
{
    // Run-state notifications carry a channel, and each channel widget ignores the others.
    if (cur_ch == m_ch) {
        refresh_run_state();
    }
}

void ui_operate_list_channel_widget_t::refresh_run_state()
{
    const cfg_list_param_t p = _device()->get_list_param(m_ch);
    m_shown_state = p.run_state;
    // Paused counts as running: the table stays locked and the current step stays highlighted.
    const bool running = p.run_state == CFG_LIST_RUNNING || p.run_state == CFG_LIST_PAUSED;
    m_control->show_run_state(p.run_state, p.cycle_count);
    m_table->setEnabled(!running);
    // A style sheet change re-polishes every cell: only when it differs.
    const QString style = running ? g_select_running : g_select_idle;
    if (style != m_selection_style) {
        m_selection_style = style;
        m_table->setStyleSheet(style);
    }
    // Example: step_index 4 selects the fifth row, and an index outside the table selects nothing.
    if (running && p.step_index >= 0 && p.step_index < m_table->rowCount()) {
        m_table->selectRow(p.step_index);
    }
}

void ui_operate_list_channel_widget_t::process_priority_change(int ch)
{
    if (ch != m_ch) {
        return;
    }
    // Edits not yet synced belong to the bank of the priority they were
    // made under.
    if (m_changed) {
        std::vector<cfg_list_step_t> steps;
        if (m_table->get_list(steps)) {
            // m_priority still holds the old priority here; _load_rows then reads the new one and
            // loads that bank.
            _device()->list().set_list(m_ch, steps, m_priority);
        }
    }
    _load_rows();
}

void ui_operate_list_channel_widget_t::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Notifications for a page not in front are dropped: catch up now.
    refresh_run_state();
}
