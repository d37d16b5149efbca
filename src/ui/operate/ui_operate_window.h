#pragma once

#include "ui/ui_metatypes.h"

#include <QTabWidget>

#include <memory>
#include <mutex>

class ui_device_mngr_t;
class ui_operate_home_window_t;
class ui_operate_wave_window_t;
class ui_operate_list_window_t;
class ui_operate_scpi_window_t;
class ui_operate_upgrade_window_t;

// The panels of one instrument; which exist depends on its driver.
class ui_operate_window_t : public QTabWidget {
    Q_OBJECT
public:
    ui_operate_window_t(QWidget* parent, ui_device_mngr_t* device_mngr);
    ~ui_operate_window_t() override;

    ui_device_mngr_t* device_mngr() const { return m_device_mngr; }
    ui_operate_home_window_t* home() const { return m_home; }
    ui_operate_wave_window_t* wave() const { return m_wave; }
    ui_operate_list_window_t* list() const { return m_list; }
    ui_operate_scpi_window_t* scpi() const { return m_scpi; }
    ui_operate_upgrade_window_t* upgrade() const { return m_upgrade; }

    // Set while this window's acquisition is paused because a page without
    // measurements is in front.  Each window has its own: a pause in one tab
    // says nothing about another's acquisition.
    bool tab_switch_paused() const { return m_tab_switch_paused; }

signals:
    void recv_remote_notify(int type);
    void measurement_change(int type);

public slots:
    void process_tabbar_clicked(int tab);
    void process_connect_change(plib_switch_t state);
    void process_remote_notify(int type);

private:
    // The notification callbacks run on service threads and may still be
    // running when this window goes away (the services copy a callback
    // before calling it): they reach the window only through this relay,
    // which the destructor empties under its lock.
    struct notify_relay_t {
        std::mutex mutex;
        ui_operate_window_t* window = nullptr;
    };

    void _init_content();

    std::shared_ptr<notify_relay_t> m_relay = std::make_shared<notify_relay_t>();
    ui_device_mngr_t* m_device_mngr = nullptr;
    bool m_tab_switch_paused = false;
    ui_operate_home_window_t* m_home = nullptr;
    ui_operate_wave_window_t* m_wave = nullptr;
    ui_operate_list_window_t* m_list = nullptr;
    ui_operate_scpi_window_t* m_scpi = nullptr;
    ui_operate_upgrade_window_t* m_upgrade = nullptr;
};
