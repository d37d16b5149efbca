/*
 * Builds the Wave tab and wires its parts together: the settings bar above, the plot on the left,
 * and on the right a column of per-channel selectors and the record bar. The constructor connects
 * spin-box changes and Auto presses into the plot. It also connects the plot's own division
 * changes back into the settings bar, so the two stay in step. Measurement notifications reach the
 * plot and the record bar only while the tab is visible. A hidden tab sets a stale flag instead,
 * and showEvent uses it to redraw once when the tab appears.
 */
#include "ui/operate/wave/ui_operate_wave_window.h"

#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/wave/ui_operate_wave_channel_item_select_window.h"
#include "ui/operate/wave/ui_operate_wave_display_window.h"
#include "ui/operate/wave/ui_operate_wave_record_control_window.h"
#include "ui/operate/wave/ui_operate_wave_record_setting_window.h"
#include "ui/operate/wave/ui_operate_wave_set_window.h"
#include "ui/widget/ui_widget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ui_operate_wave_window_t::ui_operate_wave_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr)
    : ui_operate_base_window_t(parent, device_mngr)
{
    mngr_t* mngr = device_mngr->mngr();
    // The settings bar and every channel selector share this one wave configuration of the device.
    cfg_data_wave_t& cfg = mngr->device()->wave();

    m_set = new ui_operate_wave_set_window_t(this, cfg);
    m_display = new ui_operate_wave_display_window_t(this, mngr, PLIB_WAVE_DISPLAY_MODE_LIVE, 0);
    m_display->setMinimumSize(600, 320);
    m_record = new ui_operate_wave_record_control_window_t(this, mngr);

    auto* column = new QVBoxLayout();
    column->addStretch(1);
    // Channels come in the acquisition engine's order, and the loop ends at the first channel
    // number the plot cannot hold. For example, with a limit of 4, channels 0 to 3 get selectors
    // and channel 4 and everything after it get none.
    for (plib_ch_t ch : mngr->acq()->channels()) {
        if (static_cast<int>(ch) >= ui_operate_wave_display_window_t::max_channels) {
            break;
        }
        auto* item = new ui_operate_wave_channel_item_select_window_t(this, cfg, ch);
        column->addWidget(item);
        m_items.push_back(item);
        // Each selector drives the visibility and colour of its channel's curves on the shared
        // plot.
        connect(item, &ui_operate_wave_channel_item_select_window_t::volt_curr_check_box_change_signal, m_display,
                &ui_operate_wave_display_window_t::volt_curr_curve_visible_check_box_change_slot);
        connect(item, &ui_operate_wave_channel_item_select_window_t::volt_curr_curve_color_change_signal, m_display,
                &ui_operate_wave_display_window_t::volt_curr_curve_color_change_slot);
    }
    column->addSpacing(20);
    column->addWidget(m_record);
    // A stretch of 1 above and 4 below keeps the selectors and the record bar near the top of the
    // column.
    column->addStretch(4);

    auto* body = new QHBoxLayout();
    // Stretch factor 1 gives the plot all extra width, while the column keeps its size hint.
    body->addWidget(m_display, 1);
    body->addLayout(column);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_set);
    top->addLayout(body, 1);

    using display_t = ui_operate_wave_display_window_t;
    using set_t = ui_operate_wave_set_window_t;
    using record_t = ui_operate_wave_record_control_window_t;
    // qOverload selects the double-valued signal of the overloaded valueChanged, so it can be
    // connected by pointer.
    const auto changed = qOverload<double>(&QDoubleSpinBox::valueChanged);
    connect(m_set->volt_div_input(), changed, m_display, &display_t::volt_div_input_change_slot);
    connect(m_set->curr_div_input(), changed, m_display, &display_t::curr_div_input_change_slot);
    connect(m_set->time_div_input(), changed, m_display, &display_t::time_div_input_change_slot);
    connect(m_set->volt_auto_button(), &QPushButton::clicked, m_display, &display_t::volt_auto_div_button_slot);
    connect(m_set->curr_auto_button(), &QPushButton::clicked, m_display, &display_t::curr_auto_div_button_slot);
    connect(m_set->time_auto_button(), &QPushButton::clicked, m_display, &display_t::time_auto_div_button_slot);
    // This is the reverse of the links above: divisions the plot picks are written back into the
    // bar's spin boxes.
    connect(m_display, &display_t::volt_div_change_signal, m_set, &set_t::volt_div_external_change_slot);
    connect(m_display, &display_t::curr_div_change_signal, m_set, &set_t::curr_div_external_change_slot);
    connect(m_display, &display_t::time_div_change_signal, m_set, &set_t::time_div_external_change_slot);
    // The clear button goes to the plot's clear_button_slot, while the record bar's no-confirm
    // signal reaches clear_wave_data_slot directly.
    connect(m_record->clear_button(), &QPushButton::clicked, m_display, &display_t::clear_button_slot);
    connect(m_record, &record_t::clear_wave_data_signal_no_confirm, m_display, &display_t::clear_wave_data_slot);
    connect(m_record, &record_t::set_wave_display_mode_signal, m_display, &display_t::set_wave_display_mode);
    connect(m_record, &record_t::display_specified_load_file_wave_signal, m_display,
            &display_t::display_specified_load_file_wave_slot);
}

void ui_operate_wave_window_t::update_measurement(int acq_notify_type)
{
    // Only measure notifications redraw here; buffer-full notifications are handled by
    // wave_vector_buff_full_process.
    if (acq_notify_type != PLIB_ACQ_NOTIFY_MEASURE) {
        return;
    }
    // A hidden tab asks the engine nothing: its requests queue behind the
    // acquisition step, which may be waiting for a slow instrument.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    // The flag is cleared before drawing, so a later showEvent does not draw the same data again.
    m_stale = false;
    m_display->update_measurement();
    m_record->refresh();
}

void ui_operate_wave_window_t::showEvent(QShowEvent* event)
{
    ui_operate_base_window_t::showEvent(event);
    // The base handler runs first; the redraw happens only if a measurement was skipped while the
    // tab was hidden.
    if (m_stale) {
        update_measurement(PLIB_ACQ_NOTIFY_MEASURE);
    }
}

void ui_operate_wave_window_t::wave_vector_buff_full_process(int acq_notify_type)
{
    // Unlike measurements, buffer-full notifications reach the plot whether or not the tab is
    // visible.
    if (acq_notify_type == PLIB_ACQ_NOTIFY_BUFF_FULL) {
        m_display->wave_vector_buff_full_process();
    }
}
