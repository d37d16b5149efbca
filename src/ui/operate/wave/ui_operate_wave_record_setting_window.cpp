/*
 * Edits the recording settings as a copy and writes them back only on OK. The constructor reads
 * every setting and range from the wave settings into members and builds the widgets from them. It
 * connects the slots only after every initial value has been set, so building the window changes
 * nothing. Each slot updates one member. OK stores the members, hands the result to the
 * instrument's worker and closes the window. Cancel only closes. The window deletes itself on
 * close.
 */
#include "ui/operate/wave/ui_operate_wave_record_setting_window.h"

#include "cfg/cfg_device.h"
#include "ui/mngr/mngr.h"
#include "ui/ui_dialog.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QVBoxLayout>

ui_operate_wave_record_setting_window_t::ui_operate_wave_record_setting_window_t(QWidget* parent, mngr_t* mngr)
    : QWidget(parent, Qt::Window), m_mngr(mngr), m_cfg(mngr->device()->wave())
{
    // Each close frees the window, so every opening starts again from the stored settings.
    setAttribute(Qt::WA_DeleteOnClose);
    m_record_position = m_cfg.get_position();
    m_path = QString::fromLocal8Bit(m_cfg.get_file_path().c_str());
    m_auto_stop_enable = m_cfg.get_auto_stop_enable();
    m_auto_stop_mode = m_cfg.get_auto_stop_mode();
    m_duration_tatol_time = m_cfg.get_auto_stop_time();
    // The stored duration in seconds is split into the three boxes: 3725 gives 1 h, 2 min and 5 s.
    // m_duration_tatol_time is set directly, so OK without any edit keeps the stored value.
    const std::uint32_t stored = m_cfg.get_auto_stop_time();
    m_hour = stored / 3600;
    m_minute = (stored % 3600) / 60;
    m_second = stored % 60;
    m_point_num = m_cfg.get_auto_stop_points();
    m_interval_time = m_cfg.get_interval();
    m_time_range = m_cfg.get_auto_stop_time_range();
    m_points_range = m_cfg.get_auto_stop_points_range();
    m_interval_range = m_cfg.get_interval_range();

    auto* top = new QVBoxLayout(this);

    // Record position.
    auto* position = new ui_group_box_t("Record position", this);
    auto* pos_layout = new QVBoxLayout(position);
    auto* memory = new ui_radio_button_t("Random access memory", position);
    auto* file = new ui_radio_button_t("File system", position);
    m_position_group = new QButtonGroup(this);
    m_position_group->addButton(memory, 0);
    m_position_group->addButton(file, 1);
    (m_record_position == 1 ? file : memory)->setChecked(true);
    pos_layout->addWidget(memory);
    auto* file_row = new QHBoxLayout();
    file_row->addWidget(file);
    file_row->addWidget(new ui_label_t("path:", position));
    m_path_edit = new ui_line_edit_t(m_path, position);
    file_row->addWidget(m_path_edit, 1);
    m_path_button = new ui_push_button_t("...", position);
    m_path_button->setFixedWidth(30);
    file_row->addWidget(m_path_button);
    pos_layout->addLayout(file_row);
    top->addWidget(position);

    // Auto stop.
    auto* stop = new ui_group_box_t("Auto stop", this);
    auto* stop_layout = new QVBoxLayout(stop);
    m_enable = new ui_check_box_t("Auto stop enable", stop);
    m_enable->setChecked(m_auto_stop_enable);
    stop_layout->addWidget(m_enable);
    // Boxes made here show whole numbers only and get their value after their range, so the value
    // is clamped to it.
    auto make_box = [&](const QString& suffix, double lo, double hi, double value) {
        auto* b = new ui_double_spin_box_t(stop);
        b->setDecimals(0);
        b->setSuffix(suffix);
        b->setRange(lo, hi);
        b->setValue(value);
        return b;
    };
    auto* duration = new ui_radio_button_t("Duration", stop);
    auto* points = new ui_radio_button_t("Number of points", stop);
    m_mode_group = new QButtonGroup(this);
    m_mode_group->addButton(duration, 0);
    m_mode_group->addButton(points, 1);
    (m_auto_stop_mode == 1 ? points : duration)->setChecked(true);
    // The hour limit is the upper end of the time range in whole hours, cut off: an upper end of
    // 90000 s allows 25 h. Minutes and seconds are held to 0–59.
    m_hour_box = make_box(" h", 0, static_cast<double>(static_cast<std::uint32_t>(m_time_range.second) / 3600), m_hour);
    m_minute_box = make_box(" min", 0, 59, m_minute);
    m_second_box = make_box(" s", 0, 59, m_second);
    auto* duration_row = new QHBoxLayout();
    duration_row->addWidget(duration);
    duration_row->addWidget(m_hour_box);
    duration_row->addWidget(m_minute_box);
    duration_row->addWidget(m_second_box);
    stop_layout->addLayout(duration_row);
    m_points = make_box(" Points", m_points_range.first, m_points_range.second, m_point_num);
    auto* points_row = new QHBoxLayout();
    points_row->addWidget(points);
    points_row->addWidget(m_points);
    points_row->addStretch(1);
    stop_layout->addLayout(points_row);
    top->addWidget(stop);

    // Interval.
    auto* interval = new ui_group_box_t("Interval", this);
    auto* interval_layout = new QHBoxLayout(interval);
    m_interval = new ui_double_spin_box_t(interval);
    m_interval->setDecimals(1);
    m_interval->setSuffix(" s");
    m_interval->setRange(m_interval_range.first, m_interval_range.second);
    m_interval->setValue(m_interval_time);
    interval_layout->addWidget(m_interval);
    interval_layout->addStretch(1);
    top->addWidget(interval);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_ok = new ui_push_button_t("OK", this);
    m_ok->setMinimumWidth(50);
    m_cancel = new ui_push_button_t("Cancel", this);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    top->addLayout(buttons);

    using self = ui_operate_wave_record_setting_window_t;
    // The connections come after every setValue above, so the initial values fire no slots.
    connect(m_path_button, &QPushButton::clicked, this, &self::file_path_select_button_slot);
    connect(m_ok, &QPushButton::clicked, this, &self::ok_button_slot);
    connect(m_cancel, &QPushButton::clicked, this, &self::cancel_button_slot);
    connect(m_enable, &QCheckBox::stateChanged, this, &self::auto_stop_enable_check_box_state_change_slot);
    connect(m_hour_box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &self::auto_stop_duration_hour_input_slot);
    connect(m_minute_box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &self::auto_stop_duration_minute_input_slot);
    connect(m_second_box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &self::auto_stop_duration_second_input_slot);
    connect(m_points, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &self::auto_stop_point_num_input_slot);
    // idToggled fires for the button that is unchecked as well as the one that is checked. The
    // slots act only on checked.
    connect(m_mode_group, &QButtonGroup::idToggled, this, &self::auto_step_mode_radio_input);
    connect(m_interval, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &self::record_interval_input);
    connect(m_position_group, &QButtonGroup::idToggled, this, &self::record_position_radio_input);
    // A path typed by hand counts as much as one chosen with "...".
    connect(m_path_edit, &QLineEdit::textChanged, this, [this](const QString& text) { m_path = text; });
}

void ui_operate_wave_record_setting_window_t::_total()
{
    // Recomputed on every change to a part. Example: 1 h, 2 min and 5 s give 3725 s.
    m_duration_tatol_time = m_hour * 3600 + m_minute * 60 + m_second;
}

void ui_operate_wave_record_setting_window_t::file_path_select_button_slot()
{
    // A cancelled dialog leaves the previous path. setText also fires textChanged, which writes
    // the same path again.
    const QString file = ui_dialog::save_file(this, "Select file path", "./", "csv(*.csv)");
    if (!file.isEmpty()) {
        m_path = file;
        m_path_edit->setText(file);
    }
}

void ui_operate_wave_record_setting_window_t::ok_button_slot()
{
    // While a recording runs, nothing is stored and the window stays open.
    if (m_cfg.get_record_run_state().run) {
        ui_dialog::warning(this, "Warnning!", "Please stop recording before performing this operation.");
        return;
    }
    // store_record_settings returns the stored settings by value, and the worker lambda captures
    // that copy rather than this. The call therefore does not depend on the window, which close()
    // deletes next.
    const cfg_wave_settings_t stored = m_cfg.store_record_settings(
        m_record_position, m_path.toLocal8Bit().toStdString(), m_auto_stop_enable, m_auto_stop_mode,
        m_duration_tatol_time, m_point_num, m_interval_time);
    // The engine may be in a step talking to the instrument: the settings
    // reach it through the instrument's worker.
    ui_panel_call::run(m_mngr, [stored](mngr_t* m) { m->device()->wave().send_record_settings(stored); });
    close();
}

void ui_operate_wave_record_setting_window_t::cancel_button_slot() { close(); }

void ui_operate_wave_record_setting_window_t::auto_stop_enable_check_box_state_change_slot(int state)
{
    // A partially checked state leaves the flag as it was.
    if (state == Qt::Checked)
        m_auto_stop_enable = true;
    else if (state == Qt::Unchecked)
        m_auto_stop_enable = false;
}

void ui_operate_wave_record_setting_window_t::auto_stop_duration_hour_input_slot(double value)
{
    m_hour = value;
    _total();
}

void ui_operate_wave_record_setting_window_t::auto_stop_duration_minute_input_slot(double value)
{
    m_minute = value;
    _total();
}

void ui_operate_wave_record_setting_window_t::auto_stop_duration_second_input_slot(double value)
{
    m_second = value;
    _total();
}

void ui_operate_wave_record_setting_window_t::auto_stop_point_num_input_slot(double value)
{
    // Negative input is stored as 0, and any fraction is dropped.
    m_point_num = value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

void ui_operate_wave_record_setting_window_t::auto_step_mode_radio_input(int id, bool checked)
{
    // Id 0 is Duration and id 1 is Number of points, as added to m_mode_group.
    if (checked)
        m_auto_stop_mode = static_cast<std::uint32_t>(id);
}

void ui_operate_wave_record_setting_window_t::record_interval_input(double value) { m_interval_time = value; }

void ui_operate_wave_record_setting_window_t::record_position_radio_input(int id, bool checked)
{
    // Id 0 is memory and id 1 is file, as added to m_position_group.
    if (checked)
        m_record_position = static_cast<std::uint32_t>(id);
}
