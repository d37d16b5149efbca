#include "ui/operate/ui_operate_base_window.h"

#include "ui/operate/ui_operate_window.h"

ui_operate_base_window_t::ui_operate_base_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr)
    : QFrame(parent), m_device_mngr(device_mngr)
{
}

// The panels fill these pages in; until then the pages only take part in the
// operate window's wiring.
void ui_operate_home_window_t::update_measurement(int) {}
void ui_operate_home_window_t::process_list_run_state_change(int) {}
void ui_operate_wave_window_t::update_measurement(int) {}
void ui_operate_wave_window_t::wave_vector_buff_full_process(int) {}
void ui_operate_list_window_t::process_channel_priority_change(int) {}
