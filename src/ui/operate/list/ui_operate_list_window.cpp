#include "ui/operate/list/ui_operate_list_window.h"

void ui_operate_list_window_t::process_channel_priority_change(int) {}
