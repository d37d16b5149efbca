#pragma once
// Shared by the GUI tests: a Qt application on the offscreen platform and a
// recorder that stands in for the user at every dialog.

#include "ui/ui_dialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <deque>
#include <vector>

// Records every dialog the program would show and answers it: file dialogs
// from the queued file names (cancel when none is left), questions with
// the queued buttons (No when none is left).
class dialog_recorder_t {
public:
    dialog_recorder_t();
    ~dialog_recorder_t();
    dialog_recorder_t(const dialog_recorder_t&) = delete;
    dialog_recorder_t& operator=(const dialog_recorder_t&) = delete;

    std::vector<ui_dialog_request_t> requests;
    std::deque<QString> files;
    std::deque<QMessageBox::StandardButton> buttons;

    // Texts of the message boxes shown, in order.
    QStringList texts() const;
    void clear() { requests.clear(); }
};

// Runs queued events (deferred deletes included) until nothing is left.
void drain_events();

// Runs the event loop until `done` is true or `ms` milliseconds have passed;
// false on the time-out.
template <class F>
bool ui_wait_for(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void ui_pause(int ms)
{
    ui_wait_for([] { return false; }, ms);
}
