/*
 * Declares the Record Setting window. It keeps a working copy of each setting in its members,
 * filled from the wave settings when the window is built and changed by the slots. The copy
 * reaches the wave settings only in ok_button_slot. The getters give tests the working copy and
 * the widgets.
 */
#pragma once
// The "Record Setting" window: record position and path, automatic stop by
// duration or number of points, and the acquisition interval.  Edits are
// applied on OK, and only while no recording runs.

#include "cfg/cfg_wave_settings.h"

#include <QString>
#include <QWidget>

#include <cstdint>

class mngr_t;
class cfg_data_wave_t;
class QButtonGroup;
class ui_check_box_t;
class ui_double_spin_box_t;
class ui_line_edit_t;
class ui_push_button_t;

class ui_operate_wave_record_setting_window_t : public QWidget {
    Q_OBJECT
public:
    ui_operate_wave_record_setting_window_t(QWidget* parent, mngr_t* mngr);

    // Dialog state, for tests.
    std::uint32_t record_position() const { return m_record_position; }
    const QString& path() const { return m_path; }
    bool auto_stop_enable() const { return m_auto_stop_enable; }
    std::uint32_t auto_stop_mode() const { return m_auto_stop_mode; }
    double duration_total_time() const { return m_duration_tatol_time; }
    std::uint32_t point_num() const { return m_point_num; }
    double interval_time() const { return m_interval_time; }

    QButtonGroup* position_group() const { return m_position_group; }
    QButtonGroup* mode_group() const { return m_mode_group; }
    ui_line_edit_t* path_edit() const { return m_path_edit; }
    ui_push_button_t* path_button() const { return m_path_button; }
    ui_check_box_t* enable_check_box() const { return m_enable; }
    ui_double_spin_box_t* hour_input() const { return m_hour_box; }
    ui_double_spin_box_t* minute_input() const { return m_minute_box; }
    ui_double_spin_box_t* second_input() const { return m_second_box; }
    ui_double_spin_box_t* point_input() const { return m_points; }
    ui_double_spin_box_t* interval_input() const { return m_interval; }
    ui_push_button_t* ok_button() const { return m_ok; }
    ui_push_button_t* cancel_button() const { return m_cancel; }

public slots:
    void file_path_select_button_slot();
    void ok_button_slot();
    void cancel_button_slot();
    void auto_stop_enable_check_box_state_change_slot(int state);
    void auto_stop_duration_hour_input_slot(double value);
    void auto_stop_duration_minute_input_slot(double value);
    void auto_stop_duration_second_input_slot(double value);
    void auto_stop_point_num_input_slot(double value);
    void auto_step_mode_radio_input(int id, bool checked);
    void record_interval_input(double value);
    void record_position_radio_input(int id, bool checked);

private:
    // Sets m_duration_tatol_time from the hour, minute and second parts.
    void _total();

    mngr_t* m_mngr;
    cfg_data_wave_t& m_cfg;

    // 0 for memory and 1 for file, the ids of m_position_group.
    std::uint32_t m_record_position = 0;
    QString m_path;
    bool m_auto_stop_enable = false;
    std::uint32_t m_auto_stop_mode = 0;
    // The three parts of the auto-stop duration, kept as doubles as the spin boxes give them.
    double m_hour = 0, m_minute = 0, m_second = 0;
    // Total seconds of the three parts above, sent on OK.
    double m_duration_tatol_time = 0;
    std::uint32_t m_point_num = 0;
    // The default is replaced by the stored interval in the constructor.
    double m_interval_time = 0.5;
    // Read once in the constructor. They bound the hour, points and interval boxes.
    cfg_range_t m_time_range;
    cfg_range_t m_points_range;
    cfg_range_t m_interval_range;

    QButtonGroup* m_position_group = nullptr;
    QButtonGroup* m_mode_group = nullptr;
    ui_line_edit_t* m_path_edit = nullptr;
    ui_push_button_t* m_path_button = nullptr;
    ui_check_box_t* m_enable = nullptr;
    ui_double_spin_box_t* m_hour_box = nullptr;
    ui_double_spin_box_t* m_minute_box = nullptr;
    ui_double_spin_box_t* m_second_box = nullptr;
    ui_double_spin_box_t* m_points = nullptr;
    ui_double_spin_box_t* m_interval = nullptr;
    ui_push_button_t* m_ok = nullptr;
    ui_push_button_t* m_cancel = nullptr;
};
