#pragma once

#include "ui/operate/ui_operate_base_window.h"

class ui_operate_wave_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    using ui_operate_base_window_t::ui_operate_base_window_t;

public slots:
    void update_measurement(int acq_notify_type);
    void wave_vector_buff_full_process(int acq_notify_type);
};
