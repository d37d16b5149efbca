/*
 * Builds the "Output State" box from two radio buttons whose group ids are the switch values, so a
 * button and a state map to each other directly. The box starts on the stored state. A press
 * stores the new state for every output, hands the send to ui_panel_call::run and emits
 * output_state_changed at once, without waiting for the instrument's answer.
 */
#include "ui/operate/home/ui_operate_home_on_off_widget.h"

#include "cfg/cfg_device.h"
#include "ui/mngr/mngr.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"

#include <QButtonGroup>
#include <QVBoxLayout>

ui_operate_home_on_off_widget_t::ui_operate_home_on_off_widget_t(QWidget* parent, mngr_t* mngr)
    : QGroupBox("Output State", parent), m_mngr(mngr)
{
    m_all_on = new ui_radio_button_t("All On", this);
    m_all_off = new ui_radio_button_t("All Off", this);
    m_group = new QButtonGroup(this);
    m_group->addButton(m_all_on, PLIB_SWITCH_ON);
    m_group->addButton(m_all_off, PLIB_SWITCH_OFF);
    auto* box = new QVBoxLayout(this);
    box->addWidget(m_all_on);
    box->addWidget(m_all_off);
    show_state(m_mngr->device()->home().get_output_state());
    connect(m_group, &QButtonGroup::idPressed, this, &ui_operate_home_on_off_widget_t::_on_pressed);
}

void ui_operate_home_on_off_widget_t::show_state(plib_switch_t state)
{
    // button() gives null for an id that is not in the group, so an unknown state leaves the
    // selection as it is.
    if (QAbstractButton* b = m_group->button(state))
        b->setChecked(true);
}

void ui_operate_home_on_off_widget_t::_on_pressed(int id)
{
    // Any nonzero id counts as on.
    const plib_switch_t sw = id ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    m_mngr->device()->home().store_all_output(sw);
    ui_panel_call::run(
        m_mngr, this, [sw](mngr_t* m) { return cfg_data_home_t::send_all_output(*m->drv(), sw); },
        [this](bool ok) {
            // Only a failure is reported. The state stored above stays as written, and the signal
            // below has already gone out.
            if (!ok)
                ui_panel_call::report_failure(this, "Output State", "the instrument did not take it");
        });
    emit output_state_changed(sw);
}
