/*
 * Two fixed-size push buttons side by side form one switch whose state is 0 or 1, and a click on
 * either button toggles it. set_state_silent normalises the state and recolours the buttons.
 * set_state does the same and also emits stateChanged. _show_state colours the first button blue
 * when the state is 1.
 */
#include "ui/widget/ui_switch_button.h"

#include <QGridLayout>
#include <QPushButton>

ui_switch_button_t::ui_switch_button_t(const QString& first, const QString& second, QWidget* parent)
    : QWidget(parent), m_layout(new QGridLayout(this))
{
    m_first = new QPushButton(first, this);
    m_second = new QPushButton(second, this);
    for (QPushButton* b : {m_first, m_second}) {
        b->setFixedSize(28, 24);
        connect(b, &QPushButton::clicked, this, &ui_switch_button_t::toggle);
    }
    m_layout->addWidget(m_first, 0, 0);
    m_layout->addWidget(m_second, 0, 1);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setAlignment(Qt::AlignCenter);
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    // Emits stateChanged(0) during construction, before any receiver can be connected.
    set_state(0);
}

void ui_switch_button_t::set_state_silent(int state)
{
    // Any non-zero value counts as on, so 5 is stored as 1.
    m_state = state ? 1 : 0;
    _show_state();
}

void ui_switch_button_t::set_state(int state)
{
    set_state_silent(state);
    // Emitted even when the state was already the same.
    emit stateChanged(m_state);
}

void ui_switch_button_t::toggle() { set_state(m_state ? 0 : 1); }

void ui_switch_button_t::_show_state()
{
    if (m_state == 1) {
        m_first->setStyleSheet("background-color: #2169b3;");
        m_second->setStyleSheet("background-color: #757677;");
    } else {
        m_first->setStyleSheet("background-color: #757677;");
        m_second->setStyleSheet("background-color: #575859;");
    }
}
