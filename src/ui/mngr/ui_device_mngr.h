#pragma once
// One per device tab: owns the tab's instrument bundle and carries out the
// connect and disconnect requests of the tab's connect window. GUI thread only.

#include "ui/ui_metatypes.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <pugixml.hpp>

#include <cstdint>
#include <string>

class mngr_t;
class ui_connect_window_t;
class ui_operate_window_t;

class ui_device_mngr_t : public QObject {
    Q_OBJECT
public:
    // cfg: one instrument's element of a recalled configuration file, or a
    // null node.
    ui_device_mngr_t(QWidget* page, const std::string& model, pugi::xml_node cfg = pugi::xml_node());
    ~ui_device_mngr_t() override;

    void set_windows(ui_connect_window_t* connect, ui_operate_window_t* operate);
    void set_enabled(bool enabled);
    void refresh_status();

    mngr_t* mngr() const { return m_mngr; }
    const std::string& model() const { return m_model; }
    const std::string& resource() const { return m_resource; }
    QWidget* page() const { return m_page; }
    ui_connect_window_t* connect_window() const { return m_connect; }
    ui_operate_window_t* operate_window() const { return m_operate; }
    // True while a connect or disconnect is on the instrument's worker.
    bool busy() const { return m_pending; }

signals:
    void connect_over(QString res);
    void disconnect_over(QString res);
    void connect_change(plib_switch_t state);
    void busy_change(bool busy);

public slots:
    void process_connect(QString res);
    void process_disconnect(QString res);

private:
    void _process(const QString& res, plib_switch_t state);
    void _finish(const QString& res, plib_switch_t state, std::uint32_t result);
    void _release(const std::string& res);

    QPointer<QWidget> m_page;
    std::string m_model;
    std::string m_resource;
    mngr_t* m_mngr = nullptr;
    ui_connect_window_t* m_connect = nullptr;
    ui_operate_window_t* m_operate = nullptr;
    bool m_pending = false;
    plib_switch_t m_pending_state = PLIB_SWITCH_OFF;
    QString m_pending_resource;
};
