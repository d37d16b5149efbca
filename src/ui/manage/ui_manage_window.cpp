/*
 * Builds the main tab strip: a fixed home tab first, a fixed add tab last, and instrument tabs
 * inserted between them. A model picked in the add tab reaches open_device_tab through
 * selected_model. A resource connected there is first identified on the commander's worker, then
 * comes back as connect_model_resource; that opens a tab for the model and re-emits connect_device
 * on the new tab's own tree. Each change in the number of tabs emits device_count_change, which
 * refreshes the home overview. The registry's scan-finished callback is installed only once and
 * redraws the front tree on the GUI thread.
 */
#include "ui/ui_icon.h"
#include "ui/manage/ui_manage_window.h"

#include "cfg/cfg_file_format.h"

#include "ui/connect/ui_connect_window.h"
#include "ui/connect/ui_registry.h"
#include "ui/manage/ui_select_model_window.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/mngr/ui_status_bar_mngr.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/operate/overview/ui_operate_overview_window.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/ui_bundle.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_dialog.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"

#include <QApplication>
#include <QPointer>
#include <QTabBar>
#include <QVBoxLayout>

ui_manage_home_window_t::ui_manage_home_window_t(QWidget* parent)
    : QFrame(parent), m_logo(new ui_push_button_t(ui_icon(":/image/Arbelcraft.png"), "Arbelcraft", this))
{
    m_logo->setObjectName("homeLogo");
    m_logo->setFixedHeight(80);
    m_logo->setIconSize(QSize(64, 64));
    // The logo ignores the mouse, so it acts as a picture and never as a button.
    m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Where to start, for someone who has not used the program before.
    m_hint = new ui_label_t("Open the + tab to connect an instrument or to choose a model.", this);
    m_hint->setObjectName("homeHint");
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setStyleSheet("color: #c8c8c8;");
    m_overview = new ui_operate_overview_window_t(this);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(m_logo);
    layout->addWidget(m_hint);
    // The large stretch factor lets the overview take nearly all the height between the two outer
    // stretches once it is shown.
    layout->addWidget(m_overview, 1000);
    layout->addStretch();
    // Starts on the banner; _update_overview switches to the overview when the first instrument
    // tab opens.
    set_bench_empty(true);
}

void ui_manage_home_window_t::set_bench_empty(bool empty)
{
    // Logo and hint are visible exactly when the overview is hidden.
    m_logo->setVisible(empty);
    m_hint->setVisible(empty);
    m_overview->setVisible(!empty);
}

ui_manage_add_window_t::ui_manage_add_window_t(QWidget* parent) : QSplitter(Qt::Horizontal, parent)
{
    setStyleSheet("QSplitter::handle{background-color: black;}");
}

void ui_manage_add_window_t::ensure_built()
{
    // is_built tests m_select, which is set only below, so every accessor may call this
    // repeatedly; built is emitted once, after the signals are wired.
    if (is_built()) {
        return;
    }
    // Created before the connect window, which takes this manager in its constructor.
    m_device_mngr = new ui_device_mngr_t(this, "commander");
    m_connect = new ui_connect_window_t(m_device_mngr, this);
    m_select = new ui_select_model_window_t(this);
    addWidget(m_connect);
    addWidget(m_select);
    // The model pane gets all the extra width; 260 and 900 are only the starting widths.
    setStretchFactor(1, 1);
    setChildrenCollapsible(false);
    setSizes({260, 900});
    // The add tab identifies resources itself instead of connecting them in
    // its commander bundle.
    connect(m_connect, &ui_connect_window_t::connect_device, this, &ui_manage_add_window_t::process_connect);
    connect(m_connect, &ui_connect_window_t::disconnect_device, this, &ui_manage_add_window_t::process_disconnect);
    connect(m_select, &ui_select_model_window_t::selected_model, this, &ui_manage_add_window_t::selected_model);
    emit built();
}

ui_device_mngr_t* ui_manage_add_window_t::device_mngr()
{
    // Each accessor builds the contents first, so it returns non-null pointers even before the tab
    // has been shown.
    ensure_built();
    return m_device_mngr;
}

ui_connect_window_t* ui_manage_add_window_t::connect_window()
{
    ensure_built();
    return m_connect;
}

ui_select_model_window_t* ui_manage_add_window_t::select_window()
{
    ensure_built();
    return m_select;
}

void ui_manage_add_window_t::showEvent(QShowEvent* event)
{
    ensure_built();
    QSplitter::showEvent(event);
}

ui_manage_add_window_t::~ui_manage_add_window_t()
{
    // The connect window goes before the device manager it was given; a deleted child leaves its
    // parent, so the QSplitter does not delete these again.
    delete m_connect;
    delete m_select;
    delete m_device_mngr;
}

void ui_manage_add_window_t::process_connect(QString res)
{
    ensure_built();
    const std::string name = res.toUtf8().toStdString();
    // A resource already bound to a window is refused before the busy check, so the user gets this
    // warning even during another identification.
    if (ui_bundle::is_bound(name)) {
        ui_dialog::warning(this, "Tips", "Resource is already open in a window!");
        return;
    }
    if (m_identifying) {
        return;  // one identification at a time; the tree shows it is busy
    }
    // Identification opens the resource and asks it: on the commander's
    // worker, never on the GUI thread.
    m_identifying = true;
    ui_status_bar_mngr_t::instance().show_message(QString("Identifying %1 ...").arg(res));
    // The first lambda asks the commander's manager for the model name. The second one receives
    // that name, clears the busy flag and the status message, and then either warns or emits
    // connect_model_resource.
    ui_panel_call::run(
        m_device_mngr->mngr(), this,
        [name](mngr_t* mngr) { return ui_bundle::identify_model(mngr, name); },
        [this, res](const std::string& model) {
            m_identifying = false;
            ui_status_bar_mngr_t::instance().show_message(QString());
            const plib_product_catalogue_t& cat = plib_product_catalogue_t::instance();
            // An empty name, or one the catalogue does not know, ends here with no tab opened.
            if (model.empty() || !cat.contains(model)) {
                ui_dialog::warning(this, "Tips", "The resource model does not exist!");
                return;
            }
            emit connect_model_resource(cat.id_of(model), res);
        });
}

void ui_manage_add_window_t::process_disconnect(QString res)
{
    // Only warns: the add tab never connects a resource itself, so there is nothing to disconnect
    // here.
    if (ui_bundle::is_bound(res.toUtf8().toStdString())) {
        ui_dialog::warning(this, "Tips", "Please disconnect in the open window!");
    }
}

ui_manage_window_t::ui_manage_window_t(QWidget* parent) : QTabWidget(parent)
{
    setObjectName("deviceTabs");
    m_home = new ui_manage_home_window_t(this);
    m_add = new ui_manage_add_window_t(this);
    setUsesScrollButtons(true);
    setTabsClosable(true);
    // Tabs must stay in place: device_page assumes the home tab is at 0, and open_device_tab
    // inserts before the add tab.
    setMovable(false);
    tabBar()->setExpanding(true);
    setIconSize(QSize(20, 20));
    addTab(m_home, ui_icon(":/image/home.png"), QString());
    addTab(m_add, ui_icon(":/image/add.png"), QString());
    // Indexes 0 and 1 are the home and add tabs; removing their buttons leaves the close button
    // only on instrument tabs.
    for (int i = 0; i < 2; ++i) {
        tabBar()->setTabButton(i, QTabBar::RightSide, nullptr);
        tabBar()->setTabButton(i, QTabBar::LeftSide, nullptr);
    }

    connect(m_add, &ui_manage_add_window_t::selected_model, this, &ui_manage_window_t::process_selected_model);
    connect(m_add, &ui_manage_add_window_t::connect_model_resource, this,
            &ui_manage_window_t::process_model_resource_connect);
    connect(this, &QTabWidget::currentChanged, this, &ui_manage_window_t::_current_changed);
    connect(this, &QTabWidget::tabBarClicked, this, &ui_manage_window_t::_tab_bar_clicked);
    connect(this, &QTabWidget::tabCloseRequested, this, &ui_manage_window_t::close_device_tab);

    // The tree is built with the add tab's contents, which is when the registry is first used.
    connect(m_add, &ui_manage_add_window_t::built, this, &ui_manage_window_t::_hook_registry);
    connect(this, &ui_manage_window_t::device_count_change, this, &ui_manage_window_t::_update_overview);
    connect(m_home->overview(), &ui_operate_overview_window_t::open_device, this,
            &ui_manage_window_t::show_device_home);
}

void ui_manage_window_t::_update_overview()
{
    QVector<ui_operate_overview_window_t::device_t> devices;
    // Instrument i sits at tab i + 1; for example, with 3 instruments count() is 5 and tabs 1 to 3
    // are read. Widgets that are not central widgets are skipped.
    for (int i = 0; i < device_count(); ++i)
        if (ui_central_widget_t* page = device_page(i))
            devices.push_back({page, tabText(i + 1)});
    m_home->overview()->set_devices(devices);
    m_home->set_bench_empty(devices.isEmpty());
}

void ui_manage_window_t::all_outputs_off() { m_home->overview()->all_outputs_off(); }

void ui_manage_window_t::show_device_home(ui_central_widget_t* page)
{
    // Ignores pages that are not in this tab widget, for example one already closed.
    if (page == nullptr || indexOf(page) < 0)
        return;
    setCurrentWidget(page);
    ui_operate_window_t* op = page->operate_window();
    if (op == nullptr || op->home() == nullptr)
        return;
    const int at = op->indexOf(op->home());
    // As a click on the tab: acquisition paused for the Scpi page resumes.
    op->process_tabbar_clicked(at);
    op->setCurrentIndex(at);
}

void ui_manage_window_t::_hook_registry()
{
    // This runs both on built and from open_device_tab, because instrument tabs build their own
    // trees without the add tab.
    if (m_registry_hooked) {
        return;
    }
    m_registry_hooked = true;
    // The search ends on its own thread: hand the redraw to the GUI thread.
    QPointer<ui_manage_window_t> self(this);
    // The QPointer makes a callback that arrives after this window is gone do nothing. The queued
    // call on qApp runs the lambda on the GUI thread. refresh_front(false) redraws without
    // starting another search.
    ui_registry::install_scan_finished([self] {
        QMetaObject::invokeMethod(
            qApp, [self] {
                if (!self.isNull()) {
                    self->refresh_front(false);
                }
            },
            Qt::QueuedConnection);
    });
}

ui_manage_window_t::~ui_manage_window_t()
{
    // Clears the callback so the search thread stops reaching into this window; this is done only
    // if the callback was installed.
    if (m_registry_hooked) {
        ui_registry::install_scan_finished(nullptr);
    }
}

ui_central_widget_t* ui_manage_window_t::device_page(int i) const
{
    // i counts only instruments, from 0; the cast gives null when widget(i + 1) is the add tab or
    // out of range.
    return qobject_cast<ui_central_widget_t*>(widget(i + 1));
}

void ui_manage_window_t::process_selected_model(plib_kvr_model_t model) { _open_if_room(model); }

ui_central_widget_t* ui_manage_window_t::_open_if_room(plib_kvr_model_t model)
{
    // count() includes the home and add tabs, so with a limit of 12 at most 10 instrument tabs
    // open.
    if (count() >= max_tab_count) {
        ui_dialog::warning(this, "Tips", "Reached maximum connection limit!");
        return nullptr;
    }
    return open_device_tab(model);
}

ui_central_widget_t* ui_manage_window_t::open_device_tab(plib_kvr_model_t model, pugi::xml_node cfg)
{
    _hook_registry();
    const std::string name = plib_product_catalogue_t::instance().name_of(model);
    auto* page = new ui_central_widget_t(name, cfg, this);
    // The counter never decreases, so titles stay distinct: open two tabs, close the first, and
    // the next one is titled "3.<name>".
    ++m_tab_counter;
    const QString title = QString("%1.%2").arg(m_tab_counter).arg(QString::fromStdString(name));
    // Inserting at the add tab's index puts the new tab just before it, and setCurrentIndex brings
    // it to the front.
    const int at = indexOf(m_add);
    insertTab(at, page, title);
    setCurrentIndex(at);
    emit device_count_change(count() - 2);
    return page;
}

void ui_manage_window_t::close_device_tab(int index)
{
    QWidget* page = widget(index);
    // The home and add tabs are never closed.
    if (page == nullptr || page == m_home || page == m_add) {
        return;
    }
    removeTab(index);
    // Deferred deletion keeps the page alive until control is back in the event loop, past the
    // signal that asked for the close.
    page->deleteLater();
    emit device_count_change(count() - 2);
}

void ui_manage_window_t::recall_config_data_from_xml_file(std::string path)
{
    // Read the file before closing anything: a file that cannot be read must
    // not cost the user the instrument tabs that are open.
    pugi::xml_document doc;
    if (!cfg_file_load(path, doc)) {
        ui_dialog::warning(this, "Tips", "Failed to recall the file!");
        return;
    }
    // Goes backwards so closing one tab does not shift the tabs still to be closed; for example,
    // with count() 5 it closes 3, then 2, then 1.
    for (int i = count() - 2; i >= 1; --i) {
        close_device_tab(i);
    }
    // Emitted even when no tab was open, so listeners see a count of zero before the recalled tabs
    // are added.
    emit device_count_change(0);

    const plib_product_catalogue_t& cat = plib_product_catalogue_t::instance();
    // At most as many instruments as the window can hold.
    for (pugi::xml_node cfg : cfg_file_instruments(doc)) {
        const plib_kvr_model_t id = cat.id_of(cfg_file_product_type(cfg));
        // An entry whose product type gives id 0 is skipped, so one unknown instrument does not
        // stop the others from loading.
        if (id != 0) {
            open_device_tab(id, cfg);
        }
    }
}

void ui_manage_window_t::process_model_resource_connect(plib_kvr_model_t model, QString res)
{
    // Only a tab opened for this resource connects it: at the limit no tab
    // opens, and no existing tab may be rebound.
    if (ui_central_widget_t* page = _open_if_room(model)) {
        emit page->connect_window()->connect_device(res);
    }
}

ui_connect_window_t* ui_manage_window_t::_connect_window_of(int index) const
{
    QWidget* page = widget(index);
    // While the add tab is unbuilt, a click on the home tab builds nothing; a click on the add tab
    // builds it through connect_window().
    if (page == m_home && !m_add->is_built()) {
        return nullptr;  // nothing to redraw yet
    }
    if (page == m_home || page == m_add) {
        return m_add->connect_window();
    }
    auto* device = qobject_cast<ui_central_widget_t*>(page);
    return device != nullptr ? device->connect_window() : nullptr;
}

void ui_manage_window_t::_current_changed(int index)
{
    auto* device = qobject_cast<ui_central_widget_t*>(widget(index));
    ui_status_bar_mngr_t& bar = ui_status_bar_mngr_t::instance();
    // Home and add tabs have no device, so the status bar resets; an instrument tab becomes the
    // active one and refreshes its status.
    if (device == nullptr) {
        bar.reset();
        return;
    }
    bar.set_active(device);
    device->device_mngr()->refresh_status();
}

void ui_manage_window_t::_tab_bar_clicked(int index)
{
    // Runs on every click, even on the tab already in front, and redraws the tree without starting
    // a search.
    if (ui_connect_window_t* w = _connect_window_of(index)) {
        w->refresh_resource(false);
    }
}

void ui_manage_window_t::refresh_front(bool scan)
{
    if (ui_connect_window_t* w = _connect_window_of(currentIndex())) {
        w->refresh_resource(scan);
    }
}

void ui_manage_window_t::set_front_enabled(bool enabled)
{
    // Only an instrument tab has a device manager to enable; the home and add tabs are left as
    // they are.
    auto* device = qobject_cast<ui_central_widget_t*>(currentWidget());
    if (device != nullptr) {
        device->device_mngr()->set_enabled(enabled);
    }
}
