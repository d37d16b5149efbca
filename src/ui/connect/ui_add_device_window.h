#pragma once

#include <QDialog>

class ui_label_t;
class ui_line_edit_t;
class ui_push_button_t;

// Turns an IPv4 address into a saved VISA TCP/IP resource.
class ui_add_device_window_t : public QDialog {
    Q_OBJECT
public:
    explicit ui_add_device_window_t(QWidget* parent = nullptr);

    // Four dotted decimal fields of one to three digits, each at most 255.
    static bool is_ipv4(const QString& text);

    ui_line_edit_t* address_edit() const { return m_address; }
    ui_push_button_t* ok_button() const { return m_ok; }
    ui_push_button_t* cancel_button() const { return m_cancel; }

signals:
    void add_network_device(QString res);

public slots:
    void process_ok();

private:
    ui_label_t* m_label = nullptr;
    ui_line_edit_t* m_address = nullptr;
    ui_push_button_t* m_ok = nullptr;
    ui_push_button_t* m_cancel = nullptr;
};
