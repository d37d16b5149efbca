#include "ui_home_fixture.h"

#include "ui/ui_bundle.h"
#include "ui/ui_panel_call.h"
#include "ui_test_support.h"

home_tab_t::home_tab_t(const std::string& model) : m_page(std::make_unique<QWidget>())
{
    m_device_mngr = std::make_unique<ui_device_mngr_t>(m_page.get(), model);
    m_operate = new ui_operate_window_t(m_page.get(), m_device_mngr.get());
    m_device_mngr->set_windows(nullptr, m_operate);
}

home_tab_t::~home_tab_t()
{
    // The window first: it takes its callbacks off the bundle.
    delete m_operate;
    m_device_mngr.reset();
    m_page.reset();
    drain_events();
}

mngr_t* home_tab_t::mngr() const { return m_device_mngr->mngr(); }

void home_tab_t::settle()
{
    ui_wait_for([&] { return !m_device_mngr->busy() && ui_panel_call::pending(mngr()) == 0; }, 30000);
    drain_events();
}

bool home_tab_t::connect(const std::string& res)
{
    m_device_mngr->process_connect(QString::fromStdString(res));
    // The connect's outcome starts the switch-off calls: settle twice.
    settle();
    settle();
    return ui_bundle::session_open(mngr());
}
