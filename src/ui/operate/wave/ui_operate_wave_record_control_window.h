#pragma once
// The record bar of the Wave tab: "Setting", "Import", "Export",
// "Start/Stop Recording", "Clear" and the running record time.

#include "plib/plib.h"

#include "ui/operate/wave/ui_operate_wave_record_setting_window.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class mngr_t;
class cfg_data_wave_t;
class ui_label_t;
class ui_push_button_t;
class ui_operate_wave_record_setting_window_t;

class ui_operate_wave_record_control_window_t : public QWidget {
    Q_OBJECT
public:
    ui_operate_wave_record_control_window_t(QWidget* parent, mngr_t* mngr);

    // After every measurement: the button and the time follow the engine.
    void refresh();
    // "Record time: <span ...>H:M:S</span>" for whole seconds t.
    static QString record_time_text(std::uint64_t t);

    ui_push_button_t* setting_button() const { return m_setting; }
    ui_push_button_t* import_button() const { return m_import; }
    ui_push_button_t* export_button() const { return m_export; }
    ui_push_button_t* record_button() const { return m_record; }
    ui_push_button_t* clear_button() const { return m_clear; }
    ui_label_t* record_time_label() const { return m_time; }
    ui_operate_wave_record_setting_window_t* setting_window() const { return m_setting_window; }

signals:
    void display_specified_load_file_wave_signal(std::uint32_t file_id);
    void clear_wave_data_signal_no_confirm();
    void set_wave_display_mode_signal(plib_wave_display_mode_t mode);

public slots:
    void record_setting_button_slot();
    void record_start_stop_button_slot();
    void record_load_button_slot();
    void record_save_button_slot();
    void timer_update_slot();

private:
    // The identity and software version the file header needs, read here
    // and handed to the worker with the call.
    struct identity_t {
        std::string manufacturer, model, serial, version, software;
    };
    identity_t _identity() const;

    mngr_t* m_mngr;
    cfg_data_wave_t& m_cfg;
    ui_push_button_t* m_setting = nullptr;
    ui_push_button_t* m_import = nullptr;
    ui_push_button_t* m_export = nullptr;
    ui_push_button_t* m_record = nullptr;
    ui_push_button_t* m_clear = nullptr;
    ui_label_t* m_time = nullptr;
    QTimer m_timer;
    QPointer<ui_operate_wave_record_setting_window_t> m_setting_window;
};
