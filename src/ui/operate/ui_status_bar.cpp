/*
 * Shows the front device tab's name and connection state in the status bar, plus a timed note at
 * the right. update_status colours the name gray when it is "Unavailable" and yellow otherwise. It
 * looks the state up in a map of HTML texts for -1 to 3; an unknown state gets an empty entry, so
 * the label reads " Status:  ". show_message restarts a single-shot timer whose timeout clears the
 * note, so the newest message always gets its full time.
 */
#include "ui/operate/ui_status_bar.h"

#include "ui/widget/ui_widget.h"

#include <QTimer>

ui_status_bar_t::ui_status_bar_t(QWidget* parent)
    : QStatusBar(parent), m_device_label(new ui_label_t(this)), m_state_label(new ui_label_t(this))
{
    m_state_texts.insert(-1, "<span style='color:gray;'>Unavailable</span>");
    m_state_texts.insert(0, "<span style='color:red;'>Disconnected</span>");
    m_state_texts.insert(1, "<span style='color:green;'>Connected</span>");
    m_state_texts.insert(ui_status_connecting, "<span style='color:yellow;'>Connecting...</span>");
    m_state_texts.insert(ui_status_disconnecting, "<span style='color:yellow;'>Disconnecting...</span>");
    addWidget(m_device_label, 0);
    addWidget(m_state_label, 0);
    m_message_label = new ui_label_t(this);
    m_message_label->setObjectName("statusMessage");
    m_message_label->setStyleSheet("color: #ffb040;");
    addPermanentWidget(m_message_label, 0);
    m_message_timer = new QTimer(this);
    m_message_timer->setSingleShot(true);
    connect(m_message_timer, &QTimer::timeout, m_message_label, [this] { m_message_label->clear(); });
    // Starts with the default status: "Unavailable" and state -1.
    update_status(ui_device_status_t{});
}

void ui_status_bar_t::update_status(const ui_device_status_t& status)
{
    if (status.device == "Unavailable") {
        m_device_label->setText(QString(" Device: <span style='color:gray;'>%1</span> ").arg(status.device));
    } else {
        m_device_label->setText(QString(" Device: <span style='color:yellow;'>%1</span> ").arg(status.device));
    }
    if (!m_state_texts.contains(status.state)) {
        m_state_texts.insert(status.state, QString());
    }
    m_state_label->setText(QString(" Status: %1 ").arg(m_state_texts.value(status.state)));
}

QString ui_status_bar_t::device_text() const { return m_device_label->text(); }
QString ui_status_bar_t::state_text() const { return m_state_label->text(); }

void ui_status_bar_t::show_message(const QString& text, int ms)
{
    m_message_label->setText(text);
    m_message_timer->start(ms);
}

QString ui_status_bar_t::message_text() const { return m_message_label->text(); }
