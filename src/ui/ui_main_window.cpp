/*
 * Assembles the main window from the manage window as central widget, the menu bar and the status
 * bar. It registers the status bar with the shared status-bar manager. Menu signals for recall and
 * all-outputs-off are wired to the manage window, and the device count flows back to the menu. A
 * config path given at construction is recalled only after these connections exist. On close,
 * every device page is checked for a running firmware upgrade, and the user is asked before those
 * upgrades are cancelled.
 */
#include "ui/ui_icon.h"
#include "ui/ui_main_window.h"

#include "ui/manage/ui_manage_window.h"
#include "ui/mngr/ui_status_bar_mngr.h"
#include "ui/operate/ui_status_bar.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/operate/upgrade/ui_operate_upgrade_window.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_dialog.h"
#include "ui/ui_menu_bar.h"

#include <QCloseEvent>

#include <vector>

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
    connect(m_menu_bar, &ui_menu_bar_t::all_outputs_off_signal, m_manage, &ui_manage_window_t::all_outputs_off);

    if (!config_path.empty()) {
        // Runs after the connections, so a device_count_change emitted during the recall still
        // reaches the menu bar.
        m_manage->recall_config_data_from_xml_file(config_path);
    }
}

ui_main_window_t::~ui_main_window_t()
{
    // Unregistered before the deletes so that no message is sent to a status bar that is being
    // destroyed.
    ui_status_bar_mngr_t::instance().set_status_bar(nullptr);
    delete m_status_bar;
    delete m_menu_bar;
    delete m_manage;
}

void ui_main_window_t::closeEvent(QCloseEvent* event)
{
    // All running upgrades are gathered first so the question is asked once, however many devices
    // are upgrading.
    std::vector<ui_operate_upgrade_window_t*> running;
    for (int i = 0; i < m_manage->device_count(); ++i) {
        ui_central_widget_t* page = m_manage->device_page(i);
        ui_operate_window_t* op = page != nullptr ? page->operate_window() : nullptr;
        if (op != nullptr && op->upgrade() != nullptr && op->upgrade()->is_running()) {
            running.push_back(op->upgrade());
        }
    }
    if (!running.empty()) {
        if (!ui_dialog::question(this, "Tips",
                                 "A firmware upgrade is running. Stop it and quit? An instrument already in its "
                                 "bootloader stays there until the upgrade is run again.")) {
            // Ignoring the event keeps the window open and leaves the upgrades running.
            event->ignore();
            return;
        }
        for (ui_operate_upgrade_window_t* w : running) {
            // Each upgrade is stopped before the base handler accepts the close.
            w->cancel_and_wait();
        }
    }
    QMainWindow::closeEvent(event);
}
