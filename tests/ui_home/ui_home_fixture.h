#pragma once
// One instrument tab's device manager and operate window, without the main
// window, for the Home page tests.

#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/home/ui_operate_home_channel_widget.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/operate/ui_operate_window.h"

#include <QWidget>

#include <memory>
#include <string>

class mngr_t;

class home_tab_t {
public:
    explicit home_tab_t(const std::string& model);
    ~home_tab_t();

    // Connects and waits until the outcome and the calls it started are
    // through; true when the tab is connected.
    bool connect(const std::string& res);
    // Waits until the instrument's worker is idle and its outcomes arrived.
    void settle();

    mngr_t* mngr() const;
    ui_device_mngr_t* device_mngr() const { return m_device_mngr.get(); }
    ui_operate_window_t* operate() const { return m_operate; }
    ui_operate_home_window_t* home() const { return m_operate->home(); }
    ui_operate_home_channel_widget_t* ch(int ch) const { return home()->channel_widget(ch); }
    QWidget* page() const { return m_page.get(); }

private:
    std::unique_ptr<QWidget> m_page;
    std::unique_ptr<ui_device_mngr_t> m_device_mngr;
    ui_operate_window_t* m_operate = nullptr;
};

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

