/*
 * Declares one device tab as a horizontal splitter. It holds a connect window and an operate
 * window, both built around a device manager that the tab creates and deletes itself.
 */
#pragma once

#include <QSplitter>

#include <pugixml.hpp>

#include <string>

class ui_connect_window_t;
class ui_device_mngr_t;
class ui_operate_window_t;

// One device tab: the instrument's connect window beside its operate window.
class ui_central_widget_t : public QSplitter {
    Q_OBJECT
public:
    ui_central_widget_t(const std::string& model, pugi::xml_node cfg, QWidget* parent = nullptr);
    ~ui_central_widget_t() override;

    ui_device_mngr_t* device_mngr() const { return m_device_mngr; }
    ui_connect_window_t* connect_window() const { return m_connect; }
    ui_operate_window_t* operate_window() const { return m_operate; }

private:
    // All three are created in the constructor and deleted explicitly in the destructor, the
    // windows before the manager.
    ui_device_mngr_t* m_device_mngr = nullptr;
    ui_connect_window_t* m_connect = nullptr;
    ui_operate_window_t* m_operate = nullptr;
};
