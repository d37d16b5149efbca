/*
 * Builds one row of three groups, for voltage, current and time per division. Each group has an
 * Auto button, a label and a spin box that starts from the value and range in cfg_data_wave_t. The
 * external change slots only move a box to a value set elsewhere.
 */
#include "ui/operate/wave/ui_operate_wave_set_window.h"

#include "cfg/cfg_data_wave.h"
#include "ui/widget/ui_widget.h"

#include <QHBoxLayout>

ui_operate_wave_set_window_t::ui_operate_wave_set_window_t(QWidget* parent, cfg_data_wave_t& cfg) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    auto add = [&](ui_push_button_t*& button, ui_double_spin_box_t*& box, const QString& label, const QString& suffix,
                   double value, const cfg_range_t& range) {
        button = new ui_push_button_t("Auto", this);
        box = new ui_double_spin_box_t(this);
        box->setSuffix(suffix);
        box->setRange(range.first, range.second);
        box->setValue(value);
        row->addWidget(button);
        row->addSpacing(5);
        row->addWidget(new ui_label_t(label, this));
        row->addWidget(box);
        row->addSpacing(20);
    };
    add(m_volt_auto, m_volt_div, "Voltage(V)/Div:", " V", cfg.get_volt_div(), cfg.get_volt_div_range());
    add(m_curr_auto, m_curr_div, "Current(A)/Div:", " A", cfg.get_curr_div(), cfg.get_curr_div_range());
    add(m_time_auto, m_time_div, "Time(S)/Div:", " S", cfg.get_time_div(), cfg.get_time_div_range());
    row->addStretch(1);
}

// setValue clamps to the box's range and fires valueChanged only when the value differs.
void ui_operate_wave_set_window_t::volt_div_external_change_slot(double value) { m_volt_div->setValue(value); }
void ui_operate_wave_set_window_t::curr_div_external_change_slot(double value) { m_curr_div->setValue(value); }
void ui_operate_wave_set_window_t::time_div_external_change_slot(double value) { m_time_div->setValue(value); }
