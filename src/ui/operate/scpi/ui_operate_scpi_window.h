#pragma once

#include "ui/operate/ui_operate_base_window.h"

class ui_operate_scpi_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    using ui_operate_base_window_t::ui_operate_base_window_t;
};
