/*
 * Gives each page of an operate window the device manager it was built with, held as a plain
 * pointer the page never deletes.
 */
#pragma once

#include "ui/ui_metatypes.h"

#include <QFrame>

class ui_device_mngr_t;
class ui_operate_window_t;

// Common base of the operate window's pages.
class ui_operate_base_window_t : public QFrame {
    Q_OBJECT
public:
    ui_operate_base_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr);

    ui_device_mngr_t* device_mngr() const { return m_device_mngr; }

protected:
    ui_device_mngr_t* m_device_mngr = nullptr;
};
