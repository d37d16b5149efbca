#pragma once
// The List tab: one page per channel, chosen with the channel buttons on
// the left; edits reach the list data every 3 s; import and export of the
// list CSV file for all channels.

#include "ui/operate/ui_operate_base_window.h"

#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QButtonGroup;
class QStackedLayout;
class ui_operate_list_channel_widget_t;

class ui_operate_list_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    ui_operate_list_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr);
    ~ui_operate_list_window_t() override;

    const std::vector<ui_operate_list_channel_widget_t*>& pages() const { return m_pages; }
    ui_operate_list_channel_widget_t* page(int index) const;
    int current_page() const;
    void show_page(int index);
    QButtonGroup* channel_buttons() const { return m_buttons; }
    static constexpr int sync_period_ms = 3000;

signals:
    void list_run_state_changed(int cur_ch);
    void priority_changed(int ch);

public slots:
    void export_list();
    void import_list();
    void process_list_data_sync();
    void process_channel_priority_change(int ch);

private:
    // The run-state callback runs on worker threads and may still be
    // running when this window goes; it reaches the window only through this
    // relay, which the destructor empties under its lock.
    struct relay_t {
        std::mutex mutex;
        ui_operate_list_window_t* window = nullptr;
        std::atomic<int> shown_ch{-1};
    };

    void _import_done(bool ok);

    std::shared_ptr<relay_t> m_relay = std::make_shared<relay_t>();
    std::vector<ui_operate_list_channel_widget_t*> m_pages;
    QButtonGroup* m_buttons = nullptr;
    QStackedLayout* m_stack = nullptr;
    QTimer m_timer;
};
