#pragma once
// One channel's page of the List tab: the step table and its control
// column.  Edits go to the list data through the tab's data sync; Download,
// Run/Stop and Pause go to the instrument's worker.

#include "drv/drv_types.h"
#include "plib/plib.h"

#include <QFrame>
#include <QString>

#include <vector>

class cfg_device_t;
class drv_if_t;
class mngr_t;
class ui_list_control_t;
class ui_list_table_t;
class ui_operate_list_window_t;

class ui_operate_list_channel_widget_t : public QFrame {
    Q_OBJECT
public:
    ui_operate_list_channel_widget_t(plib_ch_t ch, ui_operate_list_window_t* window, QWidget* parent = nullptr);

    plib_ch_t channel() const { return m_ch; }
    ui_list_table_t* table() const { return m_table; }
    ui_list_control_t* control() const { return m_control; }

    // The tab's data sync: pushes the table into the list data when edited.
    void sync();
    bool changed() const { return m_changed; }
    // The table's rows; false when a row cannot be read.
    bool read_rows(std::vector<cfg_list_step_t>& steps) const;
    // Rows and cells from an imported list; false (and an empty table) when
    // the list does not fit.
    bool apply_rows(const std::vector<cfg_list_step_t>& steps);
    // Shows the channel's run state as the list data has it now.
    void refresh_run_state();
    // Run state last shown (2 before anything was shown).
    int shown_run_state() const { return m_shown_state; }

public slots:
    void add_rows();
    void del_rows();
    void set_rows(int num);
    void set_onpc(bool state);
    void set_cycles(int count);
    void download_list();
    void run_stop_list();
    void pause_list();
    void process_list_run_state(int cur_ch);
    void process_priority_change(int ch);
    void process_list_data_change();

protected:
    void showEvent(QShowEvent* event) override;

private:
    mngr_t* _mngr() const;
    cfg_device_t* _device() const;
    drv_if_t* _drv() const;
    void _load();
    void _load_rows();
    void _update_ranges();
    void _rows_changed();
    int _selected_row() const;
    drv_range_t _steps_range() const;

    plib_ch_t m_ch;
    ui_operate_list_window_t* m_window;
    ui_list_table_t* m_table = nullptr;
    ui_list_control_t* m_control = nullptr;
    bool m_changed = true;
    // The priority whose slope bank the table shows.
    plib_priority_t m_priority = PLIB_PRIORITY_CV;
    int m_shown_state = 2;
    QString m_selection_style;
};
