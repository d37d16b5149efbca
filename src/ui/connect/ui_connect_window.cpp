/*
 * Shows found and saved VISA resources in a one-column tree. USB resources sit at the top level
 * and all others under the "Network Devices" group, plus a "Search notes" group when the registry
 * gives reasons. Items carry their resource name and saved flag in item data roles, and find_item
 * looks items up by that name. Double clicks and the context menu turn items into connect,
 * disconnect, save or delete requests. refresh_resource rebuilds the tree from the registry and
 * colours the remembered connected device again.
 */
#include "ui/ui_icon.h"
#include "ui/connect/ui_connect_window.h"

#include "ui/connect/ui_add_device_window.h"
#include "ui/connect/ui_registry.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/widget/ui_widget.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <map>

namespace {

// What an item stands for: its resource name, and whether it is saved.
constexpr int name_role = Qt::UserRole;
constexpr int saved_role = Qt::UserRole + 1;
constexpr int note_role = Qt::UserRole + 2;  // a reason line, not a resource

} // namespace

ui_connect_window_t::ui_connect_window_t(ui_device_mngr_t* device_mngr, QWidget* parent)
    : QFrame(parent), m_device_mngr(device_mngr), m_tree(new ui_tree_widget_t(this))
{
    m_tree->setColumnCount(1);
    auto* header = new QTreeWidgetItem;
    header->setText(0, "Devices and Interfaces");
    header->setIcon(0, ui_icon(":/image/custom_device.png"));
    m_tree->setHeaderItem(header);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setTextElideMode(Qt::ElideNone);
    m_tree->setIconSize(QSize(18, 18));
    m_tree->setIndentation(14);

    m_network = new QTreeWidgetItem(m_tree, QStringList("Network Devices"));
    m_network->setIcon(0, ui_icon(":/image/custom_network.png"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    setMinimumWidth(5);
    setMaximumWidth(400);
    setBaseSize(170, 300);

    _populate(ui_registry::list(false));

    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        // Group rows and note lines stand for no resource, so double-clicking them does nothing.
        if (item != nullptr && item != m_network && item != m_reasons && !item->data(0, note_role).toBool()) {
            emit connect_device(item_name(item));
        }
    });
    connect(m_tree, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* item, int) { _item_pressed(item); });
    // Without a device manager, no signal ever sets the connected or disconnected colours.
    if (m_device_mngr != nullptr) {
        connect(m_device_mngr, &ui_device_mngr_t::connect_over, this, &ui_connect_window_t::device_connected);
        connect(m_device_mngr, &ui_device_mngr_t::disconnect_over, this, &ui_connect_window_t::device_disconnected);
    }
}

QString ui_connect_window_t::item_name(const QTreeWidgetItem* item)
{
    if (item == nullptr) {
        return QString();
    }
    const QVariant v = item->data(0, name_role);
    // Group items carry no name role, so their visible text serves as their name.
    return v.isValid() ? v.toString() : item->text(0);
}

QTreeWidgetItem* ui_connect_window_t::find_item(const QString& name) const
{
    for (QTreeWidgetItemIterator it(m_tree); *it != nullptr; ++it) {
        // Note lines and the notes group are skipped, so a reason text that equals a resource name
        // is never returned.
        if (!(*it)->data(0, note_role).toBool() && *it != m_reasons && item_name(*it) == name) {
            return *it;
        }
    }
    return nullptr;
}

QTreeWidgetItem* ui_connect_window_t::_new_item(const QString& name)
{
    QTreeWidgetItem* item = nullptr;
    // Only a "USB" prefix puts the item at the top level; every other name goes under the network
    // group.
    if (name.startsWith("USB")) {
        item = new QTreeWidgetItem(m_tree);
        item->setIcon(0, ui_icon(":/image/device.png"));
    } else {
        item = new QTreeWidgetItem(m_network);
        item->setIcon(0, ui_icon(":/image/network.png"));
    }
    item->setData(0, name_role, name);
    return item;
}

// The resource name on the first line; what the instrument said it is and
// whether it is saved on the second (the tree is narrow).
void ui_connect_window_t::_decorate(QTreeWidgetItem* item, bool saved, const cfg_found_t* found)
{
    const QString name = item_name(item);
    item->setData(0, saved_role, saved);
    QStringList notes;
    if (found != nullptr && !found->label().empty()) {
        notes << QString::fromStdString(found->label());
    }
    if (saved && found != nullptr) {
        notes << "saved";
    }
    // For example, a saved resource whose found entry has label L gets two lines: the name, then
    // "L · saved". With no found entry the text is just the name, even when the resource is saved.
    item->setText(0, notes.isEmpty() ? name : name + "\n" + notes.join(" \u00b7 "));
    QString tip = name;
    if (found != nullptr && found->identity == cfg_identity_t::ours && !found->manufacturer.empty()) {
        tip += "\n" + QString::fromStdString(found->manufacturer + " " + found->model);
    }
    tip += saved ? "\nSaved" : "\nFound by a search (not saved)";
    item->setToolTip(0, tip);
    // Instruments that are not ours stay listed, greyed.
    if (found != nullptr && found->identity == cfg_identity_t::other) {
        item->setForeground(0, QBrush(Qt::gray));
    }
}

void ui_connect_window_t::_populate(const std::vector<std::string>& list)
{
    std::map<std::string, cfg_found_t> found;
    for (cfg_found_t& f : ui_registry::found()) {
        const std::string name = f.resource;
        // The map is keyed by resource name; when found lists a name twice, the later entry wins.
        found[name] = std::move(f);
    }
    for (const std::string& r : list) {
        const QString name = QString::fromStdString(r);
        // A saved resource that a search also found is listed by the
        // registry twice; one line in the tree is enough.
        if (find_item(name) != nullptr) {
            continue;
        }
        auto f = found.find(r);
        _decorate(_new_item(name), ui_registry::is_saved(r), f == found.end() ? nullptr : &f->second);
    }
    m_network->setExpanded(true);
    _show_reasons();
}

void ui_connect_window_t::_show_reasons()
{
    // Deleting the group also removes its note children from the tree. Deleting a null pointer
    // does nothing, so the first call is harmless.
    delete m_reasons;
    m_reasons = nullptr;
    const std::vector<std::string> reasons = ui_registry::reasons();
    if (reasons.empty()) {
        return;
    }
    m_reasons = new QTreeWidgetItem(m_tree, QStringList("Search notes"));
    m_reasons->setToolTip(0, "Why a search method found nothing (see Help, \"Finding instruments\")");
    m_reasons->setForeground(0, QBrush(Qt::darkGray));
    for (const std::string& r : reasons) {
        auto* item = new QTreeWidgetItem(m_reasons, QStringList(QString::fromStdString(r)));
        item->setData(0, note_role, true);
        item->setToolTip(0, QString::fromStdString(r));
        item->setForeground(0, QBrush(Qt::darkGray));
        item->setFlags(Qt::ItemIsEnabled);
    }
    m_reasons->setExpanded(true);
}

void ui_connect_window_t::_item_pressed(QTreeWidgetItem* item)
{
    // Only presses made with the right button held open the menu.
    if (item == nullptr || !(QApplication::mouseButtons() & Qt::RightButton)) {
        return;
    }
    QMenu* menu = build_context_menu(item);
    if (!menu->isEmpty()) {
        menu->exec(QCursor::pos());
    }
    // The menu is deleted once exec returns. An empty one, built for the notes group or a note
    // line, is never shown.
    delete menu;
}

QMenu* ui_connect_window_t::build_context_menu(QTreeWidgetItem* item)
{
    auto* menu = new QMenu(this);
    // The caller owns the returned menu; the network group offers only resource creation.
    if (item == m_network) {
        menu->addAction("Create VISA TCP/IP Resource", this, &ui_connect_window_t::create_network_resource);
        return menu;
    }
    if (item == m_reasons || item->data(0, note_role).toBool()) {
        return menu;
    }
    const QString name = item_name(item);
    menu->addAction("Connect", this, [this, name] { emit connect_device(name); });
    menu->addAction("Disconnect", this, [this, name] { emit disconnect_device(name); });
    const QVariant saved = item->data(0, saved_role);
    // Only TCPIP items get Save or Delete, while USB items get just Connect and Disconnect. A
    // TCPIP item whose saved flag is false gets Save, and any other TCPIP item gets Delete.
    if (name.startsWith("TCPIP") && saved.isValid() && !saved.toBool()) {
        // Found by a search: one action keeps it for the next start.
        menu->addAction("Save", this, [this, name] { save_resource(name); });
    } else if (name.startsWith("TCPIP")) {
        // The item may be gone by the time the entry is chosen: look it up again.
        menu->addAction("Delete", this, [this, name] {
            if (QTreeWidgetItem* it = find_item(name)) {
                delete_resource(it);
            }
        });
    }
    return menu;
}

void ui_connect_window_t::create_network_resource()
{
    // The dialog lives on the stack, so the signal connection ends with it; the dialog saves the
    // resource before it emits.
    ui_add_device_window_t dialog(this);
    connect(&dialog, &ui_add_device_window_t::add_network_device, this, &ui_connect_window_t::add_network_resource);
    dialog.exec();
}

void ui_connect_window_t::add_network_resource(QString res)
{
    // A name already in the tree gets no second item.
    if (QTreeWidgetItem* item = find_item(res)) {
        if (!item->data(0, saved_role).toBool() && ui_registry::is_saved(res.toStdString())) {
            refresh_resource(false);  // a found one the user typed in: now marked saved
        }
        return;
    }
    auto* item = new QTreeWidgetItem(m_network);
    item->setIcon(0, ui_icon(":/image/network.png"));
    item->setData(0, name_role, res);
    // Marked saved with no found details, since the dialog has just added it to the registry.
    _decorate(item, true, nullptr);
    m_network->setExpanded(true);
}

void ui_connect_window_t::save_resource(QString res)
{
    ui_registry::add(res.toStdString());
    refresh_resource(false);
}

void ui_connect_window_t::device_connected(QString res)
{
    if (QTreeWidgetItem* item = find_item(res)) {
        item->setForeground(0, QBrush(Qt::green));
    }
    // Remembered so that refresh_resource can colour the item green again after rebuilding the
    // tree.
    m_connected = res;
}

void ui_connect_window_t::device_disconnected(QString res)
{
    if (QTreeWidgetItem* item = find_item(res)) {
        item->setForeground(0, QBrush(Qt::red));
    }
    // The remembered name is cleared whatever res is.
    m_connected.clear();
}

void ui_connect_window_t::delete_resource(QTreeWidgetItem* item)
{
    if (item == nullptr || item == m_network) {
        return;
    }
    if (item == m_reasons || item->data(0, note_role).toBool()) {
        return;
    }
    const std::string name = item_name(item).toStdString();
    ui_registry::remove(name);
    // Still found by the last search: it stays, no longer marked saved.
    for (const cfg_found_t& f : ui_registry::found()) {
        if (f.resource == name) {
            _decorate(item, false, &f);
            return;
        }
    }
    // Only items under the network group are deleted here; a top-level item that the search no
    // longer lists stays in the tree.
    if (item->parent() == m_network) {
        delete m_network->takeChild(m_network->indexOfChild(item));
    }
}

void ui_connect_window_t::refresh_resource(bool scan)
{
    // The list is fetched before the tree is torn down.
    const std::vector<std::string> list = ui_registry::list(scan);
    // Walks the top-level items backwards so that taking one out does not shift the indices still
    // to visit. Every top-level item except the network group is removed, the notes group
    // included.
    for (int i = m_tree->topLevelItemCount() - 1; i >= 0; --i) {
        if (m_tree->topLevelItem(i) != m_network) {
            delete m_tree->takeTopLevelItem(i);
        }
    }
    // The loop above already deleted the notes group; clearing the pointer keeps _show_reasons
    // from deleting it a second time.
    m_reasons = nullptr;
    qDeleteAll(m_network->takeChildren());
    _populate(list);
    if (!m_connected.isEmpty()) {
        // Gives the connected device's new item its green colour again, if the device is still
        // listed.
        device_connected(m_connected);
    }
}
