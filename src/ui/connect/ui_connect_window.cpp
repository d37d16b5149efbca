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
#include <QVBoxLayout>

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
        if (item != nullptr && item != m_network) {
            emit connect_device(item->text(0));
        }
    });
    connect(m_tree, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* item, int) { _item_pressed(item); });
    if (m_device_mngr != nullptr) {
        connect(m_device_mngr, &ui_device_mngr_t::connect_over, this, &ui_connect_window_t::device_connected);
        connect(m_device_mngr, &ui_device_mngr_t::disconnect_over, this, &ui_connect_window_t::device_disconnected);
    }
}

QTreeWidgetItem* ui_connect_window_t::find_item(const QString& name) const
{
    const QList<QTreeWidgetItem*> found = m_tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.first();
}

void ui_connect_window_t::_populate(const std::vector<std::string>& list)
{
    for (const std::string& r : list) {
        const QString name = QString::fromStdString(r);
        // A saved resource that a search also found is listed by the
        // registry twice; one line in the tree is enough.
        if (find_item(name) != nullptr) {
            continue;
        }
        QTreeWidgetItem* item = nullptr;
        // The narrow tree cuts long names; the tooltip shows them whole.
        if (name.startsWith("USB")) {
            item = new QTreeWidgetItem(m_tree, QStringList(name));
            item->setIcon(0, ui_icon(":/image/device.png"));
        } else {
            item = new QTreeWidgetItem(m_network, QStringList(name));
            item->setIcon(0, ui_icon(":/image/network.png"));
        }
        item->setToolTip(0, name);
    }
    m_network->setExpanded(true);
}

void ui_connect_window_t::_item_pressed(QTreeWidgetItem* item)
{
    if (item == nullptr || !(QApplication::mouseButtons() & Qt::RightButton)) {
        return;
    }
    QMenu* menu = build_context_menu(item);
    menu->exec(QCursor::pos());
    delete menu;
}

QMenu* ui_connect_window_t::build_context_menu(QTreeWidgetItem* item)
{
    auto* menu = new QMenu(this);
    if (item == m_network) {
        menu->addAction("Create VISA TCP/IP Resource", this, &ui_connect_window_t::create_network_resource);
        return menu;
    }
    const QString name = item->text(0);
    menu->addAction("Connect", this, [this, name] { emit connect_device(name); });
    menu->addAction("Disconnect", this, [this, name] { emit disconnect_device(name); });
    if (name.startsWith("TCPIP")) {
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
    ui_add_device_window_t dialog(this);
    connect(&dialog, &ui_add_device_window_t::add_network_device, this, &ui_connect_window_t::add_network_resource);
    dialog.exec();
}

void ui_connect_window_t::add_network_resource(QString res)
{
    if (find_item(res) != nullptr) {
        return;
    }
    auto* item = new QTreeWidgetItem(m_network, QStringList(res));
    item->setIcon(0, ui_icon(":/image/network.png"));
    item->setToolTip(0, res);
    m_network->setExpanded(true);
}

void ui_connect_window_t::device_connected(QString res)
{
    if (QTreeWidgetItem* item = find_item(res)) {
        item->setForeground(0, QBrush(Qt::green));
    }
    m_connected = res;
}

void ui_connect_window_t::device_disconnected(QString res)
{
    if (QTreeWidgetItem* item = find_item(res)) {
        item->setForeground(0, QBrush(Qt::red));
    }
    m_connected.clear();
}

void ui_connect_window_t::delete_resource(QTreeWidgetItem* item)
{
    if (item == nullptr || item == m_network) {
        return;
    }
    ui_registry::remove(item->text(0).toStdString());
    if (item->parent() == m_network) {
        delete m_network->takeChild(m_network->indexOfChild(item));
    }
}

void ui_connect_window_t::refresh_resource(bool scan)
{
    const std::vector<std::string> list = ui_registry::list(scan);
    for (int i = m_tree->topLevelItemCount() - 1; i >= 0; --i) {
        if (m_tree->topLevelItem(i) != m_network) {
            delete m_tree->takeTopLevelItem(i);
        }
    }
    qDeleteAll(m_network->takeChildren());
    _populate(list);
    if (!m_connected.isEmpty()) {
        device_connected(m_connected);
    }
}
