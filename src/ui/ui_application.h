#pragma once

#include <QApplication>
#include <QString>

#include <string>

class ui_application_t : public QApplication {
    Q_OBJECT
public:
    ui_application_t(int& argc, char** argv);

    // Application style sheet from ":/qss/ui.qss"; a missing one leaves the
    // style empty.
    static void install_style_sheet();
    // Registers the embedded font and makes it the application font.
    static void install_font();

    // The first argument after the program name, resolved against the
    // directory the program was started in; empty without one.
    static std::string config_path_argument(int argc, char** argv);
    // Makes the executable's directory the current directory.
    static bool enter_program_directory();
    // Folder for "resource.ini": the executable's, or the per-user
    // configuration folder where the executable's folder cannot be written.
    static QString resource_folder();
    static QString resource_folder(const QString& program_dir, const QString& user_dir);
};
