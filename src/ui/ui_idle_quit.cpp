#include "ui/ui_idle_quit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace {

// The variable may carry the launch time (steady clock, nanoseconds): then
// the time from launch to idle goes to standard output.
void _report()
{
    bool ok = false;
    const qint64 launched = qEnvironmentVariable("ARBEL_QUIT_WHEN_IDLE").toLongLong(&ok);
    if (!ok || launched <= 1) {
        return;
    }
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    std::printf("idle-ms %.3f\n", static_cast<double>(now - launched) / 1e6);
    std::fflush(stdout);
}

// Watches every paint of the window or its children: opaque children can
// cover the window itself so that it never gets a paint of its own.
class paint_watch_t : public QObject {
public:
    explicit paint_watch_t(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (ev->type() == QEvent::Paint && !m_seen && obj->isWidgetType() &&
            static_cast<QWidget*>(obj)->window() == m_window) {
            m_seen = true;
            // A zero timer fires once the loop has nothing else to do.
            QTimer::singleShot(0, qApp, [] {
                _report();
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(obj, ev);
    }

private:
    QWidget* m_window;
    bool m_seen = false;
};

}  // namespace

void ui_quit_when_idle(QWidget* window)
{
    if (qEnvironmentVariableIsEmpty("ARBEL_QUIT_WHEN_IDLE")) {
        return;
    }
    qApp->installEventFilter(new paint_watch_t(window));
}
