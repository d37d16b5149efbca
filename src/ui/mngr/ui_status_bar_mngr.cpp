/*
 * Relays one tab's resource text and state to the single status bar. Only calls naming the active
 * page change the stored pair, and each change redraws both values.
 */
#include "ui/mngr/ui_status_bar_mngr.h"

#include "ui/operate/ui_status_bar.h"

ui_status_bar_mngr_t& ui_status_bar_mngr_t::instance()
{
    static ui_status_bar_mngr_t mngr;
    return mngr;
}

void ui_status_bar_mngr_t::set_status_bar(ui_status_bar_t* bar)
{
    m_bar = bar;
    _redraw();
}

void ui_status_bar_mngr_t::set_active(QWidget* page)
{
    // Switching pages keeps the previous text and state until the new page sets its own.
    m_active = page;
    _redraw();
}

void ui_status_bar_mngr_t::set_text(QWidget* page, const QString& text)
{
    // Updates from a background tab are dropped, so they cannot overwrite the front tab's status.
    if (page == nullptr || page != m_active) {
        return;
    }
    m_text = text;
    _redraw();
}

void ui_status_bar_mngr_t::set_state(QWidget* page, int state)
{
    if (page == nullptr || page != m_active) {
        return;
    }
    m_state = state;
    _redraw();
}

void ui_status_bar_mngr_t::reset()
{
    m_active = nullptr;
    m_text = "Unavailable";
    m_state = -1;
    _redraw();
}

void ui_status_bar_mngr_t::show_message(const QString& text)
{
    if (m_bar != nullptr) {
        m_bar->show_message(text, 8000);
    }
}

QString ui_status_bar_mngr_t::message() const { return m_bar != nullptr ? m_bar->message_text() : QString(); }

void ui_status_bar_mngr_t::_redraw()
{
    if (m_bar != nullptr) {
        m_bar->update_status(ui_device_status_t{m_text, m_state});
    }
}
