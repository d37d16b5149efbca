#pragma once
// Shows the resource and connection state of the device tab in front on the
// one status bar of the process. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <QWidget>

#include "ui/operate/ui_status_bar.h"

class ui_status_bar_mngr_t : public QObject {
    Q_OBJECT
public:
    static ui_status_bar_mngr_t& instance();

    void set_status_bar(ui_status_bar_t* bar);
    void set_active(QWidget* page);
    void set_text(QWidget* page, const QString& text);
    void set_state(QWidget* page, int state);
    void reset();
    // A note about any tab (it names the tab itself), shown for a few seconds.
    void show_message(const QString& text);
    QString message() const;

    QWidget* active() const { return m_active; }
    QString text() const { return m_text; }
    int state() const { return m_state; }

private:
    ui_status_bar_mngr_t() = default;
    void _redraw();

    // Guarded: pages and the bar may go away before this process-wide relay.
    QPointer<ui_status_bar_t> m_bar;
    QPointer<QWidget> m_active;
    QString m_text = "Unavailable";
    int m_state = -1;
};
