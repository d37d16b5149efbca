/*
 * Lists the work modes a model offers and shows each as a radio button whose group id is the mode
 * value. sync selects the stored mode after construction and after every click, so a choice
 * refused in _on_pressed snaps back. A press checks the device's work-mode guard, stores the mode
 * and sends it through ui_panel_call::run. The release that follows shows the cabling warning only
 * when the released mode is the stored one and a session is open.
 */
#include "ui/operate/home/ui_operate_home_output_widget.h"

#include "cfg/cfg_device.h"
#include "drv/drv_if.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/ui_bundle.h"
#include "ui/ui_dialog.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"

#include <QButtonGroup>
#include <QVBoxLayout>

std::vector<std::pair<QString, plib_out_mode_t>> ui_home_work_modes(const std::string& model)
{
    const plib_product_catalogue_t& cat = plib_product_catalogue_t::instance();
    // R000X offers two modes. For N000X the list depends on the channel count: six modes for one
    // channel, three for two, and four for any other count. Every other series gets Independent,
    // Parallel and Series.
    const plib_kvr_series_t series = cat.series_of(model);
    if (series == PLIB_KVR_SERIES_R000X)
        return {{"Master", PLIB_OUT_MODE_MASTER}, {"Slave", PLIB_OUT_MODE_SLAVE}};
    if (series == PLIB_KVR_SERIES_N000X) {
        switch (cat.channels_of(cat.id_of(model))) {
        case 1:
            return {{"Master", PLIB_OUT_MODE_M_INDEPEN},          {"Slave Series", PLIB_OUT_MODE_S_SERIES},
                    {"Master Series", PLIB_OUT_MODE_M_SERIES},    {"Slave Parallel", PLIB_OUT_MODE_S_PAREL},
                    {"Master Parallel One", PLIB_OUT_MODE_M_PAREL_1}, {"Master Parallel Two", PLIB_OUT_MODE_M_PAREL_2}};
        case 2:
            // "Single" carries the same mode value as "Master" in the one-channel list; only the
            // label differs.
            return {{"Single", PLIB_OUT_MODE_M_INDEPEN},
                    {"Master Series", PLIB_OUT_MODE_M_SERIES},
                    {"Master Parallel One", PLIB_OUT_MODE_M_PAREL_1}};
        default:
            return {{"Single", PLIB_OUT_MODE_M_INDEPEN},
                    {"Master Series", PLIB_OUT_MODE_M_SERIES},
                    {"Master Parallel One", PLIB_OUT_MODE_M_PAREL_1},
                    {"Master Parallel Two", PLIB_OUT_MODE_M_PAREL_2}};
        }
    }
    return {{"Independent", PLIB_OUT_MODE_INDEPENDENT},
            {"Parallel", PLIB_OUT_MODE_PARALLEL},
            {"Series", PLIB_OUT_MODE_SERIES}};
}

ui_operate_home_output_widget_t::ui_operate_home_output_widget_t(QWidget* parent, ui_device_mngr_t* device_mngr)
    : QGroupBox("Work Mode", parent), m_device_mngr(device_mngr), m_mngr(device_mngr->mngr())
{
    m_group = new QButtonGroup(this);
    auto* box = new QVBoxLayout(this);
    // The buttons are built once, from the model the driver reports at construction.
    for (const auto& mode : ui_home_work_modes(m_mngr->drv()->get_model())) {
        auto* b = new ui_radio_button_t(mode.first, this);
        // The id is the mode value, so sync looks buttons up by stored mode and _on_pressed casts
        // the id straight back.
        m_group->addButton(b, mode.second);
        box->addWidget(b);
    }
    sync();
    connect(m_group, &QButtonGroup::idPressed, this, &ui_operate_home_output_widget_t::_on_pressed);
    connect(m_group, &QButtonGroup::idReleased, this, &ui_operate_home_output_widget_t::_on_released);
    // A refused choice does not stay selected.
    connect(m_group, &QButtonGroup::idClicked, this, &ui_operate_home_output_widget_t::sync);
}

void ui_operate_home_output_widget_t::sync()
{
    // A stored mode that has no button here leaves the selection unchanged.
    if (QAbstractButton* b = m_group->button(m_mngr->device()->home().get_out_mode()))
        b->setChecked(true);
}

bool ui_operate_home_output_widget_t::_session_open() const
{
    // Not read while a connect or disconnect is changing it on the worker.
    return !m_device_mngr->busy() && ui_bundle::session_open(m_mngr);
}

void ui_operate_home_output_widget_t::_on_pressed(int id)
{
    // While the device manager is busy the guard is not queried; the text stays empty and the
    // change goes ahead.
    const std::string refused = m_device_mngr->busy() ? std::string() : m_mngr->device()->check_work_mode_guard();
    if (!refused.empty()) {
        ui_dialog::warning(this, "Tips", QString::fromStdString(refused));
        // Puts the stored mode back at once; the idClicked connection syncs again after the click.
        sync();
        return;
    }
    const plib_out_mode_t mode = static_cast<plib_out_mode_t>(id);
    // The mode is stored before it is sent, and a failed send does not roll it back.
    m_mngr->device()->home().store_out_mode(mode);
    ui_panel_call::run(
        m_mngr, this, [mode](mngr_t* m) { return cfg_data_home_t::send_out_mode(*m->drv(), mode); },
        [this](bool ok) {
            if (!ok)
                ui_panel_call::report_failure(this, "Work Mode", "the instrument did not take it");
        });
}

void ui_operate_home_output_widget_t::_on_released(int id)
{
    // Qt emits released after pressed. An accepted press has already stored `id`, so the warning
    // follows it; a refused press leaves a different mode stored, so no warning appears.
    if (_session_open() && m_mngr->device()->home().get_out_mode() == id)
        ui_dialog::warning(this, "Tips",
                           "Please ensure all cables are connected according to the configuration before turning on "
                           "the output");
}
