/*
 * Builds the Home page. Channel rows, one per driver channel, stack on the left. On the right sit
 * the Output State box, the Work Mode box (hidden when the driver has no output mode) and a
 * Statistics box with Reset. The page relays the rows' signals: priority changes are re-emitted,
 * and a change on one channel refreshes the all-on/all-off box from the stored home data. The
 * all-outputs box sets every row's switch silently. Measurement notices refresh each row and its
 * statistics line. List run-state changes flip a row's switch without sending anything to the
 * instrument.
 */
#include "ui/operate/home/ui_operate_home_window.h"

#include "cfg/cfg_device.h"
#include "drv/drv_if.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/home/ui_operate_home_channel_widget.h"
#include "ui/operate/home/ui_operate_home_on_off_widget.h"
#include "ui/operate/home/ui_operate_home_output_widget.h"
#include "ui/ui_bundle.h"
#include "ui/widget/ui_widget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ui_operate_home_window_t::ui_operate_home_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr)
    : ui_operate_base_window_t(parent, device_mngr)
{
    mngr_t* mngr = device_mngr->mngr();
    drv_if_t* drv = mngr->drv();
    auto* channels = new QVBoxLayout;
    // Rows follow the order in which the driver lists its channels.
    for (plib_ch_t ch : drv->get_channels()) {
        auto* w = new ui_operate_home_channel_widget_t(this, device_mngr, ch);
        m_channels.append(w);
        channels->addWidget(w);
    }
    channels->addStretch();

    m_on_off = new ui_operate_home_on_off_widget_t(this, mngr);
    m_output = new ui_operate_home_output_widget_t(this, device_mngr);
    m_stats_box = new ui_group_box_t("Statistics", this);
    m_reset = new ui_push_button_t("Reset", m_stats_box);
    auto* stats_layout = new QVBoxLayout(m_stats_box);
    stats_layout->addWidget(m_reset);
    // Room above each frame for its title, which the style sheet draws there.
    for (QGroupBox* box : {static_cast<QGroupBox*>(m_on_off), static_cast<QGroupBox*>(m_output), m_stats_box})
        box->setStyleSheet("QGroupBox { margin-top: 14px; } "
                           "QGroupBox::title { subcontrol-origin: margin; left: 8px; top: 0px; padding: 0 3px; }");
    auto* side = new QVBoxLayout;
    side->addWidget(m_on_off);
    side->addWidget(m_output);
    side->addWidget(m_stats_box);
    side->addStretch();

    auto* page = new QHBoxLayout(this);
    page->addLayout(channels);
    page->addLayout(side);
    page->addStretch();

    for (ui_operate_home_channel_widget_t* w : m_channels) {
        connect(w, &ui_operate_home_channel_widget_t::priority_changed, this,
                &ui_operate_home_window_t::process_priority_change);
        connect(w, &ui_operate_home_channel_widget_t::output_state_changed, this,
                &ui_operate_home_window_t::process_output_state_change);
        // Each row takes connect_over directly rather than through the page.
        connect(device_mngr, &ui_device_mngr_t::connect_over, w, &ui_operate_home_channel_widget_t::device_connected);
    }
    connect(m_on_off, &ui_operate_home_on_off_widget_t::output_state_changed, this,
            &ui_operate_home_window_t::process_output_state_all_change);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        // The statistics are shown again at once instead of at the next measurement notice.
        ui_bundle::reset_statistics(m_device_mngr->mngr());
        _show_statistics();
    });

    // At start every row takes the one stored overall state, not a per-channel state.
    const plib_switch_t state = mngr->device()->home().get_output_state();
    for (ui_operate_home_channel_widget_t* w : m_channels)
        w->set_switch_silent(state);
    m_output->setVisible(drv->has_out_mode());
}

ui_operate_home_channel_widget_t* ui_operate_home_window_t::channel_widget(int ch) const
{
    // Linear search; an unknown channel gives null.
    for (ui_operate_home_channel_widget_t* w : m_channels)
        if (w->channel() == ch)
            return w;
    return nullptr;
}

void ui_operate_home_window_t::update_measurement(int acq_notify_type)
{
    // Other notice types change nothing here.
    if (acq_notify_type != PLIB_ACQ_NOTIFY_MEASURE)
        return;
    std::map<plib_ch_t, plib_latest_data_t> latest;
    ui_bundle::latest_data(m_device_mngr->mngr(), latest);
    for (ui_operate_home_channel_widget_t* w : m_channels) {
        auto it = latest.find(w->channel());
        // A channel missing from the latest data gets a default-constructed value.
        w->show_measurement(it != latest.end() ? it->second : plib_latest_data_t{});
    }
    _show_statistics();
}

void ui_operate_home_window_t::_show_statistics()
{
    // The statistics are re-read for every row on each measurement notice and after a reset.
    for (ui_operate_home_channel_widget_t* w : m_channels)
        w->show_statistics(ui_bundle::channel_statistics(m_device_mngr->mngr(), w->channel()));
}

void ui_operate_home_window_t::process_priority_change(int ch) { emit channel_priority_changed(ch); }

void ui_operate_home_window_t::process_list_run_state_change(int ch)
{
    ui_operate_home_channel_widget_t* w = channel_widget(ch);
    if (w == nullptr)
        return;
    const int state = m_device_mngr->mngr()->device()->get_list_param(ch).run_state;
    // A channel seen for the first time is entered as stopped, so a first report of "stopped"
    // changes nothing.
    auto it = m_list_run_state.emplace(ch, CFG_LIST_STOPPED).first;
    if (it->second == state)
        return;
    // Any state other than stopped, such as running or paused, turns the switch on.
    const plib_switch_t sw = state == CFG_LIST_STOPPED ? PLIB_SWITCH_OFF : PLIB_SWITCH_ON;
    w->set_switch_silent(sw);
    // Keeps the all-on/all-off box in step; the new state is remembered only after the switch is
    // mirrored.
    process_output_state_change(ch, sw);
    it->second = state;
}

void ui_operate_home_window_t::process_output_state_all_change(plib_switch_t stat)
{
    for (ui_operate_home_channel_widget_t* w : m_channels)
        w->set_switch_silent(stat);
}

void ui_operate_home_window_t::process_output_state_change(int, plib_switch_t)
{
    // Both arguments are ignored: the box follows home().all_output_on(), so it reads on only when
    // that reports every output on.
    m_on_off->show_state(m_device_mngr->mngr()->device()->home().all_output_on() ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF);
}

void ui_operate_home_window_t::process_stored_output_change()
{
    cfg_data_home_t& home = m_device_mngr->mngr()->device()->home();
    for (ui_operate_home_channel_widget_t* w : m_channels)
        w->set_switch_silent(home.get_output(w->channel()));
    m_on_off->show_state(home.all_output_on() ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF);
}
