/*
 * Top-level window that creates the manage window, menu bar and status bar, and exposes them
 * through accessors. Its close handler guards a running firmware upgrade.
 */
#pragma once

#include <QMainWindow>

#include <string>

class ui_manage_window_t;
class ui_menu_bar_t;
class ui_status_bar_t;

class ui_main_window_t : public QMainWindow {
    Q_OBJECT
public:
    explicit ui_main_window_t(const std::string& config_path = std::string(), QWidget* parent = nullptr);
    ~ui_main_window_t() override;

    ui_manage_window_t* manage_window() const { return m_manage; }
    ui_menu_bar_t* menu_bar() const { return m_menu_bar; }
    ui_status_bar_t* status_bar() const { return m_status_bar; }

protected:
    // Asks before leaving while a firmware upgrade runs.
    void closeEvent(QCloseEvent* event) override;

private:
    // The central widget holding the device pages; the menu bar gets the same pointer.
    ui_manage_window_t* m_manage = nullptr;
    ui_menu_bar_t* m_menu_bar = nullptr;
    ui_status_bar_t* m_status_bar = nullptr;
};
