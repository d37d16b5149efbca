#include "ui/ui_icon.h"
#include "ui/ui_main_window.h"

#include "ui/manage/ui_manage_window.h"
#include "ui/mngr/ui_status_bar_mngr.h"
#include "ui/operate/ui_status_bar.h"
#include "ui/ui_menu_bar.h"

ui_main_window_t::ui_main_window_t(const std::string& config_path, QWidget* parent) : QMainWindow(parent)
{
    m_manage = new ui_manage_window_t(this);
    m_menu_bar = new ui_menu_bar_t(this, m_manage, this);
    m_status_bar = new ui_status_bar_t(this);
    ui_status_bar_mngr_t::instance().set_status_bar(m_status_bar);

    setWindowIcon(ui_icon(":/image/Arbelcraft.png"));
    setWindowTitle("Arbelcraft");
    resize(1024, 512);
    setCentralWidget(m_manage);
    setMenuBar(m_menu_bar);
    setStatusBar(m_status_bar);

    connect(m_menu_bar, &ui_menu_bar_t::recall_config_data_from_xml_file_signal, m_manage,
            &ui_manage_window_t::recall_config_data_from_xml_file);
    connect(m_manage, &ui_manage_window_t::device_count_change, m_menu_bar,
            &ui_menu_bar_t::process_device_count_changed);

    if (!config_path.empty()) {
        m_manage->recall_config_data_from_xml_file(config_path);
    }
}

ui_main_window_t::~ui_main_window_t()
{
    ui_status_bar_mngr_t::instance().set_status_bar(nullptr);
    delete m_status_bar;
    delete m_menu_bar;
    delete m_manage;
}
