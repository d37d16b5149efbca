#pragma once

#include "ui/operate/ui_operate_base_window.h"

#include <QList>

#include <map>

class ui_operate_home_channel_widget_t;
class ui_operate_home_on_off_widget_t;
class ui_operate_home_output_widget_t;
class ui_push_button_t;
class QGroupBox;

// The Home page: one row per channel, "Output State", "Work Mode" and the
// statistics reset.  Every instrument call goes through the panel call path.
class ui_operate_home_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    ui_operate_home_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr);

    const QList<ui_operate_home_channel_widget_t*>& channel_widgets() const { return m_channels; }
    ui_operate_home_channel_widget_t* channel_widget(int ch) const;
    ui_operate_home_on_off_widget_t* on_off_widget() const { return m_on_off; }
    ui_operate_home_output_widget_t* output_widget() const { return m_output; }
    ui_push_button_t* reset_button() const { return m_reset; }

signals:
    void channel_priority_changed(int ch);

public slots:
    void update_measurement(int acq_notify_type);
    void process_priority_change(int ch);
    void process_list_run_state_change(int ch);
    void process_output_state_all_change(plib_switch_t stat);
    void process_output_state_change(int ch, plib_switch_t stat);
    // The outputs were stored elsewhere (the bench overview): show them.
    void process_stored_output_change();

private:
    void _show_statistics();

    QList<ui_operate_home_channel_widget_t*> m_channels;
    ui_operate_home_on_off_widget_t* m_on_off = nullptr;
    ui_operate_home_output_widget_t* m_output = nullptr;
    QGroupBox* m_stats_box = nullptr;
    ui_push_button_t* m_reset = nullptr;
    // The list run state last seen per channel of this instrument (stopped
    // until told otherwise), so one channel's stop says nothing about another.
    std::map<int, int> m_list_run_state;
};
