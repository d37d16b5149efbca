/*
 * Wires the bundle's parts together through constructor arguments: each part gets raw pointers to
 * parts built before it, while the unique_ptr members keep ownership.
 */
#include "ui/mngr/mngr.h"

#include "ui/mngr/mngr_worker.h"

#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "upgrade/upgrade_if.h"

mngr_t::mngr_t(const std::string& model, pugi::xml_node cfg) : m_model(model)
{
    m_remote = std::make_unique<remote_main_t>();
    m_drv = std::make_unique<drv_if_t>(m_remote.get(), model);
    m_upgrade = std::make_unique<upgrade_if_t>(m_drv.get(), m_remote.get());
    m_acq = std::make_unique<acq_main_t>(m_drv.get());
    m_device = std::make_unique<cfg_device_t>(m_acq.get(), m_drv.get(), m_remote.get());
    m_device->set_model(model);
    // A null node means no recalled file, so only the model is set on the device.
    if (cfg)
        m_device->recall(cfg);
    m_worker = std::make_unique<mngr_worker_t>();
}

mngr_t::~mngr_t()
{
    // The explicit resets fix the teardown order, so the worker stops while everything its queued
    // calls touch still exists.
    m_worker.reset();
    m_device.reset();
    m_acq.reset();
    m_upgrade.reset();
    m_drv.reset();
    m_remote.reset();
}
