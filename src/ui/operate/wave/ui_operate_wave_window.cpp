#include "ui/operate/wave/ui_operate_wave_window.h"

void ui_operate_wave_window_t::update_measurement(int) {}
void ui_operate_wave_window_t::wave_vector_buff_full_process(int) {}
