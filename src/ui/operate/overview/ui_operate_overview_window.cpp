/*
 * Shows every instrument's channels in one tree: a bold device row with its connection and last
 * All-outputs-off result, and under it one row per channel with an output switch, the stored set
 * values, and the latest measurement and energy. set_devices rebuilds all rows, and the
 * connections that feed them, under a fresh context object. Measurements only mark a row stale,
 * and a single-shot timer redraws it; stored-value and connection changes redraw at once. Switch
 * and All-off changes are stored in the Home data first, then sent on the instrument's worker.
 * Each All-off result is tagged with a round number, and a deadline turns unanswered rounds into
 * failures.
 */
#include "ui/operate/overview/ui_operate_overview_window.h"

#include "cfg/cfg_device.h"
#include "drv/drv_if.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/home/ui_operate_home_channel_widget.h"
#include "ui/operate/home/ui_operate_home_on_off_widget.h"
#include "ui/operate/home/ui_operate_home_stats.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/ui_bundle.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_switch_button.h"
#include "ui/widget/ui_widget.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace {

// role_page holds the owning page pointer as an integer on device and channel rows. role_channel
// holds the channel on channel rows and -1 on the device row, which is how eventFilter tells the
// two apart.
constexpr int role_page = Qt::UserRole;
constexpr int role_channel = Qt::UserRole + 1;
// Tall enough for the output switch in the channel rows.
constexpr int row_height = 28;

// Three decimals, then a space and the unit: 12.5 with "V" gives "12.500 V".
QString fixed(double value, const char* unit)
{
    return QString::number(value, 'f', 3) + " " + unit;
}

const QColor g_confirmed(0x6c, 0xba, 0x42);
const QColor g_failed(0xe0, 0x50, 0x50);
const QColor g_quiet(0xa0, 0xa0, 0xa0);

}  // namespace

ui_operate_overview_window_t::ui_operate_overview_window_t(QWidget* parent) : QFrame(parent)
{
    setObjectName("benchOverview");
    m_title = new ui_label_t("Bench overview", this);
    m_title->setStyleSheet("font-weight: bold;");
    m_all_off = new ui_push_button_t("All outputs off", this);
    m_all_off->setObjectName("allOutputsOff");
    m_all_off->setToolTip("Every output of every connected instrument off (Ctrl+Shift+O)");
    m_all_off->setStyleSheet("QPushButton { background-color: #b03030; color: white; font-weight: bold; "
                             "padding: 0 14px; } QPushButton:pressed { background-color: #801818; }");

    m_tree = new ui_tree_widget_t(this);
    m_tree->setColumnCount(col_count);
    m_tree->setHeaderLabels({"Instrument", "Connection", "Output", "Set V", "Set I", "Voltage", "Current", "Power",
                             "Energy", "All outputs off"});
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setUniformRowHeights(true);
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->header()->setStretchLastSection(true);
    m_tree->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_tree->viewport()->installEventFilter(this);
    // One width per column, in column order; the array is sized by col_count.
    const int widths[col_count] = {110, 110, 90, 80, 80, 80, 80, 84, 90, 140};
    for (int c = 0; c < col_count; ++c)
        m_tree->setColumnWidth(c, widths[c]);
    // Right-aligns every column from Set V through Energy, which relies on those column constants
    // being consecutive.
    for (int c = col_set_voltage; c <= col_energy; ++c)
        m_tree->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    m_tree->headerItem()->setTextAlignment(col_all_off, Qt::AlignCenter);

    auto* top = new QHBoxLayout;
    top->addWidget(m_title);
    top->addStretch();
    top->addWidget(m_all_off);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_tree, 1);

    m_refresh = new QTimer(this);
    // Single-shot: the first stale measurement starts it, and later ones within refresh_ms only
    // set flags, so all stale rows are redrawn together at most once per interval.
    m_refresh->setSingleShot(true);
    m_refresh->setInterval(refresh_ms);
    connect(m_refresh, &QTimer::timeout, this, &ui_operate_overview_window_t::_refresh_stale);
    connect(m_all_off, &QPushButton::clicked, this, &ui_operate_overview_window_t::all_outputs_off);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &ui_operate_overview_window_t::_item_double_clicked);
}

ui_operate_overview_window_t::~ui_operate_overview_window_t() = default;

void ui_operate_overview_window_t::set_devices(const QVector<device_t>& devices)
{
    // Deleting the context cuts every lambda connected with it, so none can fire with a row
    // pointer after m_rows.clear() frees the rows on the next lines; the order matters.
    delete m_context;  // drops every connection of the old rows
    m_context = new QObject(this);
    m_rows.clear();
    m_tree->clear();
    // Only the All-off results of pages still listed carry over; the swap drops entries keyed by
    // pages that are no longer shown.
    std::map<const ui_central_widget_t*, off_state_t> kept;
    for (const device_t& d : devices) {
        // A page without an operate window or Home page gets no row, because _build_row connects
        // to both.
        if (d.page == nullptr || d.page->operate_window() == nullptr || d.page->operate_window()->home() == nullptr)
            continue;
        _build_row(d);
        auto it = m_off.find(d.page);
        if (it != m_off.end())
            kept.insert(*it);
    }
    m_off.swap(kept);
    for (auto& row : m_rows) {
        _show_connection(row.get());
        _show_stored(row.get());
        _show_values(row.get());
        _show_all_off(row.get());
    }
    m_tree->expandAll();
}

void ui_operate_overview_window_t::_build_row(const device_t& d)
{
    auto row = std::make_unique<device_row_t>();
    device_row_t* r = row.get();
    r->page = d.page;
    r->device_mngr = d.page->device_mngr();
    r->mngr = r->device_mngr->mngr();
    r->title = d.title;
    r->item = new QTreeWidgetItem(m_tree, QStringList(d.title));
    // The page pointer is kept as an integer and only compared with the rows' live pointers, never
    // turned back into a pointer.
    r->item->setData(col_name, role_page, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(d.page)));
    r->item->setData(col_name, role_channel, -1);
    QFont bold = r->item->font(col_name);
    bold.setBold(true);
    r->item->setFont(col_name, bold);
    r->item->setSizeHint(col_name, QSize(0, row_height));
    r->item->setTextAlignment(col_all_off, Qt::AlignCenter);

    for (plib_ch_t ch : r->mngr->drv()->get_channels()) {
        // Channel labels are one-based and indented under the device name.
        auto* item = new QTreeWidgetItem(r->item, QStringList(QString("   CH%1").arg(static_cast<int>(ch) + 1)));
        item->setData(col_name, role_page, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(d.page)));
        item->setData(col_name, role_channel, static_cast<int>(ch));
        item->setSizeHint(col_name, QSize(0, row_height));
        for (int c = col_set_voltage; c <= col_energy; ++c)
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        auto* sw = new ui_switch_button_t("on", "off");
        sw->setFixedSize(72, 22);
        m_tree->setItemWidget(item, col_output, sw);
        // The lambdas capture the raw row pointer; this holds because the rows and m_context are
        // replaced together in set_devices.
        r->channels.push_back({ch, item, sw});
        connect(sw, &ui_switch_button_t::stateChanged, m_context,
                [this, r, ch](int state) { _on_switch(r, ch, state); });
    }

    ui_operate_window_t* op = d.page->operate_window();
    ui_operate_home_window_t* home = op->home();
    connect(op, &ui_operate_window_t::measurement_change, m_context,
            [this, r](int type) { _measurement(r, type); });
    // What the Home page stores shows here at once, also while no
    // measurement arrives (a disconnected instrument).
    for (ui_operate_home_channel_widget_t* w : home->channel_widgets())
        connect(w, &ui_operate_home_channel_widget_t::output_state_changed, m_context,
                [this, r] { _show_stored(r); });
    connect(home->on_off_widget(), &ui_operate_home_on_off_widget_t::output_state_changed, m_context,
            [this, r] { _show_stored(r); });
    connect(r->device_mngr, &ui_device_mngr_t::busy_change, m_context, [this, r] { _show_connection(r); });
    // A connection change redraws the stored values as well as the connection text; a busy change
    // redraws only the connection text.
    connect(r->device_mngr, &ui_device_mngr_t::connect_change, m_context, [this, r] {
        _show_connection(r);
        _show_stored(r);
    });
    m_rows.push_back(std::move(row));
}

int ui_operate_overview_window_t::channel_count() const
{
    int n = 0;
    for (const auto& r : m_rows)
        n += static_cast<int>(r->channels.size());
    return n;
}

// Linear search by page; it gives null for a page with no row, and the public lookups pass that
// on.
ui_operate_overview_window_t::device_row_t* ui_operate_overview_window_t::_row(const ui_central_widget_t* page) const
{
    for (const auto& r : m_rows)
        if (r->page == page)
            return r.get();
    return nullptr;
}

QTreeWidgetItem* ui_operate_overview_window_t::device_item(const ui_central_widget_t* page) const
{
    device_row_t* r = _row(page);
    return r != nullptr ? r->item : nullptr;
}

QTreeWidgetItem* ui_operate_overview_window_t::channel_item(const ui_central_widget_t* page, int ch) const
{
    if (device_row_t* r = _row(page))
        for (const channel_row_t& c : r->channels)
            if (c.ch == ch)
                return c.item;
    return nullptr;
}

ui_switch_button_t* ui_operate_overview_window_t::channel_switch(const ui_central_widget_t* page, int ch) const
{
    if (device_row_t* r = _row(page))
        for (const channel_row_t& c : r->channels)
            if (c.ch == ch)
                return c.sw;
    return nullptr;
}

QString ui_operate_overview_window_t::all_off_state(const ui_central_widget_t* page) const
{
    auto it = m_off.find(page);
    return it != m_off.end() ? it->second.text : QString();
}

QString ui_operate_overview_window_t::statistics_text(const ui_central_widget_t* page, int ch) const
{
    device_row_t* r = _row(page);
    if (r == nullptr)
        return QString();
    // Statistics are computed only here, when text is asked for.
    const ui_bundle::ui_channel_stats_t stats = ui_bundle::channel_statistics(r->mngr, ch);
    const ui_home_stats_text_t t = ui_home_format_stats(stats);
    return QString("%1 CH%2 since connect or reset\n%3\n%4")
        .arg(r->title)
        .arg(ch + 1)
        .arg(t.values)
        .arg(t.totals);
}

void ui_operate_overview_window_t::_measurement(device_row_t* row, int type)
{
    if (type != PLIB_ACQ_NOTIFY_MEASURE)
        return;
    // The flag is set even while the view is hidden, so showEvent can catch up with one redraw.
    row->stale = true;
    // Hidden (another tab in front): nothing to draw; shown again, the
    // latest values are read once.
    if (isVisible() && !m_refresh->isActive())
        m_refresh->start();
}

void ui_operate_overview_window_t::_refresh_stale()
{
    for (auto& r : m_rows) {
        if (r->stale) {
            // The flag is cleared before the redraw; a measurement during the redraw marks the row
            // again.
            r->stale = false;
            _show_values(r.get());
            _show_stored(r.get());
        }
    }
}

void ui_operate_overview_window_t::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Draws what went stale while hidden, then re-reads the stored values and connection for every
    // row.
    _refresh_stale();
    for (auto& r : m_rows) {
        _show_stored(r.get());
        _show_connection(r.get());
    }
}

void ui_operate_overview_window_t::_show_values(device_row_t* row)
{
    std::map<plib_ch_t, plib_latest_data_t> latest;
    // Channels missing from the latest data keep their current text.
    ui_bundle::latest_data(row->mngr, latest);
    for (const channel_row_t& c : row->channels) {
        auto it = latest.find(c.ch);
        if (it == latest.end())
            continue;
        const plib_latest_data_t& d = it->second;
        // As on the Home page: a measurement that is not all numbers leaves
        // the previous values.
        if (!std::isnan(d.voltage) && !std::isnan(d.current) && !std::isnan(d.power)) {
            c.item->setText(col_voltage, fixed(d.voltage, "V"));
            c.item->setText(col_current, fixed(d.current, "A"));
            c.item->setText(col_power, fixed(d.power, "W"));
        }
        const ui_bundle::ui_channel_stats_t stats = ui_bundle::channel_statistics(row->mngr, c.ch);
        // Energy shows the placeholder while the statistics are not valid.
        c.item->setText(col_energy, stats.valid ? ui_home_format_si(stats.energy_wh, "Wh") : ui_home_no_value);
    }
}

void ui_operate_overview_window_t::_show_stored(device_row_t* row)
{
    cfg_data_home_t& home = row->mngr->device()->home();
    for (const channel_row_t& c : row->channels) {
        // The switch is only touched when it differs from the stored output.
        const int on = home.get_output(c.ch) == PLIB_SWITCH_ON ? 1 : 0;
        if (c.sw->state() != on)
            c.sw->set_state_silent(on);
        c.item->setText(col_set_voltage, fixed(home.get_voltage(c.ch), "V"));
        c.item->setText(col_set_current, fixed(home.get_current(c.ch), "A"));
    }
}

void ui_operate_overview_window_t::_show_connection(device_row_t* row)
{
    QString text;
    QColor colour;
    // Busy is checked first, so it shows even while a session is open.
    if (row->device_mngr->busy()) {
        text = QString::fromUtf8("busy\u2026");
        colour = g_quiet;
    } else if (ui_bundle::session_open(row->mngr)) {
        text = "connected";
        colour = g_confirmed;
    } else {
        text = "disconnected";
        colour = g_quiet;
    }
    row->item->setText(col_connection, text);
    row->item->setForeground(col_connection, colour);
    const QString res = QString::fromStdString(row->device_mngr->resource());
    row->item->setToolTip(col_connection, res);
    for (const channel_row_t& c : row->channels)
        c.item->setForeground(col_name, text == "connected" ? m_tree->palette().text().color() : g_quiet);
}

void ui_operate_overview_window_t::_show_all_off(device_row_t* row)
{
    auto it = m_off.find(row->page.data());
    const QString text = it != m_off.end() ? it->second.text : QString();
    row->item->setText(col_all_off, text);
    // The colour follows the text: confirmed green, no answer red, anything else grey, including
    // the empty text before any round.
    if (text == text_confirmed())
        row->item->setForeground(col_all_off, g_confirmed);
    else if (text == text_no_answer())
        row->item->setForeground(col_all_off, g_failed);
    else
        row->item->setForeground(col_all_off, g_quiet);
}

void ui_operate_overview_window_t::_refresh_home(device_row_t* row)
{
    if (row->page.isNull() || row->page->operate_window() == nullptr)
        return;
    if (ui_operate_home_window_t* home = row->page->operate_window()->home())
        home->process_stored_output_change();
}

// As a Home page's switch: stored first, then sent on the instrument's worker.
void ui_operate_overview_window_t::_on_switch(device_row_t* row, plib_ch_t ch, int state)
{
    // Any nonzero state counts as on.
    const plib_switch_t sw = state ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF;
    // Stored before sending, so the Home data keeps the choice even if the instrument refuses it;
    // a refusal is reported against the page.
    row->mngr->device()->home().store_output(ch, sw);
    // A guarded pointer lets the completion callback skip the report if the page has gone by then.
    QPointer<ui_central_widget_t> page = row->page;
    ui_panel_call::run(
        row->mngr, this, [ch, sw](mngr_t* m) { return cfg_data_home_t::send_output(*m->drv(), ch, sw); },
        [page, ch](bool ok) {
            if (!ok && !page.isNull())
                ui_panel_call::report_failure(page, QString("CH%1 Output").arg(static_cast<int>(ch) + 1),
                                              "the instrument did not take it");
        });
    _refresh_home(row);
}

void ui_operate_overview_window_t::all_outputs_off()
{
    // Each press starts a new round; results that arrive later with an older round are ignored in
    // _off_done.
    const std::uint64_t round = ++m_round;
    for (auto& r : m_rows) {
        device_row_t* row = r.get();
        // Stored as the Home page's "All Off" stores it, connected or not.
        row->mngr->device()->home().store_all_output(PLIB_SWITCH_OFF);
        _refresh_home(row);
        _show_stored(row);
        off_state_t& st = m_off[row->page.data()];
        // A fresh state for this round, with reported cleared so a failure can be reported once.
        st = off_state_t{round, QString(), false};
        // Nothing is sent to a device that is neither busy nor connected; a busy device still gets
        // its call posted.
        if (!row->device_mngr->busy() && !ui_bundle::session_open(row->mngr)) {
            st.text = text_not_connected();
            _show_all_off(row);
            continue;
        }
        st.text = text_switching();
        _show_all_off(row);
        QPointer<ui_central_widget_t> page = row->page;
        // On the instrument's own worker, behind what it already has queued:
        // a stalled instrument holds up only its own call.
        const bool posted = ui_panel_call::run(
            row->mngr, this,
            [](mngr_t* m) {
                cfg_data_list_t& list = m->device()->list();
                bool ok = true;
                for (plib_ch_t ch : m->drv()->get_channels()) {
                    // Stopped channels are left alone. Any other channel gets run_stop_list with
                    // the steps stored for the current list priority before the outputs go off.
                    if (list.get_list_param(ch).run_state == CFG_LIST_STOPPED)
                        continue;
                    // Run/stop with the stored steps, so a run from the PC
                    // keeps its list.
                    std::vector<cfg_list_step_t> steps;
                    list.get_list(ch, steps, list.get_list_priority());
                    // The call comes first, so it runs even after an earlier channel failed, and
                    // ok stays false once false.
                    ok = list.run_stop_list(ch, steps) && ok;
                }
                // All outputs are sent off even when a list call failed; both results feed the
                // reply.
                return cfg_data_home_t::send_all_output(*m->drv(), PLIB_SWITCH_OFF) && ok;
            },
            [this, page, round](bool ok) { _off_done(page, round, ok); });
        // A call that could not be posted fails this round at once.
        if (!posted)
            _off_done(page, round, false);
    }
    // One deadline timer per press covers every row of that round.
    QTimer::singleShot(confirm_deadline_ms, this, [this, round] { _off_deadline(round); });
}

void ui_operate_overview_window_t::_off_done(const QPointer<ui_central_widget_t>& page, std::uint64_t round, bool ok)
{
    if (page.isNull())
        return;
    auto it = m_off.find(page.data());
    // Results from an earlier round, or for a page whose entry was dropped, leave the shown state
    // as it is.
    if (it == m_off.end() || it->second.round != round)
        return;  // a later round is under way
    off_state_t& st = it->second;
    if (ok) {
        // A success that arrives after the deadline replaces the no-answer text.
        st.text = text_confirmed();  // also when it comes after the deadline
    } else {
        st.text = text_no_answer();
        // A failure is reported at most once per page and round, whether the deadline or the
        // completion comes first.
        if (!st.reported) {
            st.reported = true;
            ui_panel_call::report_failure(page, "All outputs off", "no answer");
        }
    }
    if (device_row_t* row = _row(page))
        _show_all_off(row);
}

void ui_operate_overview_window_t::_off_deadline(std::uint64_t round)
{
    for (auto& r : m_rows) {
        auto it = m_off.find(r->page.data());
        // Only rows of this round still waiting are marked; confirmed, failed and not-connected
        // rows keep their text.
        if (it == m_off.end() || it->second.round != round || it->second.text != text_switching())
            continue;
        it->second.text = text_no_answer();
        it->second.reported = true;
        ui_panel_call::report_failure(r->page, "All outputs off", "no answer");
        _show_all_off(r.get());
    }
}

void ui_operate_overview_window_t::_item_double_clicked(QTreeWidgetItem* item)
{
    if (item == nullptr)
        return;
    const auto key = item->data(col_name, role_page).value<quintptr>();
    for (const auto& r : m_rows)
        if (reinterpret_cast<quintptr>(r->page.data()) == key && !r->page.isNull()) {
            emit open_device(r->page);
            return;
        }
}

bool ui_operate_overview_window_t::eventFilter(QObject* watched, QEvent* event)
{
    // The statistics are read when the tooltip is asked for, not per step.
    if (watched == m_tree->viewport() && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QTreeWidgetItem* item = m_tree->itemAt(help->pos());
        // Device rows carry -1, so only channel rows get a statistics tooltip.
        const int ch = item != nullptr ? item->data(col_name, role_channel).toInt() : -1;
        if (item == nullptr || ch < 0) {
            QToolTip::hideText();
            // Empty space swallows the event so no tooltip shows; a device row passes it on, so
            // its own tooltip (the resource on the connection column) shows.
            return item == nullptr;  // the device row shows its own tooltips
        }
        const auto key = item->data(col_name, role_page).value<quintptr>();
        for (const auto& r : m_rows)
            if (reinterpret_cast<quintptr>(r->page.data()) == key) {
                // The statistics for that page and channel are built on demand and shown at the
                // cursor.
                QToolTip::showText(help->globalPos(), statistics_text(r->page, ch), m_tree->viewport());
                return true;
            }
    }
    return QFrame::eventFilter(watched, event);
}
