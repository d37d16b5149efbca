#ifndef UI_MNGR_MNGR_H
#define UI_MNGR_MNGR_H

// The instrument bundle of one device tab: the remote service, the driver,
// the upgrade engine, the acquisition engine and the configuration object,
// created in that order and destroyed in reverse.  Only ui_connect_mngr_t
// creates and destroys bundles.

#include <pugixml.hpp>

#include <memory>
#include <string>

class remote_main_t;
class drv_if_t;
class upgrade_if_t;
class acq_main_t;
class cfg_device_t;
class ui_connect_mngr_t;
class mngr_worker_t;

class mngr_t {
public:
    ~mngr_t();
    mngr_t(const mngr_t&) = delete;
    mngr_t& operator=(const mngr_t&) = delete;

    const std::string& model() const { return m_model; }
    remote_main_t* remote() const { return m_remote.get(); }
    drv_if_t* drv() const { return m_drv.get(); }
    upgrade_if_t* upgrade() const { return m_upgrade.get(); }
    acq_main_t* acq() const { return m_acq.get(); }
    cfg_device_t* device() const { return m_device.get(); }
    // Where windows hand this instrument's calls (see mngr_worker.h).
    mngr_worker_t* worker() const { return m_worker.get(); }
    // True while the bundle is bound to a resource in the registry.
    bool is_bound() const { return m_bound; }

private:
    friend class ui_connect_mngr_t;

    // cfg: one instrument's `cfg_data` element of a recalled file, or null.
    mngr_t(const std::string& model, pugi::xml_node cfg);

    std::string m_model;
    std::unique_ptr<remote_main_t> m_remote;
    std::unique_ptr<drv_if_t> m_drv;
    std::unique_ptr<upgrade_if_t> m_upgrade;
    std::unique_ptr<acq_main_t> m_acq;
    std::unique_ptr<cfg_device_t> m_device;
    // Last made, first stopped: its calls use everything above.
    std::unique_ptr<mngr_worker_t> m_worker;
    bool m_bound = false;
};

#endif
