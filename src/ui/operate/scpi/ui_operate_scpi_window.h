#pragma once

#include "ui/operate/ui_operate_base_window.h"

#include <QString>

#include <cstdint>
#include <string>

class ui_combo_box_t;
class ui_label_t;
class ui_list_widget_t;
class ui_push_button_t;
class QTextEdit;

// A console for free SCPI text: write, read or query the connected
// instrument, with a history of recent commands and a list of everything
// sent and received.  The instrument is reached through its worker, so a
// read that waits out its time-out leaves the console usable.
class ui_operate_scpi_window_t : public ui_operate_base_window_t {
    Q_OBJECT
public:
    static constexpr int max_item_count = 16;
    static constexpr const char* separator_text = "- - - - - - - - - - - -";

    ui_operate_scpi_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr);

    ui_combo_box_t* combo() const { return m_combo; }
    QTextEdit* editor() const { return m_editor; }
    ui_list_widget_t* output() const { return m_output; }
    ui_label_t* status_line() const { return m_status; }
    ui_push_button_t* write_button() const { return m_write; }
    ui_push_button_t* read_button() const { return m_read; }
    ui_push_button_t* query_button() const { return m_query; }
    ui_push_button_t* clear_button() const { return m_clear; }
    int remembered_index() const { return m_index; }

    // "\n" typed as two characters becomes a line feed; the other way round
    // for replies, so that a line feed shows.
    static std::string to_wire(const QString& typed);
    static QString to_shown(const std::string& reply);

public slots:
    void process_activated(int index);
    void process_write();
    void process_read();
    void process_query();
    void process_clear();

private:
    enum class op_t { write, read, query };
    struct outcome_t {
        int status = 0;
        std::string reply;
        int timeout_ms = 0;
    };

    bool _check_connected();
    void _add_history(const QString& cmd);
    void _submit(op_t op, const std::string& cmd);
    void _finish(op_t op, const outcome_t& out);

    ui_label_t* m_prompt = nullptr;
    ui_combo_box_t* m_combo = nullptr;
    QTextEdit* m_editor = nullptr;
    ui_push_button_t* m_write = nullptr;
    ui_push_button_t* m_read = nullptr;
    ui_push_button_t* m_query = nullptr;
    ui_push_button_t* m_clear = nullptr;
    ui_list_widget_t* m_output = nullptr;
    ui_label_t* m_status = nullptr;
    int m_index = 1;
    int m_in_flight = 0;
};
