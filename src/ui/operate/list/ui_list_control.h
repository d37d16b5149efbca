#pragma once
// The control column of a channel's list page: row buttons, file buttons,
// step count, "Use on PC", loop or cycle count, and the run buttons.

#include "drv/drv_types.h"
#include "ui/widget/ui_widget.h"

#include <functional>

class ui_list_control_t : public QFrame {
    Q_OBJECT
public:
    explicit ui_list_control_t(QWidget* parent = nullptr);

    // Asked before Download, Run/Stop and Pause go out; when it says no,
    // "Please connect the device first!" is shown instead.
    void set_connected_check(std::function<bool()> check) { m_connected = std::move(check); }

    // Loading (no signals): ranges from the driver, stored values.
    void set_steps_range(const drv_range_t& range);
    void set_cycles_range(const drv_range_t& range);
    void load_onpc(bool onpc);
    void load_cycles(int cycles);
    // "Use on PC" forced on and the Download button hidden (no device list).
    void set_device_list(bool has_device_list);
    // Whether the instrument itself counts cycles (the group shows then even
    // without "Use on PC").
    void set_has_list_cycles(bool has) { m_has_list_cycles = has; _update_cycle_group(); }

    // Run-state display: 0 running, 1 paused, 2 stopped.
    void show_run_state(int state, int cycle_count);
    // While a download is on its way.
    void set_download_busy(bool busy);

    int steps() const { return m_steps->value(); }
    bool onpc() const { return m_onpc->isChecked(); }
    bool loop() const { return m_loop->isChecked(); }
    int cycles_value() const { return m_cycles->value(); }
    bool cycle_group_visible() const { return !m_cycle_group->isHidden(); }
    bool cycles_box_visible() const { return !m_cycles->isHidden(); }
    bool download_visible() const { return !m_download->isHidden(); }
    QString over_cycles_text() const { return m_over_cycles->text(); }

    ui_push_button_t* add_button() const { return m_add; }
    ui_push_button_t* del_button() const { return m_del; }
    ui_push_button_t* export_button() const { return m_export; }
    ui_push_button_t* import_button() const { return m_import; }
    ui_push_button_t* download_button() const { return m_download; }
    ui_push_button_t* run_stop_button() const { return m_run_stop; }
    ui_push_button_t* pause_button() const { return m_pause; }
    ui_spin_box_t* steps_box() const { return m_steps; }
    ui_check_box_t* onpc_box() const { return m_onpc; }
    ui_radio_button_t* loop_button() const { return m_loop; }
    ui_radio_button_t* cycles_button() const { return m_cycles_radio; }
    ui_spin_box_t* cycles_box() const { return m_cycles; }

signals:
    void add_clicked();
    void del_clicked();
    void export_clicked();
    void import_clicked();
    void steps_changed(int num);
    void onpc_changed(bool state);
    void cycles_changed(int count);
    void download_clicked();
    void run_stop_clicked();
    void pause_clicked();

public slots:
    void set_steps(int num);

private:
    bool _check_connected();
    void _update_cycle_group();
    void _set_icons(bool grey);
    static void _set_style(QWidget* w, const QString& style);

    ui_push_button_t* m_add = nullptr;
    ui_push_button_t* m_del = nullptr;
    ui_push_button_t* m_export = nullptr;
    ui_push_button_t* m_import = nullptr;
    ui_label_t* m_over_cycles = nullptr;
    ui_spin_box_t* m_steps = nullptr;
    ui_check_box_t* m_onpc = nullptr;
    ui_group_box_t* m_cycle_group = nullptr;
    ui_radio_button_t* m_loop = nullptr;
    ui_radio_button_t* m_cycles_radio = nullptr;
    ui_spin_box_t* m_cycles = nullptr;
    ui_push_button_t* m_download = nullptr;
    ui_push_button_t* m_run_stop = nullptr;
    ui_push_button_t* m_pause = nullptr;
    std::function<bool()> m_connected;
    bool m_has_list_cycles = true;
    bool m_device_list = true;
    bool m_grey = false;
    bool m_download_busy = false;
    bool m_running = false;
};
