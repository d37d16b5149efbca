/*
 * Keeps the page's device manager and parents the page to its operate window.
 */
#include "ui/operate/ui_operate_base_window.h"

#include "ui/operate/ui_operate_window.h"

ui_operate_base_window_t::ui_operate_base_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr)
    : QFrame(parent), m_device_mngr(device_mngr)
{
}
