// Baseline for the start-up benchmark: a bare Qt Widgets window of the main
// window's size, shown and left idle.

#include "ui/ui_idle_quit.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1024, 512);
    window.setWindowTitle("bare");
    ui_quit_when_idle(&window);
    window.show();
    return app.exec();
}
