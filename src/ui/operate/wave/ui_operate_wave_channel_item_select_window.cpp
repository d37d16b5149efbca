/*
 * Builds one row for a channel: a "CHn" label, then a voltage check box and colour button, then a
 * current check box and colour button. Both check boxes share one slot, and so do both buttons;
 * each slot uses sender() to tell voltage (item 0) from current (item 1). Each change is written
 * into the shared wave configuration and announced by a signal carrying the channel index and the
 * item.
 */
#include "ui/operate/wave/ui_operate_wave_channel_item_select_window.h"

#include "cfg/cfg_data_wave.h"
#include "ui/ui_dialog.h"
#include "ui/widget/ui_widget.h"

#include <QColor>
#include <QGridLayout>

ui_operate_wave_channel_item_select_window_t::ui_operate_wave_channel_item_select_window_t(QWidget* parent,
                                                                                           cfg_data_wave_t& cfg,
                                                                                           plib_ch_t ch)
    : QWidget(parent), m_cfg(cfg), m_ch(ch)
{
    // The channel value is used directly as the configuration index, and the label shows it plus
    // one, so channel 0 reads "CH1".
    const int k = static_cast<int>(ch);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->addWidget(new ui_label_t(QString("CH%1").arg(k + 1), this), 0, 0);
    m_volt_check = new ui_check_box_t("Voltage", this);
    m_volt_check->setChecked(m_cfg.get_volt_visable(k));
    m_volt_color = new QPushButton(this);
    m_volt_color->setFixedSize(15, 15);
    m_volt_color->setStyleSheet(_style(m_cfg.get_volt_color(k)));
    m_curr_check = new ui_check_box_t("Current", this);
    m_curr_check->setChecked(m_cfg.get_curr_visable(k));
    m_curr_color = new QPushButton(this);
    m_curr_color->setFixedSize(15, 15);
    m_curr_color->setStyleSheet(_style(m_cfg.get_curr_color(k)));
    grid->addWidget(m_volt_check, 0, 1);
    grid->addWidget(m_volt_color, 0, 2);
    grid->addWidget(m_curr_check, 0, 3);
    grid->addWidget(m_curr_color, 0, 4);

    connect(m_volt_check, &QCheckBox::stateChanged, this,
            &ui_operate_wave_channel_item_select_window_t::volt_curr_curve_visible_check_box_slot);
    connect(m_curr_check, &QCheckBox::stateChanged, this,
            &ui_operate_wave_channel_item_select_window_t::volt_curr_curve_visible_check_box_slot);
    connect(m_volt_color, &QPushButton::clicked, this,
            &ui_operate_wave_channel_item_select_window_t::volt_curr_curve_color_select_button_slot);
    connect(m_curr_color, &QPushButton::clicked, this,
            &ui_operate_wave_channel_item_select_window_t::volt_curr_curve_color_select_button_slot);
}

QString ui_operate_wave_channel_item_select_window_t::_style(std::uint32_t rgb)
{
    // Setting the top byte forces full opacity, so a colour stored without alpha still paints
    // solid. name() gives the "#rrggbb" form the style sheet needs.
    return "background-color: " + QColor::fromRgb(rgb | 0xFF000000u).name() + ";";
}

void ui_operate_wave_channel_item_select_window_t::volt_curr_curve_visible_check_box_slot(int state)
{
    const int k = static_cast<int>(m_ch);
    // Any sender other than the current check box counts as voltage.
    const int item = sender() == m_curr_check ? 1 : 0;
    // The signal goes out before the configuration is written. A receiver connected directly that
    // reads visibility back from the configuration still sees the previous value; the display
    // window uses the state argument instead.
    emit volt_curr_check_box_change_signal(k, item, state);
    // Any nonzero state, partially checked included, stores the curve as visible.
    if (item == 0)
        m_cfg.set_volt_visable(k, state != 0);
    else
        m_cfg.set_curr_visable(k, state != 0);
}

void ui_operate_wave_channel_item_select_window_t::volt_curr_curve_color_select_button_slot()
{
    const int k = static_cast<int>(m_ch);
    const int item = sender() == m_curr_color ? 1 : 0;
    const std::uint32_t stored = item == 0 ? m_cfg.get_volt_color(k) : m_cfg.get_curr_color(k);
    // The dialog opens on the colour already stored for that curve.
    const QColor c = ui_dialog::color(this, QColor::fromRgb(stored | 0xFF000000u), "Select Color");
    // An invalid colour leaves the stored colour and the button as they were, and no signal is
    // sent.
    if (!c.isValid()) {
        return;
    }
    // QColor::rgb() returns an ARGB value with the alpha byte set. _style masks it in again
    // anyway.
    const std::uint32_t rgb = c.rgb();
    if (item == 0) {
        m_cfg.set_volt_color(k, rgb);
        m_volt_color->setStyleSheet(_style(rgb));
    } else {
        m_cfg.set_curr_color(k, rgb);
        m_curr_color->setStyleSheet(_style(rgb));
    }
    // Emitted only after the colour is stored, because the display window's slot reads the new pen
    // colour from the configuration.
    emit volt_curr_curve_color_change_signal(k, item);
}
