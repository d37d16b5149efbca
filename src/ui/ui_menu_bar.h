/*
 * Menu bar of the main window. Its signals carry recall and all-off requests out to the manage
 * window, its slots take the device count and run save and recall, and its accessors expose each
 * action.
 */
#pragma once

#include "ui/ui_metatypes.h"

#include <QMenuBar>

#include <string>

class QAction;
class QMainWindow;
class ui_manage_window_t;

class ui_menu_bar_t : public QMenuBar {
    Q_OBJECT
public:
    ui_menu_bar_t(QMainWindow* main_window, ui_manage_window_t* manage, QWidget* parent = nullptr);

    QAction* save_action() const { return m_save; }
    QAction* recall_action() const { return m_recall; }
    QAction* refresh_action() const { return m_refresh; }
    QAction* all_outputs_off_action() const { return m_all_off; }
    QAction* exit_action() const { return m_exit; }
    QAction* website_action() const { return m_website; }
    QAction* about_action() const { return m_about; }
    QAction* help_en_action() const { return m_help_en; }
    QAction* help_cn_action() const { return m_help_cn; }

    static const char* website() { return "https://arbelcraft.example.org/"; }

signals:
    /* Carries the chosen file path as a std::string, a type that ui_metatypes.h declares to Qt's
       meta-type system. */
    void recall_config_data_from_xml_file_signal(std::string path);
    void all_outputs_off_signal();

public slots:
    void process_device_count_changed(int cnt);
    void save_slot();
    void recall_slot();

private:
    /* Parent for the file dialogs, the help window and the About box; the menu bar does not delete
       it. */
    QMainWindow* m_main_window = nullptr;
    ui_manage_window_t* m_manage = nullptr;
    QAction* m_save = nullptr;
    QAction* m_recall = nullptr;
    QAction* m_refresh = nullptr;
    QAction* m_all_off = nullptr;
    QAction* m_exit = nullptr;
    QAction* m_help_cn = nullptr;
    QAction* m_help_en = nullptr;
    QAction* m_website = nullptr;
    QAction* m_about = nullptr;
};
