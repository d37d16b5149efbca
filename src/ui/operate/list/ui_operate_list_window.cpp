/*
 * Builds the List tab: one CH button and one channel page for each channel the driver reports,
 * with the button's id equal to the page's stack index. A run-state callback registered with the
 * device forwards changes for the channel in front to the pages through a shared relay and a
 * queued signal. The destructor empties the relay under its mutex, so a late callback emits
 * nothing. A timer pushes every page's edits into the list data each sync period and re-reads the
 * front page's run state. Export reads all pages into one map; import applies rows only when the
 * file has a list for every page.
 */
#include "ui/operate/list/ui_operate_list_window.h"

#include "cfg/cfg_device.h"
#include "drv/drv_if.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/list/ui_operate_list_channel_widget.h"
#include "ui/ui_dialog.h"
#include "ui/widget/ui_widget.h"

#include <QButtonGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

const char* const g_button_selected =
    "outline: none; border: none; border-radius: 0px;background: #2b2b2b; color: green; font-weight: bold;";
const char* const g_button_normal =
    "outline: none; border: none; border-radius: 0px;background: #313333; color: white; font-weight: bold;";

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

ui_operate_list_window_t::ui_operate_list_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr)
    : ui_operate_base_window_t(parent, device_mngr)
{
    mngr_t* mngr = m_device_mngr->mngr();
    auto* layout = new QHBoxLayout(this);
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 40, 0, 0);
    m_buttons = new QButtonGroup(this);
    m_stack = new QStackedLayout;
    m_stack->setSpacing(0);
    // index serves as both the button id and the stack index, so a click's id goes straight to
    // show_page. The label is index + 1, so the first channel reads CH1 whatever its plib_ch_t
    // value.
    int index = 0;
    for (plib_ch_t ch : mngr->drv()->get_channels()) {
        auto* b = new ui_push_button_t(QString("CH%1").arg(index + 1));
        b->setFixedSize(60, 40);
        b->setStyleSheet(g_button_normal);
        m_buttons->addButton(b, index);
        buttons->addWidget(b);
        auto* page = new ui_operate_list_channel_widget_t(ch, this);
        m_pages.push_back(page);
        m_stack->addWidget(page);
        // Queued, so the page handles the change on the GUI thread even though the callback emits
        // from a worker thread.
        connect(this, &ui_operate_list_window_t::list_run_state_changed, page,
                &ui_operate_list_channel_widget_t::process_list_run_state, Qt::QueuedConnection);
        connect(this, &ui_operate_list_window_t::priority_changed, page,
                &ui_operate_list_channel_widget_t::process_priority_change);
        ++index;
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addLayout(m_stack, 1);
    connect(m_buttons, &QButtonGroup::idClicked, this, &ui_operate_list_window_t::show_page);

    // Showing page 0 also stores its channel in the relay, so the callback forwards its changes
    // from the start; with no channels page(0) is null and nothing happens.
    show_page(0);
    m_relay->window = this;
    // The callback holds its own shared_ptr copy, so the relay outlives this window for as long as
    // the device keeps the callback.
    std::shared_ptr<relay_t> relay = m_relay;
    // Runs on the thread that changed the state (an instrument's worker or
    // the list's own); the queued connection brings it to the pages.
    mngr->device()->set_run_state_callback([relay](int ch) {
        // Changes on channels not in front are dropped here without taking the lock.
        if (relay->shown_ch.load() != ch) {
            return;
        }
        // The lock keeps the destructor from clearing window between the null check and the emit.
        std::lock_guard<std::mutex> lock(relay->mutex);
        if (relay->window != nullptr) {
            emit relay->window->list_run_state_changed(ch);
        }
    });
    connect(&m_timer, &QTimer::timeout, this, &ui_operate_list_window_t::process_list_data_sync);
    m_timer.start(sync_period_ms);
}

ui_operate_list_window_t::~ui_operate_list_window_t()
{
    // From here on, a callback that is still running or that comes later finds window null and
    // emits nothing.
    std::lock_guard<std::mutex> lock(m_relay->mutex);
    m_relay->window = nullptr;
}

ui_operate_list_channel_widget_t* ui_operate_list_window_t::page(int index) const
{
    // An out-of-range index, including -1 from an empty stack, gives null, so callers can test the
    // result.
    return index >= 0 && index < static_cast<int>(m_pages.size()) ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int ui_operate_list_window_t::current_page() const { return m_stack->currentIndex(); }

void ui_operate_list_window_t::show_page(int index)
{
    ui_operate_list_channel_widget_t* p = page(index);
    if (p == nullptr) {
        return;
    }
    // The relay's channel is set before the stack switches, so the callback forwards the new
    // page's changes from now on.
    m_relay->shown_ch.store(p->channel());
    m_stack->setCurrentIndex(index);
    for (QAbstractButton* b : m_buttons->buttons()) {
        b->setStyleSheet(m_buttons->id(b) == index ? g_button_selected : g_button_normal);
    }
}

void ui_operate_list_window_t::process_list_data_sync()
{
    for (ui_operate_list_channel_widget_t* p : m_pages) {
        // Every page syncs, not only the one shown, so edits on hidden pages also reach the list
        // data.
        p->sync();
    }
    // A run from the PC ends after its last notification: the page in front
    // would keep showing it running.
    if (ui_operate_list_channel_widget_t* p = page(current_page())) {
        // The page is redrawn only when the list data's state differs from what it last showed,
        // not on every tick.
        if (m_device_mngr->mngr()->device()->get_list_param(p->channel()).run_state != p->shown_run_state()) {
            p->refresh_run_state();
        }
    }
}

void ui_operate_list_window_t::process_channel_priority_change(int ch) { emit priority_changed(ch); }

void ui_operate_list_window_t::export_list()
{
    const QString path = ui_dialog::save_file(this, "Export list", "list.csv", "list data(*.csv)");
    if (path.isEmpty()) {
        return;
    }
    cfg_list_step_map_t map;
    for (ui_operate_list_channel_widget_t* p : m_pages) {
        // map[ch] creates the channel's empty vector and read_rows fills it. The first page with
        // an unreadable row ends the export with no file and no dialog.
        if (!p->read_rows(map[p->channel()])) {
            return;
        }
    }
    const bool ok = m_device_mngr->mngr()->device()->export_csv(path.toLocal8Bit().toStdString(), map);
    qDebug().nospace().noquote() << "export result: " << bool_text(ok);
    const QString text = QString("The list of all channels is %1 exported!").arg(ok ? "successfully" : "failed");
    if (ok) {
        ui_dialog::information(this, "Tips", text);
    } else {
        ui_dialog::warning(this, "Tips", text);
    }
}

void ui_operate_list_window_t::import_list()
{
    const QString path = ui_dialog::open_file(this, "Import list", QString(), "list data(*.csv)");
    if (path.isEmpty()) {
        return;
    }
    cfg_list_step_map_t map;
    // An unreadable or malformed file says "failed" too: the user must learn
    // that nothing was imported.
    bool ok = m_device_mngr->mngr()->device()->import_csv(path.toLocal8Bit().toStdString(), map);
    if (ok) {
        // The map must hold exactly as many channels as there are pages; together with the lookup
        // below, every page's channel needs an entry.
        ok = map.size() == m_pages.size();
    }
    // The loop stops at the first failure. Pages handled before it keep their imported rows, the
    // failing page is left empty by apply_rows, and later pages are untouched.
    for (std::size_t i = 0; ok && i < m_pages.size(); ++i) {
        auto it = map.find(m_pages[i]->channel());
        ok = it != map.end() && m_pages[i]->apply_rows(it->second);
    }
    _import_done(ok);
}

void ui_operate_list_window_t::_import_done(bool ok)
{
    qDebug().nospace().noquote() << "import result: " << bool_text(ok);
    const QString text = QString("The list of all channels is %1 imported!").arg(ok ? "successfully" : "failed");
    if (ok) {
        ui_dialog::information(this, "Tips", text);
    } else {
        ui_dialog::warning(this, "Tips", text);
    }
}
