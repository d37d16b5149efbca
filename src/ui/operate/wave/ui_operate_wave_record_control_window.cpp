/*
 * Builds the record bar and turns its clicks into engine calls. Starting or stopping recording and
 * exporting run through ui_panel_call::run: the first lambda gets the mngr_t and returns a bool,
 * and the second lambda takes that bool. Both are handed copies of the device identity and the
 * path, read beforehand. Importing opens a csv through the wave settings and emits its id for
 * display. A one-second timer disables Import and Export while a recording runs, and refresh()
 * sets the button and the time label from the engine's run state.
 */
#include "ui/operate/wave/ui_operate_wave_record_control_window.h"

#include "cfg/cfg_device.h"
#include "cfg/cfg_file.h"
#include "ui/mngr/mngr.h"
#include "ui/operate/wave/ui_operate_wave_record_setting_window.h"
#include "ui/ui_bundle.h"
#include "ui/ui_dialog.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"

#include <QGridLayout>

namespace {

// Each worker call passes the identity and software version to the wave settings first, so
// set_record_run and export_file run only after both have been set.
void send_identity(cfg_data_wave_t& wave, const std::string& manufacturer, const std::string& model,
                   const std::string& serial, const std::string& version, const std::string& software)
{
    wave.set_product_info(manufacturer, model, serial, version);
    wave.set_software_version(software);
}

}  // namespace

ui_operate_wave_record_control_window_t::ui_operate_wave_record_control_window_t(QWidget* parent, mngr_t* mngr)
    : QWidget(parent), m_mngr(mngr), m_cfg(mngr->device()->wave())
{
    // The fixed size fits a grid of three rows and six columns: three buttons of two columns each,
    // then Record over four and Clear over two, then the time label across all six.
    setFixedSize(230, 140);
    auto* grid = new QGridLayout(this);
    m_setting = new ui_push_button_t("Setting", this);
    m_import = new ui_push_button_t("Import", this);
    m_export = new ui_push_button_t("Export", this);
    m_record = new ui_push_button_t("Start/Stop Recording", this);
    m_record->setCheckable(true);
    m_clear = new ui_push_button_t("Clear", this);
    // The label starts at record_time_text(0), that is 00:00:00.
    m_time = new ui_label_t(record_time_text(0), this);
    grid->addWidget(m_setting, 0, 0, 1, 2);
    grid->addWidget(m_import, 0, 2, 1, 2);
    grid->addWidget(m_export, 0, 4, 1, 2);
    grid->addWidget(m_record, 1, 0, 1, 4);
    grid->addWidget(m_clear, 1, 4, 1, 2);
    grid->addWidget(m_time, 2, 0, 1, 6);

    connect(m_setting, &QPushButton::clicked, this, &ui_operate_wave_record_control_window_t::record_setting_button_slot);
    // clicked, not toggled: only the user's click starts or stops; the
    // refresh after each measurement sets the state without side effects.
    connect(m_record, &QPushButton::clicked, this,
            &ui_operate_wave_record_control_window_t::record_start_stop_button_slot);
    connect(m_import, &QPushButton::clicked, this, &ui_operate_wave_record_control_window_t::record_load_button_slot);
    connect(m_export, &QPushButton::clicked, this, &ui_operate_wave_record_control_window_t::record_save_button_slot);
    connect(&m_timer, &QTimer::timeout, this, &ui_operate_wave_record_control_window_t::timer_update_slot);
    // One tick per second, which is also the longest delay before Import and Export follow the run
    // state.
    m_timer.start(1000);
}

QString ui_operate_wave_record_control_window_t::record_time_text(std::uint64_t t)
{
    // Pads each field to at least two digits without cutting it off. Example: t = 3725 gives
    // 01:02:05, and t = 360000 gives 100:00:00 because the hours are not wrapped.
    const auto two = [](std::uint64_t v) { return QString("%1").arg(v, 2, 10, QChar('0')); };
    return "Record time: <span style='color:yellow;'>" + two(t / 3600) + ":" + two((t % 3600) / 60) + ":" +
           two(t % 60) + "</span>";
}

ui_operate_wave_record_control_window_t::identity_t ui_operate_wave_record_control_window_t::_identity() const
{
    // Read here and returned by value, so the worker lambdas can hold their own copy.
    const cfg_device_t& d = *m_mngr->device();
    return {d.get_manufacturer(), d.get_device_model(), d.get_serial_number(), d.get_version(),
            cfg_file_t::get_software_version()};
}

void ui_operate_wave_record_control_window_t::refresh()
{
    const plib_record_run_state_info_t st = m_cfg.get_record_run_state();
    m_record->setChecked(st.run);
    // A negative time is shown as 0, since converting a negative double to an unsigned integer is
    // undefined. The cast then drops the fraction: 12.9 shows as 00:00:12.
    const double t = st.time > 0 ? st.time : 0.0;
    m_time->setText(record_time_text(static_cast<std::uint64_t>(t)));
}

void ui_operate_wave_record_control_window_t::timer_update_slot()
{
    // Hidden: nothing to show, and the engine's answer may wait behind a step.
    if (!isVisible()) {
        return;
    }
    // Import and Export stay disabled for as long as run is true and come back on the first tick
    // after it turns false.
    const bool run = m_cfg.get_record_run_state().run;
    m_import->setEnabled(!run);
    m_export->setEnabled(!run);
}

void ui_operate_wave_record_control_window_t::record_setting_button_slot()
{
    // A new window opens on each click. Because it deletes itself on close, the QPointer becomes
    // null once it is closed.
    auto* w = new ui_operate_wave_record_setting_window_t(this, m_mngr);
    w->setWindowTitle("Record Setting");
    w->setMinimumSize(460, 320);
    w->show();
    m_setting_window = w;
}

void ui_operate_wave_record_control_window_t::record_start_stop_button_slot()
{
    // clicked fires after the check state has flipped, so on is the state the user asked for: true
    // to start, false to stop.
    const bool on = m_record->isChecked();
    // With no open session the click is undone, so the button never shows a recording that was not
    // started.
    if (!ui_bundle::session_open(m_mngr)) {
        m_record->setChecked(false);
        ui_dialog::warning(this, "Warnning!", "Please connect your device to use recording function.");
        return;
    }
    // Recording to a file needs a path. Recording to memory skips this check.
    if (m_cfg.get_position() == PLIB_RECORD_POSITION_FILE && m_cfg.get_file_path().empty()) {
        m_record->setChecked(false);
        ui_dialog::warning(this, "Warnning!",
                           "The record file path is empty! Click Record Setting button to set the file path.");
        return;
    }
    const plib_record_run_state_info_t st = m_cfg.get_record_run_state();
    // The question is asked only when starting over data that already has a time. Answering no
    // puts the button back to the engine's real run state.
    if (on && st.time > 0 &&
        !ui_dialog::question(this, "Warnning!",
                             "This operation will clear the previously collected waveform data, are you sure to "
                             "continue?")) {
        m_record->setChecked(st.run);
        return;
    }
    // When a loaded file is on display, the plot is first switched back to live so that it shows
    // the new recording.
    if (on && m_cfg.get_display_mode() == PLIB_WAVE_DISPLAY_MODE_FILE) {
        emit set_wave_display_mode_signal(PLIB_WAVE_DISPLAY_MODE_LIVE);
    }
    // The plot's clear goes to the worker before the start below, so the
    // first samples of the new recording are not cleared away.
    if (on) {
        emit clear_wave_data_signal_no_confirm();
    }
    // The identity and path are copied on this thread before the call, and the lambdas capture
    // them by value.
    const identity_t id = _identity();
    const std::string path = m_cfg.get_file_path();
    const bool to_file = m_cfg.get_position() == PLIB_RECORD_POSITION_FILE;
    ui_panel_call::run(
        m_mngr, this,
        [id, on](mngr_t* m) {
            cfg_data_wave_t& wave = m->device()->wave();
            send_identity(wave, id.manufacturer, id.model, id.serial, id.version, id.software);
            return wave.set_record_run(on);
        },
        [this, on, to_file, path](bool ok) {
            // Only a failed start to a file is reported. The reported path is the one read before
            // the call. refresh() runs after every result and puts the button back in line with
            // the engine.
            if (on && !ok && to_file) {
                ui_panel_call::report_failure(this, "Start recording",
                                              "cannot create " + QString::fromLocal8Bit(path.c_str()));
            }
            refresh();
        });
}

void ui_operate_wave_record_control_window_t::record_load_button_slot()
{
    // A cancelled dialog returns an empty name and nothing happens.
    const QString file = ui_dialog::open_file(this, "Select file path", "./", "csv(*.csv)");
    if (file.isEmpty()) {
        return;
    }
    const std::uint32_t id = m_cfg.open_load_file(file.toLocal8Bit().toStdString());
    // An id of 0 means the file could not be opened.
    if (id == 0) {
        ui_dialog::warning(this, "Warnning!", QString("Cannot open the file %1!").arg(file));
        return;
    }
    const acq_loaded_file_t* f = m_cfg.get_load_file(id);
    // A file that opens but has no rows is refused as well.
    if (f == nullptr || f->rows() == 0) {
        ui_dialog::warning(this, "Warnning!", QString("The file %1 holds no waveform data!").arg(file));
        return;
    }
    // Showing a file clears the live series: ask first when they hold data.
    if (m_cfg.live_has_data() &&
        !ui_dialog::question(this, "Warnning!",
                             "This operation will clear the previously collected waveform data, are you sure to "
                             "continue?")) {
        return;
    }
    emit display_specified_load_file_wave_signal(id);
}

void ui_operate_wave_record_control_window_t::record_save_button_slot()
{
    const QString file = ui_dialog::save_file(this, "Select file path", "./", "csv(*.csv)");
    if (file.isEmpty()) {
        return;
    }
    const identity_t id = _identity();
    // Converted to the local 8-bit encoding for the std::string the worker receives. The QString
    // form is kept for the message.
    const std::string path = file.toLocal8Bit().toStdString();
    ui_panel_call::run(
        m_mngr, this,
        [id, path](mngr_t* m) {
            cfg_data_wave_t& wave = m->device()->wave();
            send_identity(wave, id.manufacturer, id.model, id.serial, id.version, id.software);
            return wave.export_file(path);
        },
        [this, file](bool ok) {
            // The result dialog is shown once the call has finished, with success or failure.
            if (ok)
                ui_dialog::information(this, "Information!", "Export success!");
            else
                ui_dialog::warning(this, "Warnning!", QString("Export failed: cannot write the file %1!").arg(file));
        });
}
