#pragma once

#include <QFrame>
#include <QString>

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
    QTreeWidgetItem* find_item(const QString& name) const;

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

private:
    void _populate(const std::vector<std::string>& list);
    void _item_pressed(QTreeWidgetItem* item);

    ui_device_mngr_t* m_device_mngr = nullptr;
    ui_tree_widget_t* m_tree = nullptr;
    QTreeWidgetItem* m_network = nullptr;
    QString m_connected;
};
