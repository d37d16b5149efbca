#pragma once
// One channel row of the Home page: switch, measurements, sense and priority,
// set-points with "Set", the list flags and the statistics line.

#include "ui/ui_bundle.h"
#include "ui/ui_metatypes.h"

#include <QFrame>
#include <QString>

class QButtonGroup;
class QGridLayout;
class cfg_data_home_t;
class mngr_t;
class ui_check_box_t;
class ui_device_mngr_t;
class ui_double_spin_box_t;
class ui_label_t;
class ui_operate_home_window_t;
class ui_push_button_t;
class ui_radio_button_t;
class ui_switch_button_t;

class ui_operate_home_channel_widget_t : public QFrame {
    Q_OBJECT
public:
    ui_operate_home_channel_widget_t(ui_operate_home_window_t* home, ui_device_mngr_t* device_mngr, plib_ch_t ch);

    plib_ch_t channel() const { return m_ch; }
    // Shows a measurement; one that is not all numbers leaves the labels.
    void show_measurement(const plib_latest_data_t& data);
    void show_statistics(const ui_bundle::ui_channel_stats_t& stats);
    // Mirrors a state already stored and sent: no signal, no driver call.
    void set_switch_silent(plib_switch_t state);

    ui_switch_button_t* switch_button() const { return m_switch; }
    ui_label_t* voltage_label() const { return m_voltage_label; }
    ui_label_t* current_label() const { return m_current_label; }
    ui_label_t* power_label() const { return m_power_label; }
    ui_label_t* stats_label() const { return m_stats_label; }
    ui_label_t* totals_label() const { return m_totals_label; }
    QButtonGroup* sense_group() const { return m_sense_group; }
    QButtonGroup* priority_group() const { return m_priority_group; }
    ui_push_button_t* set_button() const { return m_set; }
    ui_double_spin_box_t* voltage_spin() const { return m_voltage_spin; }
    ui_double_spin_box_t* current_spin() const { return m_current_spin; }
    ui_check_box_t* output_enable_box() const { return m_output_enable; }
    ui_check_box_t* list_enable_box() const { return m_list_enable; }
    ui_check_box_t* list_coupling_box() const { return m_list_coupling; }

signals:
    void priority_changed(int ch);
    void output_state_changed(int ch, plib_switch_t stat);

public slots:
    void device_connected(QString res);

private:
    void _init_content();
    void _load();
    void _connect();
    // Puts the controls back to the stored values (after a refused change).
    void _sync_controls();
    // Empty when the change may go ahead; else the text, already shown.
    bool _refused(const std::string& text);
    std::string _output_guard();
    std::string _list_guard();
    // Hands a driver sequence to the instrument's worker; a failure goes to
    // the status bar under `action`.
    template <class Work>
    void _send(const QString& action, Work work);

    void _on_switch(int state);
    void _on_sense_pressed(int id);
    void _on_priority_pressed(int id);
    void _on_priority_released(int id);
    void _on_set();
    void _on_output_enable_pressed();
    void _on_list_enable_pressed();
    void _on_list_coupling_pressed();

    ui_operate_home_window_t* m_home;
    ui_device_mngr_t* m_device_mngr;
    mngr_t* m_mngr;
    plib_ch_t m_ch;

    QGridLayout* m_layout = nullptr;
    ui_label_t* m_name = nullptr;
    ui_switch_button_t* m_switch = nullptr;
    ui_label_t* m_voltage_label = nullptr;
    ui_label_t* m_current_label = nullptr;
    ui_label_t* m_power_label = nullptr;
    ui_radio_button_t* m_2wire = nullptr;
    ui_radio_button_t* m_4wire = nullptr;
    QButtonGroup* m_sense_group = nullptr;
    ui_radio_button_t* m_cc = nullptr;
    ui_radio_button_t* m_cv = nullptr;
    QButtonGroup* m_priority_group = nullptr;
    ui_push_button_t* m_set = nullptr;
    ui_double_spin_box_t* m_voltage_spin = nullptr;
    ui_double_spin_box_t* m_current_spin = nullptr;
    ui_check_box_t* m_output_enable = nullptr;
    ui_check_box_t* m_list_enable = nullptr;
    ui_check_box_t* m_list_coupling = nullptr;
    ui_label_t* m_stats_label = nullptr;
    ui_label_t* m_totals_label = nullptr;
};
