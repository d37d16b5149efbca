#pragma once

#include "ui/operate/ui_operate_base_window.h"

class ui_operate_home_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    using ui_operate_base_window_t::ui_operate_base_window_t;

signals:
    void channel_priority_changed(int ch);
    void output_state_changed(int stat);

public slots:
    void update_measurement(int acq_notify_type);
    void process_list_run_state_change(int ch);
};
