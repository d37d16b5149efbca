/*
 * Builds the File and Help menus and keeps a pointer to each action for the accessors. Save writes
 * all bundles to a chosen file. Recall hands the chosen path to the manage window through a
 * signal. Refresh, All outputs off and Exit act directly or through a signal. Help opens the
 * shared help window on one of two pages, the website, or the About box. Save starts disabled and
 * is enabled only while the manage window reports at least one device.
 */
#include "ui/ui_menu_bar.h"

#include "ui/manage/ui_manage_window.h"
#include "ui/ui_bundle.h"
#include "ui/ui_about_window.h"
#include "ui/ui_dialog.h"
#include "ui/ui_help_window.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>

ui_menu_bar_t::ui_menu_bar_t(QMainWindow* main_window, ui_manage_window_t* manage, QWidget* parent)
    : QMenuBar(parent), m_main_window(main_window), m_manage(manage)
{
    QMenu* file = addMenu(tr("&File"));
    m_save = file->addAction("Save", this, &ui_menu_bar_t::save_slot, QKeySequence("Ctrl+S"));
    m_recall = file->addAction("Recall", this, &ui_menu_bar_t::recall_slot, QKeySequence("Ctrl+R"));
    m_refresh = file->addAction("Refresh", this, [this] {
        if (m_manage != nullptr) {
            m_manage->refresh_front(true);
        }
    }, QKeySequence(Qt::Key_F5));
    file->addSeparator();
    // Within reach from every tab: the shortcut belongs to the main window.
    m_all_off = file->addAction("All outputs off", this, &ui_menu_bar_t::all_outputs_off_signal,
                                QKeySequence("Ctrl+Shift+O"));
    m_all_off->setShortcutContext(Qt::ApplicationShortcut);
    file->addSeparator();
    m_exit = file->addAction("Exit", this, [] { QApplication::exit(0); }, QKeySequence("Ctrl+Q"));

    QMenu* help = addMenu(tr("&Help"));
    QMenu* contents = help->addMenu("Contents");
    m_help_cn = contents->addAction("Help_CN", this, [this] { ui_help_window_t::open(m_main_window, "help/Arbelcraft_CN.html"); });
    m_help_en = contents->addAction("Help_EN", this, [this] { ui_help_window_t::open(m_main_window, "help/Arbelcraft_EN.html"); });
    m_website = help->addAction("Website", this, [] { ui_dialog::open_url(website()); });
    m_about = help->addAction("About", this, [this] {
        // The About box is modal and exists only for the duration of this exec call.
        ui_about_window_t about(m_main_window);
        about.exec();
    });

    m_save->setEnabled(false);
}

// A count of 0 disables Save; 1 or more enables it.
void ui_menu_bar_t::process_device_count_changed(int cnt) { m_save->setEnabled(cnt >= 1); }

void ui_menu_bar_t::save_slot()
{
    const QString name = ui_dialog::save_file(m_main_window, "Select file path", "./", "power(*.power)");
    if (name.isEmpty()) {
        return;
    }
    // The chosen path is converted with the local 8-bit encoding into the std::string that
    // save_all takes; a cancelled dialog returned earlier, and nothing was saved.
    const std::string path = name.toLocal8Bit().toStdString();
    // A false return from save_all is reported only through the warning box.
    if (!ui_bundle::save_all(path)) {
        ui_dialog::warning(m_main_window, "Tips", "Failed to save the file!");
    }
}

void ui_menu_bar_t::recall_slot()
{
    const QString name = ui_dialog::open_file(m_main_window, "Select file path", "./", "power(*.power)");
    if (name.isEmpty()) {
        return;
    }
    // The manage window loads the file through the connection the main window made; this slot does
    // no loading of its own.
    emit recall_config_data_from_xml_file_signal(name.toLocal8Bit().toStdString());
}
