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

class ui_operate_wave_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    using ui_operate_base_window_t::ui_operate_base_window_t;

public slots:
    void update_measurement(int acq_notify_type);
    void wave_vector_buff_full_process(int acq_notify_type);
};

class ui_operate_list_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    using ui_operate_base_window_t::ui_operate_base_window_t;

signals:
    void list_run_state_changed(int ch);

public slots:
    void process_channel_priority_change(int ch);
};

class ui_operate_scpi_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    using ui_operate_base_window_t::ui_operate_base_window_t;
};

class ui_operate_upgrade_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    using ui_operate_base_window_t::ui_operate_base_window_t;
};
