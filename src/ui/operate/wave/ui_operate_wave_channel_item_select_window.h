/*
 * Declares the per-channel row of curve switches. Its signals tell a listener which channel and
 * item changed (item 0 is voltage, item 1 is current); the display window listens for these.
 */
#pragma once
// One channel's curve switches ("Voltage", "Current") with a colour button
// each.

#include "plib/plib.h"

#include <QWidget>

class cfg_data_wave_t;
class ui_check_box_t;
class QPushButton;

class ui_operate_wave_channel_item_select_window_t : public QWidget {
    Q_OBJECT
public:
    ui_operate_wave_channel_item_select_window_t(QWidget* parent, cfg_data_wave_t& cfg, plib_ch_t ch);

    plib_ch_t channel() const { return m_ch; }
    ui_check_box_t* volt_check_box() const { return m_volt_check; }
    ui_check_box_t* curr_check_box() const { return m_curr_check; }
    QPushButton* volt_color_button() const { return m_volt_color; }
    QPushButton* curr_color_button() const { return m_curr_color; }

signals:
    // `state` is the Qt check state forwarded from the check box. Receivers compare it with
    // Qt::Checked and Qt::Unchecked.
    void volt_curr_check_box_change_signal(int ch, int item, int state);
    void volt_curr_curve_color_change_signal(int ch, int item);

public slots:
    void volt_curr_curve_visible_check_box_slot(int state);
    void volt_curr_curve_color_select_button_slot();

private:
    static QString _style(std::uint32_t rgb);

    // Held by reference: the configuration must outlive the widget, because every slot writes into
    // it.
    cfg_data_wave_t& m_cfg;
    plib_ch_t m_ch;
    ui_check_box_t* m_volt_check = nullptr;
    ui_check_box_t* m_curr_check = nullptr;
    QPushButton* m_volt_color = nullptr;
    QPushButton* m_curr_color = nullptr;
};
