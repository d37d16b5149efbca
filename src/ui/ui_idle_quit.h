#pragma once
// Start-up measurement: ends the event loop once the window has painted and
// the loop has gone idle (used by scripts/bench-startup.sh).

class QWidget;

// With the environment variable ARBEL_QUIT_WHEN_IDLE set, quits once `window`
// has been painted and no event is pending; otherwise does nothing. A value
// holding the launch time in steady-clock nanoseconds also prints
// "idle-ms <milliseconds from launch>".
void ui_quit_when_idle(QWidget* window);
