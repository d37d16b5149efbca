/*
 * Runs a firmware upgrade from a chosen file on a worker object that lives on its own thread.
 * process_start checks the file, the session and the upgrade settings, disables the other controls
 * and asks the device manager to close the normal connection. When the manager is no longer busy,
 * _connection_closed emits start_upgrade to the worker. Progress and the ending come back by
 * queued signals, and _end resets the page. m_state goes idle, closing, running and back to idle;
 * cancel_and_wait and the destructor cancel the engine and join the thread.
 */
#include "ui/operate/upgrade/ui_operate_upgrade_window.h"

#include "ui/connect/ui_connect_window.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/operate/upgrade/ui_upgrade_settings.h"
#include "ui/operate/upgrade/ui_upgrade_worker.h"
#include "ui/ui_bundle.h"
#include "ui/ui_dialog.h"
#include "ui/widget/ui_widget.h"
#include "upgrade/upgrade_if.h"

#include <QHBoxLayout>
#include <QThread>
#include <QVBoxLayout>

ui_operate_upgrade_window_t::ui_operate_upgrade_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr)
    : ui_operate_base_window_t(parent, device_mngr)
{
    m_file_label = new ui_label_t("Upgrade File:", this);
    m_path = new ui_line_edit_t(this);
    m_path->setObjectName("upgradePath");
    m_path->setFixedWidth(400);
    m_select = new ui_push_button_t("...", this);
    m_select->setFixedSize(40, 20);

    m_hint = new ui_label_t("Please don't leave the window until the upgrade is complete...", this);
    m_hint->hide();
    m_progress = new ui_progress_bar_t(this);
    m_progress->setObjectName("upgradeProgress");
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFixedWidth(240);
    m_progress->hide();
    m_start = new ui_push_button_t("Start", this);
    m_start->setFixedSize(70, 24);

    auto* file_row = new QHBoxLayout;
    file_row->addWidget(m_file_label);
    file_row->addWidget(m_path);
    file_row->addWidget(m_select);
    file_row->addStretch();
    auto* run_row = new QHBoxLayout;
    run_row->addWidget(m_hint);
    run_row->addWidget(m_progress);
    run_row->addWidget(m_start);
    run_row->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(file_row);
    layout->addLayout(run_row);
    layout->addStretch();

    m_thread = new QThread(this);
    m_thread->setObjectName("upgrade");
    // The worker has no parent, so it can be moved to the thread; it is deleted by deleteLater
    // once the thread finishes.
    m_worker = new ui_upgrade_worker_t(ui_bundle::upgrade(m_device_mngr->mngr()));
    m_worker->moveToThread(m_thread);
    connect(this, &ui_operate_upgrade_window_t::start_upgrade, m_worker, &ui_upgrade_worker_t::start_work,
            Qt::QueuedConnection);
    connect(m_worker, &ui_upgrade_worker_t::process_changed, this,
            &ui_operate_upgrade_window_t::process_progress_change, Qt::QueuedConnection);
    connect(m_worker, &ui_upgrade_worker_t::work_finished, this, &ui_operate_upgrade_window_t::process_work_finished,
            Qt::QueuedConnection);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_select, &QPushButton::clicked, this, &ui_operate_upgrade_window_t::process_select_file);
    connect(m_start, &QPushButton::clicked, this, &ui_operate_upgrade_window_t::process_start);
    m_thread->start();
}

ui_operate_upgrade_window_t::~ui_operate_upgrade_window_t()
{
    // Removed first, so a late busy_change cannot reach a window that is being destroyed.
    QObject::disconnect(m_busy_watch);
    // Only a running engine is cancelled. wait() then returns once the worker's current slot has
    // returned and the thread's event loop has quit.
    if (m_state == state_t::running) {
        ui_bundle::upgrade(m_device_mngr->mngr())->cancel();
    }
    m_thread->quit();
    m_thread->wait();
}

// Blocks the GUI thread until the worker stops. The thread is not restarted, so process_start
// refuses any later run through its isRunning check.
void ui_operate_upgrade_window_t::cancel_and_wait()
{
    if (m_state == state_t::idle) {
        return;
    }
    // Set before cancelling, so the queued work_finished only returns the state to idle and shows
    // no message.
    m_cancelled = true;
    QObject::disconnect(m_busy_watch);
    ui_bundle::upgrade(m_device_mngr->mngr())->cancel();
    // The engine stops at its next step: at most one reply's time-out.
    m_thread->quit();
    m_thread->wait();
    m_state = state_t::idle;
}

void ui_operate_upgrade_window_t::process_select_file()
{
    const QString path = ui_dialog::open_file(this, "Select upgrade file", QString(), "*.ADS *.ugf");
    if (!path.isEmpty()) {
        m_path->setText(path);
    }
}

void ui_operate_upgrade_window_t::process_start()
{
    // One run at a time, and none after cancel_and_wait has stopped the thread.
    if (m_state != state_t::idle || !m_thread->isRunning()) {
        return;
    }
    const QString file = m_path->text();
    if (file.isEmpty()) {
        ui_dialog::warning(this, "Tips", "Please select the appropriate file first!");
        return;
    }
    mngr_t* mngr = m_device_mngr->mngr();
    // Needs an open session, an idle device manager and a resource name. That name is used below
    // to close the connection and, after success, to reconnect.
    if (!ui_bundle::session_open(mngr) || m_device_mngr->busy() || m_device_mngr->resource().empty()) {
        ui_dialog::warning(this, "Tips", "Please connect the device first!");
        return;
    }
    // Checked before anything reaches the instrument.
    upgrade_if_t* upgrade = ui_bundle::upgrade(mngr);
    upgrade_settings_t settings = upgrade->settings();
    QString error;
    // Settings are loaded into a copy and handed to the engine only when loading succeeds.
    if (!ui_upgrade_settings::load(settings, error)) {
        ui_dialog::warning(this, "Tips", error);
        return;
    }
    upgrade->set_settings(settings);
    // Clears a cancel left from an earlier run so it does not stop this one.
    upgrade->clear_cancel();

    m_file = file;
    m_resource = QString::fromStdString(m_device_mngr->resource());
    m_message_shown = false;
    m_cancelled = false;
    m_state = state_t::closing;
    m_progress->setValue(0);
    m_hint->show();
    m_progress->show();
    m_start->setStyleSheet(running_style);
    _set_others_enabled(false);

    // The engine opens connections of its own: the normal one closes first,
    // on the instrument's worker; the run starts when that is over.
    m_busy_watch = connect(m_device_mngr, &ui_device_mngr_t::busy_change, this, [this](bool busy) {
        if (!busy) {
            _connection_closed();
        }
    });
    m_device_mngr->process_disconnect(m_resource);
    // If process_disconnect finished at once or never made the manager busy, no busy_change(false)
    // follows, so the call is made here. The state check stops a second call when the signal
    // already came.
    if (m_state == state_t::closing && !m_device_mngr->busy()) {
        _connection_closed();  // nothing was handed over
    }
}

// Runs once per start: the watch is removed and the state check drops repeat calls. A session that
// is still open ends the run with a message; otherwise the worker gets the file.
void ui_operate_upgrade_window_t::_connection_closed()
{
    QObject::disconnect(m_busy_watch);
    if (m_state != state_t::closing) {
        return;
    }
    if (ui_bundle::session_open(m_device_mngr->mngr())) {
        _end("Failed to close the connection to the device!");
        return;
    }
    m_state = state_t::running;
    emit start_upgrade(m_file);
}

void ui_operate_upgrade_window_t::process_progress_change(int progress, QString info)
{
    // Values beyond the range are ignored by the bar.
    m_progress->setValue(progress);
    // Example: progress 100 with info containing "success" reconnects and resets the button, then
    // the info is also shown by the next block.
    if (progress > 98 && info.contains("success")) {
        // The instrument restarts with its new firmware: connect it again.
        if (ui_connect_window_t* w = m_device_mngr->connect_window()) {
            w->device_disconnected(m_resource);
        }
        m_device_mngr->refresh_status();
        m_start->setStyleSheet(idle_style);
    }
    if (!info.isEmpty()) {
        m_message_shown = true;
        // Re-enabled before the dialog. m_message_shown keeps process_work_finished from showing a
        // second message.
        _set_others_enabled(true);
        ui_dialog::warning(this, "Tips", info);
    }
}

void ui_operate_upgrade_window_t::process_work_finished(int /*result*/, QString ending)
{
    // A cancelled run ends silently; the result code is not used.
    if (m_cancelled) {
        m_state = state_t::idle;
        return;
    }
    // Every ending is said once: most were reported on the way, the rest
    // (such as an instrument that could not be identified) only here.
    if (m_message_shown) {
        _end(QString());
    } else {
        // Nothing was reported during the run, so the ending is shown, or the generic failure text
        // when the ending is empty.
        _end(ending.isEmpty() ? QString(UPGRADE_MSG_FAILURE) : ending);
    }
}

void ui_operate_upgrade_window_t::_end(const QString& message)
{
    m_state = state_t::idle;
    _set_others_enabled(true);
    // Green means running; it ends with the run, however it ended.
    m_start->setStyleSheet(idle_style);
    if (!message.isEmpty()) {
        m_message_shown = true;
        ui_dialog::warning(this, "Tips", message);
    }
}

// Covers every other tab of this operate window, the device manager and this page's own file
// controls and Start button. The Upgrade tab itself stays enabled so the progress stays in view.
void ui_operate_upgrade_window_t::_set_others_enabled(bool enabled)
{
    if (ui_operate_window_t* op = m_device_mngr->operate_window()) {
        for (int i = 0; i < op->count(); ++i) {
            if (op->widget(i) != this) {
                op->setTabEnabled(i, enabled);
            }
        }
    }
    m_device_mngr->set_enabled(enabled);
    m_path->setEnabled(enabled);
    m_select->setEnabled(enabled);
    m_start->setEnabled(enabled);
}
