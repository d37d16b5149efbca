#pragma once

#include <QFrame>
#include <QString>

#include "cfg/cfg_discovery.h"

#include <string>
#include <vector>

class QMenu;
class QTreeWidgetItem;
class ui_device_mngr_t;
class ui_tree_widget_t;

// The tree of resources a tab can connect to.
class ui_connect_window_t : public QFrame {
    Q_OBJECT
public:
    explicit ui_connect_window_t(ui_device_mngr_t* device_mngr, QWidget* parent = nullptr);

    ui_tree_widget_t* tree() const { return m_tree; }
    QTreeWidgetItem* network_item() const { return m_network; }
    QString connected_name() const { return m_connected; }
    // The item of a resource (its name, whatever the item shows beside it).
    QTreeWidgetItem* find_item(const QString& name) const;
    // The resource name an item stands for.
    static QString item_name(const QTreeWidgetItem* item);
    // The top-level item holding why methods of the last search found
    // nothing; null when every method found something.
    QTreeWidgetItem* reasons_item() const { return m_reasons; }

    // The context menu for an item, not yet shown (the caller owns it).
    QMenu* build_context_menu(QTreeWidgetItem* item);

signals:
    void connect_device(QString res);
    void disconnect_device(QString res);

public slots:
    void device_connected(QString res);
    void device_disconnected(QString res);
    void delete_resource(QTreeWidgetItem* item);
    void refresh_resource(bool scan);
    // Adds a resource the user created, unless the tree has it already.
    void add_network_resource(QString res);
    void create_network_resource();
    // Saves a found network resource, so that it is offered without a search.
    void save_resource(QString res);

private:
    void _populate(const std::vector<std::string>& list);
    void _show_reasons();
    QTreeWidgetItem* _new_item(const QString& name);
    void _decorate(QTreeWidgetItem* item, bool saved, const cfg_found_t* found);
    void _item_pressed(QTreeWidgetItem* item);

    ui_device_mngr_t* m_device_mngr = nullptr;
    ui_tree_widget_t* m_tree = nullptr;
    QTreeWidgetItem* m_network = nullptr;
    QTreeWidgetItem* m_reasons = nullptr;
    QString m_connected;
};
