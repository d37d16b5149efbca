#pragma once

#include "ui/ui_metatypes.h"

#include <QFrame>
#include <QSplitter>
#include <QTabWidget>

#include <pugixml.hpp>

#include <string>

class ui_central_widget_t;
class ui_connect_window_t;
class ui_device_mngr_t;
class ui_push_button_t;
class ui_select_model_window_t;

class ui_label_t;
class ui_operate_overview_window_t;

// The home tab: the bench overview, or the banner and a hint while no
// instrument tab is open.
class ui_manage_home_window_t : public QFrame {
    Q_OBJECT
public:
    explicit ui_manage_home_window_t(QWidget* parent = nullptr);

    ui_operate_overview_window_t* overview() const { return m_overview; }
    // Shows the overview when there is at least one instrument tab.
    void set_bench_empty(bool empty);

private:
    ui_push_button_t* m_logo = nullptr;
    ui_label_t* m_hint = nullptr;
    ui_operate_overview_window_t* m_overview = nullptr;
};

// Where an instrument is chosen: by model, or by connecting a resource.
class ui_manage_add_window_t : public QSplitter {
    Q_OBJECT
public:
    explicit ui_manage_add_window_t(QWidget* parent = nullptr);
    ~ui_manage_add_window_t() override;

    // The contents are built when the tab is first shown or used, which
    // keeps start-up short: the home tab is in front then.
    void ensure_built();
    bool is_built() const { return m_select != nullptr; }
    ui_device_mngr_t* device_mngr();
    ui_connect_window_t* connect_window();
    ui_select_model_window_t* select_window();

signals:
    void selected_model(plib_kvr_model_t model);
    // An identified resource: open a tab for its model and connect it there.
    void connect_model_resource(plib_kvr_model_t model, QString res);

    void built();

public slots:
    void process_connect(QString res);
    void process_disconnect(QString res);

protected:
    void showEvent(QShowEvent* event) override;

private:
    ui_device_mngr_t* m_device_mngr = nullptr;
    ui_connect_window_t* m_connect = nullptr;
    ui_select_model_window_t* m_select = nullptr;
    bool m_identifying = false;
};

// Device tabs between a fixed home tab and a fixed add tab.
class ui_manage_window_t : public QTabWidget {
    Q_OBJECT
public:
    static constexpr int max_tab_count = 12;

    explicit ui_manage_window_t(QWidget* parent = nullptr);
    ~ui_manage_window_t() override;

    ui_manage_home_window_t* home_page() const { return m_home; }
    ui_manage_add_window_t* add_page() const { return m_add; }
    std::uint32_t tab_counter() const { return m_tab_counter; }
    int device_count() const { return count() - 2; }
    ui_central_widget_t* device_page(int i) const;

    ui_central_widget_t* open_device_tab(plib_kvr_model_t model, pugi::xml_node cfg = pugi::xml_node());
    void close_device_tab(int index);
    // Replaces every instrument tab by those the configuration file describes.
    void recall_config_data_from_xml_file(std::string path);
    // Redraws the resource tree of the tab in front, with or without a search.
    void refresh_front(bool scan);
    void set_front_enabled(bool enabled);
    // Brings an instrument's tab to the front with its Home page.
    void show_device_home(ui_central_widget_t* page);

signals:
    void device_count_change(int cnt);

public slots:
    // Every output of every connected instrument off (the overview's button
    // and the menu entry).
    void all_outputs_off();
    void process_model_resource_connect(plib_kvr_model_t model, QString res);
    void process_selected_model(plib_kvr_model_t model);

private:
    ui_central_widget_t* _open_if_room(plib_kvr_model_t model);
    void _current_changed(int index);
    // The registry is first used when a resource tree is built.
    void _hook_registry();
    void _tab_bar_clicked(int index);
    // The overview follows the instrument tabs.
    void _update_overview();
    ui_connect_window_t* _connect_window_of(int index) const;

    std::uint32_t m_tab_counter = 0;
    bool m_registry_hooked = false;
    ui_manage_home_window_t* m_home = nullptr;
    ui_manage_add_window_t* m_add = nullptr;
};
