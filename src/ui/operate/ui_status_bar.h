#pragma once

#include <QMap>
#include <QStatusBar>
#include <QString>

class ui_label_t;

// What the status bar shows about the device tab in front.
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

private:
    ui_label_t* m_device_label = nullptr;
    ui_label_t* m_state_label = nullptr;
    QMap<int, QString> m_state_texts;
};
