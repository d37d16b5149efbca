/*
 * Creates the application, points the registry at the resource folder, installs the style sheet
 * and font, then shows the main window and runs the event loop until it exits.
 */
#include "ui/ui_application.h"
#include "ui/ui_idle_quit.h"
#include "ui/ui_main_window.h"
#include "ui/connect/ui_registry.h"

#include <memory>

int main(int argc, char** argv)
{
    const std::string config_path = ui_application_t::config_path_argument(argc, argv);
    auto app = std::make_unique<ui_application_t>(argc, argv);
    ui_application_t::enter_program_directory();
    ui_registry::set_folder(ui_application_t::resource_folder().toLocal8Bit().toStdString());
    ui_application_t::install_style_sheet();
    ui_application_t::install_font();

    auto window = std::make_unique<ui_main_window_t>(config_path);
    ui_quit_when_idle(window.get());
    window->show();
    const int code = app->exec();
    // The window is released before the application object, so it is destroyed while the
    // application still exists.
    window.reset();
    app.reset();
    return code;
}
