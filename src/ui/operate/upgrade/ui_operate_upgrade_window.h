#pragma once

#include "ui/operate/ui_operate_base_window.h"

#include <QMetaObject>
#include <QString>

class QThread;
class ui_label_t;
class ui_line_edit_t;
class ui_progress_bar_t;
class ui_push_button_t;
class ui_upgrade_worker_t;

// The Upgrade page: pick a firmware file and upgrade the connected
// instrument.  The engine runs on a worker in a thread of its own; while it
// runs the rest of the tab is disabled, so the user stays on this page.
class ui_operate_upgrade_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    static constexpr const char* running_style = "background: #6cba42; color: #ffffff;";
    static constexpr const char* idle_style = "background: #39393a; color: #cccccc;";

    ui_operate_upgrade_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr);
    // Stops a run at its next step and joins the thread.
    ~ui_operate_upgrade_window_t() override;

    // From Start until the engine's call returns (closing the normal
    // connection included).
    bool is_running() const { return m_state != state_t::idle; }
    // For leaving the program: the run stops at its next step (an instrument
    // already in its bootloader stays there) and the thread is joined.
    void cancel_and_wait();

    ui_line_edit_t* path_edit() const { return m_path; }
    ui_push_button_t* select_button() const { return m_select; }
    ui_push_button_t* start_button() const { return m_start; }
    ui_label_t* hint_label() const { return m_hint; }
    ui_progress_bar_t* progress_bar() const { return m_progress; }

signals:
    void start_upgrade(QString file);

public slots:
    void process_progress_change(int progress, QString info);
    void process_work_finished(int result, QString ending);
    void process_select_file();
    void process_start();

private:
    enum class state_t { idle, closing, running };

    void _connection_closed();
    // The rest of the operate window and the connect window.
    void _set_others_enabled(bool enabled);
    // Back to idle with the window enabled; `message` (if any) in a box.
    void _end(const QString& message);

    ui_label_t* m_file_label = nullptr;
    ui_line_edit_t* m_path = nullptr;
    ui_push_button_t* m_select = nullptr;
    ui_label_t* m_hint = nullptr;
    ui_progress_bar_t* m_progress = nullptr;
    ui_push_button_t* m_start = nullptr;
    ui_upgrade_worker_t* m_worker = nullptr;
    QThread* m_thread = nullptr;

    state_t m_state = state_t::idle;
    bool m_message_shown = false;
    bool m_cancelled = false;
    QString m_file;
    QString m_resource;
    QMetaObject::Connection m_busy_watch;
};
