/*
 * Declares the About dialog. Its acknowledgment button and information label are reachable from
 * outside; the logo button is not.
 */
#pragma once

#include <QDialog>

class ui_label_t;
class ui_push_button_t;

class ui_about_window_t : public QDialog {
    Q_OBJECT
public:
    explicit ui_about_window_t(QWidget* parent = nullptr);

    ui_push_button_t* ack_button() const { return m_ack; }
    ui_label_t* info_label() const { return m_info; }

private:
    ui_push_button_t* m_logo = nullptr;
    ui_push_button_t* m_ack = nullptr;
    ui_label_t* m_info = nullptr;
};
