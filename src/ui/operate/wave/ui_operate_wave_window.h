#pragma once
// The Wave tab: settings bar on top, the plot on the left, the channel
// selectors and the record bar on the right.

#include "ui/operate/ui_operate_base_window.h"

#include <vector>

class ui_operate_wave_display_window_t;
class ui_operate_wave_set_window_t;
class ui_operate_wave_channel_item_select_window_t;
class ui_operate_wave_record_control_window_t;

class ui_operate_wave_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    ui_operate_wave_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr);

    ui_operate_wave_display_window_t* display() const { return m_display; }
    ui_operate_wave_set_window_t* set_window() const { return m_set; }
    ui_operate_wave_record_control_window_t* record_window() const { return m_record; }
    const std::vector<ui_operate_wave_channel_item_select_window_t*>& channel_windows() const { return m_items; }

public slots:
    void update_measurement(int acq_notify_type);
    void wave_vector_buff_full_process(int acq_notify_type);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Measurements that arrived while the tab was hidden: drawn when shown.
    bool m_stale = false;
    ui_operate_wave_display_window_t* m_display = nullptr;
    ui_operate_wave_set_window_t* m_set = nullptr;
    ui_operate_wave_record_control_window_t* m_record = nullptr;
    std::vector<ui_operate_wave_channel_item_select_window_t*> m_items;
};
