#pragma once

#include <QMap>
#include <QStatusBar>
#include <QString>

class ui_label_t;

// What the status bar shows about the device tab in front.
// States beyond plib_switch_t, shown while a connect or disconnect is on
// the instrument's worker.
constexpr int ui_status_connecting = 2;
constexpr int ui_status_disconnecting = 3;

struct ui_device_status_t {
    QString device = "Unavailable";
    int state = -1;  // -1 no resource, else plib_switch_t
};

class ui_status_bar_t : public QStatusBar {
    Q_OBJECT
public:
    explicit ui_status_bar_t(QWidget* parent = nullptr);

    void update_status(const ui_device_status_t& status);

    QString device_text() const;
    QString state_text() const;

    // A short note (a call that failed, ...) at the right, for `ms` milliseconds.
    void show_message(const QString& text, int ms);
    QString message_text() const;

private:
    ui_label_t* m_device_label = nullptr;
    ui_label_t* m_state_label = nullptr;
    ui_label_t* m_message_label = nullptr;
    class QTimer* m_message_timer = nullptr;
    QMap<int, QString> m_state_texts;
};
