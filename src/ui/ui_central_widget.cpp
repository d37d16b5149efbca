#include "ui/ui_central_widget.h"

#include "ui/connect/ui_connect_window.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/ui_operate_window.h"

ui_central_widget_t::ui_central_widget_t(const std::string& model, pugi::xml_node cfg, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent)
{
    m_device_mngr = new ui_device_mngr_t(this, model, cfg);
    m_connect = new ui_connect_window_t(m_device_mngr, this);
    m_operate = new ui_operate_window_t(this, m_device_mngr);
    m_device_mngr->set_windows(m_connect, m_operate);
    addWidget(m_connect);
    addWidget(m_operate);
    setStretchFactor(1, 1);
    setHandleWidth(1);
    setOpaqueResize(true);
    setChildrenCollapsible(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Wide enough for a whole VXI-11 resource name; the tree does not elide.
    setSizes({260, 900});
}

ui_central_widget_t::~ui_central_widget_t()
{
    // Windows first, then the bundle they talk to: the bundle's threads are
    // stopped by then, so no notification reaches a dead window.
    delete m_operate;
    delete m_connect;
    delete m_device_mngr;
}
