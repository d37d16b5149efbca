// Takes the picture of the main window used in the documentation: starts as
// the program does, connects the given resource from the add tab as a
// double-click there would, lets measurements arrive, and saves the window.
//
//   ui_screenshot <output.png> <resource> [delay ms]
// A resource of "-" connects nothing and leaves the add tab in front.

#include "ui/connect/ui_registry.h"
#include "ui/manage/ui_manage_window.h"
#include "ui/ui_application.h"
#include "ui/ui_main_window.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ui_screenshot <output.png> <resource> [delay ms]\n");
        return 2;
    }
    const QString out = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString res = QString::fromLocal8Bit(argv[2]);
    const int delay = argc > 3 ? std::atoi(argv[3]) : 3000;

    ui_application_t app(argc, argv);
    ui_application_t::enter_program_directory();
    ui_registry::set_folder(ui_application_t::resource_folder().toLocal8Bit().toStdString());
    ui_application_t::install_style_sheet();
    ui_application_t::install_font();

    auto window = std::make_unique<ui_main_window_t>();
    window->resize(1280, 640);
    window->show();
    ui_manage_window_t* manage = window->manage_window();
    manage->setCurrentWidget(manage->add_page());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (res != "-") {
        manage->add_page()->process_connect(res);
    }
    t.restart();
    while (t.elapsed() < delay) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const bool ok = window->grab().save(out);
    std::fprintf(stderr, "ui_screenshot: %s %s (%d device tab(s))\n", ok ? "wrote" : "could not write", qPrintable(out),
                 manage->device_count());
    window.reset();
    return ok && manage != nullptr ? 0 : 1;
}
