#pragma once

#include "ui/operate/ui_operate_base_window.h"

class ui_operate_list_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    using ui_operate_base_window_t::ui_operate_base_window_t;

signals:
    void list_run_state_changed(int ch);

public slots:
    void process_channel_priority_change(int ch);
};
