/*
 * Builds the list page's control panel: file buttons, the over-cycle count, steps, "Use on PC",
 * the Loop/Cycles choice, and Download, Run/Stop and Pause. User edits become steps_changed,
 * onpc_changed and cycles_changed. The load_ and set_ methods write under QSignalBlocker, so
 * loading stored values emits nothing. show_run_state, set_device_list and set_download_busy share
 * m_running, m_device_list and m_download_busy, and each one recomputes the enabled state from
 * them. Download, Run/Stop and Pause emit only while the m_connected callback reports a
 * connection.
 */
#include "ui/operate/list/ui_list_control.h"

#include "ui/ui_dialog.h"
#include "ui/ui_icon.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

const char* const g_idle_button_style = "QPushButton:hover{background-color:#656667;}";
const char* const g_running_style = "background: #6cba42; color: #ffffff;";
const char* const g_paused_style = "background: #e60012; color: #ffffff;";
const char* const g_pause_idle_style = "background: #383939; color: #cccccc;";

QString over_cycles(int n) { return QString("Over Cycles: <span style='color:green;'>%1</span>").arg(n); }

// Rounds to nearest, so a range bound of 9.9999 becomes 10 instead of being truncated to 9.
int to_int(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

ui_list_control_t::ui_list_control_t(QWidget* parent) : QFrame(parent)
{
    setFixedSize(300, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);

    m_add = new ui_push_button_t("Add");
    m_del = new ui_push_button_t("Del");
    m_export = new ui_push_button_t("Export");
    m_import = new ui_push_button_t("Import");
    auto* files = new QHBoxLayout;
    for (ui_push_button_t* b : {m_add, m_del, m_export, m_import}) {
        files->addWidget(b);
    }
    layout->addLayout(files);
    // Normal icons to start; _set_icons records the choice in m_grey, which show_run_state
    // compares against.
    _set_icons(false);

    m_over_cycles = new ui_label_t(over_cycles(0));
    layout->addWidget(m_over_cycles);

    auto* steps = new QHBoxLayout;
    steps->addWidget(new ui_label_t("Steps"));
    m_steps = new ui_spin_box_t;
    steps->addWidget(m_steps);
    steps->addStretch();
    layout->addLayout(steps);

    m_onpc = new ui_check_box_t("Use on PC");
    layout->addWidget(m_onpc);

    m_cycle_group = new ui_group_box_t;
    auto* cycles = new QHBoxLayout(m_cycle_group);
    cycles->setContentsMargins(6, 2, 6, 2);
    m_loop = new ui_radio_button_t("Loop");
    m_cycles_radio = new ui_radio_button_t("Cycles");
    m_cycles = new ui_spin_box_t;
    auto* radios = new QButtonGroup(this);
    radios->addButton(m_loop);
    radios->addButton(m_cycles_radio);
    cycles->addWidget(m_loop);
    cycles->addWidget(m_cycles_radio);
    cycles->addWidget(m_cycles);
    cycles->addStretch();
    // Checked before the connections below are made, so construction emits no cycles_changed.
    m_cycles_radio->setChecked(true);
    layout->addWidget(m_cycle_group);

    m_download = new ui_push_button_t("Download");
    m_run_stop = new ui_push_button_t("Run/Stop");
    m_pause = new ui_push_button_t("Pause");
    auto* run = new QHBoxLayout;
    for (ui_push_button_t* b : {m_download, m_run_stop, m_pause}) {
        run->addWidget(b);
    }
    layout->addLayout(run);
    layout->addStretch();
    _set_style(m_run_stop, g_idle_button_style);
    _set_style(m_pause, g_idle_button_style);

    connect(m_add, &QPushButton::clicked, this, &ui_list_control_t::add_clicked);
    connect(m_del, &QPushButton::clicked, this, &ui_list_control_t::del_clicked);
    connect(m_export, &QPushButton::clicked, this, &ui_list_control_t::export_clicked);
    connect(m_import, &QPushButton::clicked, this, &ui_list_control_t::import_clicked);
    // Sent when editing finishes, not on every keystroke.
    connect(m_steps, &QSpinBox::editingFinished, this, [this] { emit steps_changed(m_steps->value()); });
    connect(m_onpc, &QCheckBox::toggled, this, [this](bool on) {
        _update_cycle_group();
        emit onpc_changed(on);
    });
    connect(m_loop, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            m_cycles->hide();
            // Loop is reported as 0 cycles, which load_cycles reads back as Loop because it treats
            // anything under 1 that way.
            emit cycles_changed(0);
        }
    });
    connect(m_cycles_radio, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            m_cycles->show();
            emit cycles_changed(m_cycles->value());
        }
    });
    connect(m_cycles, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
        // Under Loop the spin box is hidden and its changes are not reported.
        if (m_cycles_radio->isChecked()) {
            emit cycles_changed(v);
        }
    });
    connect(m_download, &QPushButton::clicked, this, [this] {
        if (_check_connected()) {
            emit download_clicked();
        }
    });
    connect(m_run_stop, &QPushButton::clicked, this, [this] {
        if (_check_connected()) {
            emit run_stop_clicked();
        }
    });
    connect(m_pause, &QPushButton::clicked, this, [this] {
        if (_check_connected()) {
            emit pause_clicked();
        }
    });
}

bool ui_list_control_t::_check_connected()
{
    // A connection callback that was never set counts as not connected and shows the warning.
    if (m_connected && m_connected()) {
        return true;
    }
    ui_dialog::warning(this, "Tips", "Please connect the device first!");
    return false;
}

void ui_list_control_t::set_steps_range(const drv_range_t& range)
{
    // setRange can clamp the value and emit valueChanged. For m_cycles that would reach
    // cycles_changed, so signals are blocked while the range is set.
    const QSignalBlocker block(m_steps);
    m_steps->setRange(to_int(range.min), to_int(range.max));
}

void ui_list_control_t::set_cycles_range(const drv_range_t& range)
{
    const QSignalBlocker block(m_cycles);
    m_cycles->setRange(to_int(range.min), to_int(range.max));
}

void ui_list_control_t::set_steps(int num)
{
    const QSignalBlocker block(m_steps);
    m_steps->setValue(num);
}

void ui_list_control_t::load_onpc(bool onpc)
{
    const QSignalBlocker block(m_onpc);
    m_onpc->setChecked(onpc);
    // The toggled handler is blocked, so the cycle group's visibility is updated here instead.
    _update_cycle_group();
}

void ui_list_control_t::load_cycles(int cycles)
{
    const QSignalBlocker b1(m_loop);
    const QSignalBlocker b2(m_cycles_radio);
    const QSignalBlocker b3(m_cycles);
    // 0 or a negative count selects Loop; 5 selects Cycles with 5 shown. No cycles_changed is
    // emitted either way.
    if (cycles < 1) {
        m_loop->setChecked(true);
        m_cycles->hide();
    } else {
        m_cycles_radio->setChecked(true);
        m_cycles->setValue(cycles);
        m_cycles->show();
    }
}

void ui_list_control_t::set_device_list(bool has_device_list)
{
    if (!has_device_list) {
        // Without a list on the device, "Use on PC" is forced on silently and Download is hidden.
        load_onpc(true);
    }
    m_device_list = has_device_list;
    // Stays enabled only with a device list and while no list is running, the same rule
    // show_run_state applies.
    m_onpc->setEnabled(has_device_list && !m_running);
    m_download->setVisible(has_device_list);
}

void ui_list_control_t::_update_cycle_group()
{
    // The cycle choice shows when the list runs on the PC or when m_has_list_cycles is set.
    m_cycle_group->setVisible(m_onpc->isChecked() || m_has_list_cycles);
}

void ui_list_control_t::_set_style(QWidget* w, const QString& style)
{
    // A style sheet change re-polishes the widget: only when it differs.
    if (w->styleSheet() != style) {
        w->setStyleSheet(style);
    }
}

void ui_list_control_t::_set_icons(bool grey)
{
    m_grey = grey;
    if (grey) {
        m_add->setIcon(ui_icon(":image/gray_add.png"));
        m_del->setIcon(ui_icon(":image/gray_delete.png"));
        m_export->setIcon(ui_icon(":image/gray_export.png"));
        m_import->setIcon(ui_icon(":image/gray_import.png"));
    } else {
        m_add->setIcon(ui_icon(":image/add.png"));
        m_del->setIcon(ui_icon(":image/delete.png"));
        m_export->setIcon(ui_icon(":image/export.png"));
        m_import->setIcon(ui_icon(":image/import.png"));
    }
}

void ui_list_control_t::show_run_state(int state, int cycle_count)
{
    // States 0 and 1 count as running, and 1 also marks Pause as paused. Any other value shows the
    // idle look.
    const bool running = state == 0 || state == 1;
    m_running = running;
    for (QWidget* w : std::initializer_list<QWidget*>{m_add, m_del, m_export, m_import, m_steps, m_cycle_group}) {
        w->setEnabled(!running);
    }
    m_onpc->setEnabled(!running && m_device_list);
    m_download->setEnabled(!running && !m_download_busy);
    // Icons are swapped only when the grey state actually changes.
    if (m_grey != running) {
        _set_icons(running);
    }
    if (running) {
        _set_style(m_run_stop, g_running_style);
        _set_style(m_pause, state == 1 ? g_paused_style : g_pause_idle_style);
        // The cycle count is shown only while running; otherwise it reads 0.
        m_over_cycles->setText(over_cycles(cycle_count));
    } else {
        _set_style(m_run_stop, g_idle_button_style);
        _set_style(m_pause, g_idle_button_style);
        m_over_cycles->setText(over_cycles(0));
    }
}

void ui_list_control_t::set_download_busy(bool busy)
{
    m_download_busy = busy;
    // Download stays disabled while either a download or a run is in progress.
    m_download->setEnabled(!busy && !m_running);
}
