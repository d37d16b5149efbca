/*
 * Builds one channel's row of the home window: measurement labels, sense and priority choices, set
 * points and enable boxes, with visibility and ranges taken from the driver. Controls read and
 * write the bundle's stored home settings. A user action is judged by a guard, stored, then sent
 * as a call on the bundle's worker, with a failure reported when the reply is false.
 * _sync_controls redraws the controls from the stored values after each click, so a refused choice
 * is undone.
 */
#include "ui/operate/home/ui_operate_home_channel_widget.h"

#include "cfg/cfg_device.h"
#include "drv/drv_if.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/home/ui_operate_home_stats.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/ui_dialog.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_switch_button.h"
#include "ui/widget/ui_widget.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>

#include "nsp_src/lib/nsp_assert.h"
#include <cmath>

namespace {

// For example, value_text("Voltage", 1.5, "V") gives "Voltage: " followed by "1.500 V" in yellow;
// the value always has three decimals.
QString value_text(const char* name, double value, const char* unit)
{
    return QString("%1: <span style='color:yellow;'>%2 %3</span>").arg(name).arg(value, 0, 'f', 3).arg(unit);
}

// Range, and with it what the box accepts, from the driver.
void apply_range(ui_double_spin_box_t* box, const drv_range_t& range)
{
    // The spin box clamps a value outside the new range into it.
    box->setRange(range.min, range.max);
}

}  // namespace

ui_operate_home_channel_widget_t::ui_operate_home_channel_widget_t(ui_operate_home_window_t* home,
                                                                   ui_device_mngr_t* device_mngr, plib_ch_t ch)
    : QFrame(home), m_home(home), m_device_mngr(device_mngr), m_mngr(device_mngr->mngr()), m_ch(ch)
{
    // Signals are connected last, so filling the controls from stored settings in _load stores and
    // sends nothing.
    _init_content();
    _load();
    _connect();
}

void ui_operate_home_channel_widget_t::_init_content()
{
    // Channels are zero-based: channel 0 is shown as CH1.
    m_name = new ui_label_t(QString("CH%1").arg(static_cast<int>(m_ch) + 1), this);
    m_switch = new ui_switch_button_t("on", "off", this);
    m_voltage_label = new ui_label_t(value_text("Voltage", 0, "V"), this);
    m_current_label = new ui_label_t(value_text("Current", 0, "A"), this);
    m_power_label = new ui_label_t(value_text("Power", 0, "W"), this);
    m_2wire = new ui_radio_button_t("2wire", this);
    m_4wire = new ui_radio_button_t("4wire", this);
    m_sense_group = new QButtonGroup(this);
    // Button ids are the stored enum values, so _sync_controls finds the button to check straight
    // from the stored sense or priority.
    m_sense_group->addButton(m_2wire, PLIB_SENSE_2W);
    m_sense_group->addButton(m_4wire, PLIB_SENSE_4W);
    m_cc = new ui_radio_button_t("CC", this);
    m_cv = new ui_radio_button_t("CV", this);
    m_priority_group = new QButtonGroup(this);
    m_priority_group->addButton(m_cc, PLIB_PRIORITY_CC);
    m_priority_group->addButton(m_cv, PLIB_PRIORITY_CV);

    // Widths for the widest values, so that the rows of every channel line
    // up whatever they show.
    const QFontMetrics fm(m_voltage_label->font());
    // Each width is the sample text's advance plus 8 pixels of margin.
    m_voltage_label->setFixedWidth(fm.horizontalAdvance("Voltage: 000.000 V") + 8);
    m_current_label->setFixedWidth(fm.horizontalAdvance("Current: 000.000 A") + 8);
    m_power_label->setFixedWidth(fm.horizontalAdvance("Power: 0000.000 W") + 8);
    auto* row0 = new QHBoxLayout;
    row0->setSpacing(10);
    row0->addWidget(m_name);
    row0->addWidget(m_switch);
    row0->addWidget(m_voltage_label);
    row0->addWidget(m_current_label);
    row0->addWidget(m_power_label);
    row0->addWidget(m_2wire);
    row0->addWidget(m_4wire);
    row0->addWidget(m_cc);
    row0->addWidget(m_cv);
    row0->addStretch();

    m_set = new ui_push_button_t("Set", this);
    m_set->setFixedSize(40, 24);
    m_voltage_spin = new ui_double_spin_box_t(this);
    m_voltage_spin->setSuffix(" V");
    m_current_spin = new ui_double_spin_box_t(this);
    m_current_spin->setSuffix(" A");
    m_voltage_spin->setFixedWidth(105);
    m_current_spin->setFixedWidth(105);
    m_output_enable = new ui_check_box_t("DC Enable", this);
    m_list_enable = new ui_check_box_t("List Enable", this);
    m_list_coupling = new ui_check_box_t("List Coupling", this);
    // The rows under the first start below its measurements; a stretch at
    // their end keeps every channel's controls in the same columns.
    const int indent = 150;
    auto* row1 = new QHBoxLayout;
    row1->addSpacing(indent);
    row1->addWidget(m_set);
    row1->addWidget(m_voltage_spin);
    row1->addWidget(m_current_spin);
    row1->addWidget(m_output_enable);
    row1->addWidget(m_list_enable);
    row1->addWidget(m_list_coupling);
    row1->addStretch();

    // Statistics since connect or the last reset, small and grey under the row.
    m_stats_label = new ui_label_t(this);
    m_totals_label = new ui_label_t(this);
    for (ui_label_t* l : {m_stats_label, m_totals_label}) {
        l->setFixedHeight(18);
        l->setStyleSheet("color: #a0a0a0; font-size: 11px;");
    }

    auto* row2 = new QHBoxLayout;
    row2->setSpacing(16);
    row2->addSpacing(indent);
    row2->addWidget(m_stats_label);
    row2->addWidget(m_totals_label);
    row2->addStretch();
    // Empty statistics fill both labels before any real ones arrive.
    show_statistics({});

    m_layout = new QGridLayout(this);
    m_layout->addLayout(row0, 0, 0);
    m_layout->addLayout(row1, 1, 0);
    m_layout->addLayout(row2, 2, 0);
    setMinimumWidth(650);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ui_operate_home_channel_widget_t::_load()
{
    drv_if_t* drv = m_mngr->drv();
    // Controls the driver does not offer for this channel are hidden, not disabled.
    m_2wire->setVisible(drv->has_sense(m_ch));
    m_4wire->setVisible(drv->has_sense(m_ch));
    m_cc->setVisible(drv->has_priority(m_ch));
    m_cv->setVisible(drv->has_priority(m_ch));
    m_output_enable->setVisible(drv->has_output_enable(m_ch));
    m_list_enable->setVisible(drv->has_list_enable(m_ch));
    m_list_coupling->setVisible(drv->has_list_coupling(m_ch));

    drv_range_t range;
    // A range is applied only when the driver returns 0; otherwise the box keeps its default
    // range.
    if (drv->get_voltage_range(m_ch, range) == 0)
        apply_range(m_voltage_spin, range);
    if (drv->get_current_range(m_ch, range) == 0)
        apply_range(m_current_spin, range);
    _sync_controls();
}

void ui_operate_home_channel_widget_t::_sync_controls()
{
    cfg_data_home_t& home = m_mngr->device()->home();
    // A stored value with no matching button leaves the group as it is.
    if (QAbstractButton* b = m_sense_group->button(home.get_sense(m_ch)))
        b->setChecked(true);
    if (QAbstractButton* b = m_priority_group->button(home.get_priority(m_ch)))
        b->setChecked(true);
    m_output_enable->setChecked(home.get_output_enable(m_ch) != 0);
    m_list_enable->setChecked(home.get_list_enable(m_ch) != 0);
    m_list_coupling->setChecked(home.get_list_coupling(m_ch) != 0);
    // The blockers stop the valueChanged handlers, which would store the value straight back.
    const QSignalBlocker bv(m_voltage_spin);
    const QSignalBlocker bi(m_current_spin);
    m_voltage_spin->setValue(home.get_voltage(m_ch));
    m_current_spin->setValue(home.get_current(m_ch));
}

void ui_operate_home_channel_widget_t::_connect()
{
    connect(m_switch, &ui_switch_button_t::stateChanged, this, &ui_operate_home_channel_widget_t::_on_switch);
    // Choices are judged and stored on press, before the button changes.
    connect(m_sense_group, &QButtonGroup::idPressed, this, &ui_operate_home_channel_widget_t::_on_sense_pressed);
    connect(m_priority_group, &QButtonGroup::idPressed, this,
            &ui_operate_home_channel_widget_t::_on_priority_pressed);
    // Release only announces a priority change, after the press has had its chance to refuse.
    connect(m_priority_group, &QButtonGroup::idReleased, this,
            &ui_operate_home_channel_widget_t::_on_priority_released);
    // The click lands after the press was judged: whatever the user chose,
    // the controls show what is stored (a refused choice is undone here).
    connect(m_sense_group, &QButtonGroup::idClicked, this, &ui_operate_home_channel_widget_t::_sync_controls);
    connect(m_priority_group, &QButtonGroup::idClicked, this, &ui_operate_home_channel_widget_t::_sync_controls);
    connect(m_set, &QPushButton::clicked, this, &ui_operate_home_channel_widget_t::_on_set);
    // Editing a spin box only stores the value; nothing is sent until Set.
    connect(m_voltage_spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double v) { m_mngr->device()->home().store_voltage(m_ch, v); });
    connect(m_current_spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double i) { m_mngr->device()->home().store_current(m_ch, i); });
    // Check boxes are judged on press as well; on click, the toggle that follows is replaced by
    // the stored state.
    connect(m_output_enable, &QCheckBox::pressed, this, &ui_operate_home_channel_widget_t::_on_output_enable_pressed);
    connect(m_list_enable, &QCheckBox::pressed, this, &ui_operate_home_channel_widget_t::_on_list_enable_pressed);
    connect(m_list_coupling, &QCheckBox::pressed, this, &ui_operate_home_channel_widget_t::_on_list_coupling_pressed);
    for (ui_check_box_t* box : {m_output_enable, m_list_enable, m_list_coupling})
        connect(box, &QCheckBox::clicked, this, &ui_operate_home_channel_widget_t::_sync_controls);
}

std::string ui_operate_home_channel_widget_t::_output_guard()
{
    // While a connect or disconnect runs on the worker the session flag is
    // in flux: the session counts as not open, as before the connect.
    return m_device_mngr->busy() ? std::string() : m_mngr->device()->check_output_guard();
}

std::string ui_operate_home_channel_widget_t::_list_guard()
{
    // Same rule as _output_guard, using the device's list check.
    return m_device_mngr->busy() ? std::string() : m_mngr->device()->check_list_guard();
}

bool ui_operate_home_channel_widget_t::_refused(const std::string& text)
{
    // An empty text means allowed; otherwise the warning is shown and the controls are redrawn
    // from the stored values, dropping the user's change.
    if (text.empty())
        return false;
    ui_dialog::warning(this, "Tips", QString::fromStdString(text));
    _sync_controls();
    return true;
}

template <class Work>
void ui_operate_home_channel_widget_t::_send(const QString& action, Work work)
{
    // The label names the call in reports; for example, channel 0 and "Set" give "CH1 Set".
    const QString what = QString("CH%1 %2").arg(static_cast<int>(m_ch) + 1).arg(action);
    // The work runs on the bundle's worker against its driver; the reply lambda gets the bool
    // result and reports only a false one.
    ui_panel_call::run(
        m_mngr, this, [work](mngr_t* m) { return work(*m->drv()); },
        [this, what](bool ok) {
            if (!ok)
                ui_panel_call::report_failure(this, what, "the instrument did not take it");
        });
}

void ui_operate_home_channel_widget_t::_on_switch(int state)
{
    const plib_switch_t sw = state ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    // The work lambda captures copies of the channel and state, not this.
    const plib_ch_t ch = m_ch;
    // Switching output needs no guard: it is stored and sent whatever the session state.
    m_mngr->device()->home().store_output(ch, sw);
    _send("Output", [ch, sw](drv_if_t& d) { return cfg_data_home_t::send_output(d, ch, sw); });
    // Emitted as soon as the call is posted, not when the instrument answers.
    emit output_state_changed(static_cast<int>(ch), sw);
}

void ui_operate_home_channel_widget_t::_on_sense_pressed(int id)
{
    if (_refused(_output_guard()))
        return;
    // Ids come from the button group, so the cast yields one of the two sense values added there.
    const plib_sense_t sense = static_cast<plib_sense_t>(id);
    const plib_ch_t ch = m_ch;
    m_mngr->device()->home().store_sense(ch, sense);
    _send("Sense", [ch, sense](drv_if_t& d) { return cfg_data_home_t::send_sense(d, ch, sense); });
}

void ui_operate_home_channel_widget_t::_on_priority_pressed(int id)
{
    if (_refused(_output_guard()))
        return;
    const plib_priority_t priority = static_cast<plib_priority_t>(id);
    const plib_ch_t ch = m_ch;
    m_mngr->device()->home().store_priority(ch, priority);
    _send("Priority", [ch, priority](drv_if_t& d) { return cfg_data_home_t::send_priority(d, ch, priority); });
}

void ui_operate_home_channel_widget_t::_on_priority_released(int id)
{
    // Only a release on the stored priority, meaning an accepted press, emits priority_changed.
    if (m_mngr->device()->home().get_priority(m_ch) == id)
        emit priority_changed(static_cast<int>(m_ch));
}

void ui_operate_home_channel_widget_t::_on_set()
{
    cfg_data_home_t& home = m_mngr->device()->home();
    const double v = m_voltage_spin->value();
    const double i = m_current_spin->value();
    // Both values are stored again from the boxes and sent together as one set point.
    home.store_voltage(m_ch, v);
    home.store_current(m_ch, i);
    const plib_ch_t ch = m_ch;
    // v and i are captured by value, so later edits do not change a call already posted.
    _send("Set", [ch, v, i](drv_if_t& d) { return cfg_data_home_t::send_set_point(d, ch, v, i); });
}

// The press arrives before the box toggles: the new value is the negation
// of what it shows now.
void ui_operate_home_channel_widget_t::_on_output_enable_pressed()
{
    if (_refused(_output_guard()))
        return;
    // For example, a checked box gives flag 0 and an unchecked one gives 1.
    const std::uint32_t flag = m_output_enable->isChecked() ? 0 : 1;
    const plib_ch_t ch = m_ch;
    m_mngr->device()->home().store_output_enable(ch, flag);
    _send("DC Enable", [ch, flag](drv_if_t& d) { return cfg_data_home_t::send_output_enable(d, ch, flag); });
}

void ui_operate_home_channel_widget_t::_on_list_enable_pressed()
{
    // Judged by the list guard rather than the output guard.
    if (_refused(_list_guard()))
        return;
    const std::uint32_t flag = m_list_enable->isChecked() ? 0 : 1;
    const plib_ch_t ch = m_ch;
    m_mngr->device()->home().store_list_enable(ch, flag);
    _send("List Enable", [ch, flag](drv_if_t& d) { return cfg_data_home_t::send_list_enable(d, ch, flag); });
}

void ui_operate_home_channel_widget_t::_on_list_coupling_pressed()
{
    // Same as list enable: judged by the list guard, with the flag negated from the shown state.
    if (_refused(_list_guard()))
        return;
    const std::uint32_t flag = m_list_coupling->isChecked() ? 0 : 1;
    const plib_ch_t ch = m_ch;
    m_mngr->device()->home().store_list_coupling(ch, flag);
    _send("List Coupling", [ch, flag](drv_if_t& d) { return cfg_data_home_t::send_list_coupling(d, ch, flag); });
}

void ui_operate_home_channel_widget_t::device_connected(QString res)
{
    NSP_ASSERT(!res.isEmpty());
    // Runs the switch's handler: stored off and sent, one call per channel.
    m_switch->set_state(0);
}

void ui_operate_home_channel_widget_t::set_switch_silent(plib_switch_t state) { m_switch->set_state_silent(state); }

void ui_operate_home_channel_widget_t::show_measurement(const plib_latest_data_t& d)
{
    // A NaN in any of the three leaves all three labels showing their previous values.
    if (std::isnan(d.voltage) || std::isnan(d.current) || std::isnan(d.power))
        return;
    m_voltage_label->setText(value_text("Voltage", d.voltage, "V"));
    m_current_label->setText(value_text("Current", d.current, "A"));
    m_power_label->setText(value_text("Power", d.power, "W"));
}

void ui_operate_home_channel_widget_t::show_statistics(const ui_bundle::ui_channel_stats_t& stats)
{
    // Formatting is left to ui_home_format_stats; its two parts go to the two grey labels.
    const ui_home_stats_text_t t = ui_home_format_stats(stats);
    m_stats_label->setText(t.values);
    m_totals_label->setText(t.totals);
}
