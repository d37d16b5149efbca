/*
 * Declares the Wave tab's settings bar, built from the device's wave configuration. Its accessors
 * hand out the three division spin boxes and three Auto buttons so the enclosing tab can wire them
 * to the plot. The three external-change slots carry the other direction, from the plot back into
 * the bar.
 */
#pragma once
// The Wave tab's settings bar: volts, amperes and seconds per division, each
// with an "Auto" button.

#include <QWidget>

class cfg_data_wave_t;
class ui_double_spin_box_t;
class ui_push_button_t;

class ui_operate_wave_set_window_t : public QWidget {
    Q_OBJECT
public:
    ui_operate_wave_set_window_t(QWidget* parent, cfg_data_wave_t& cfg);

    ui_double_spin_box_t* volt_div_input() const { return m_volt_div; }
    ui_double_spin_box_t* curr_div_input() const { return m_curr_div; }
    ui_double_spin_box_t* time_div_input() const { return m_time_div; }
    ui_push_button_t* volt_auto_button() const { return m_volt_auto; }
    ui_push_button_t* curr_auto_button() const { return m_curr_auto; }
    ui_push_button_t* time_auto_button() const { return m_time_auto; }

public slots:
    // These receive divisions the plot chose itself, for example after an Auto press, so the spin
    // boxes show what is drawn.
    void volt_div_external_change_slot(double value);
    void curr_div_external_change_slot(double value);
    void time_div_external_change_slot(double value);

private:
    ui_push_button_t* m_volt_auto = nullptr;
    ui_push_button_t* m_curr_auto = nullptr;
    ui_push_button_t* m_time_auto = nullptr;
    ui_double_spin_box_t* m_volt_div = nullptr;
    ui_double_spin_box_t* m_curr_div = nullptr;
    ui_double_spin_box_t* m_time_div = nullptr;
};
