#include "ui/operate/home/ui_operate_home_window.h"

void ui_operate_home_window_t::update_measurement(int) {}
void ui_operate_home_window_t::process_list_run_state_change(int) {}
