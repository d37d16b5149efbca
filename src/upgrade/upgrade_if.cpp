/*
 * Builds the upgrade engines the driver asks for and sends each run to one of them by the file's
 * extension. Settings and cancel requests go to both engines, while settings() reads the ADS
 * engine's. m_mutex guards m_report and m_ending, which another thread may read through ending()
 * or replace while a run is in progress.
 */
#include "upgrade/upgrade_if.h"

#include "drv/drv_assert.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"

#include <cstdio>
#include <cstdlib>

upgrade_if_t::upgrade_if_t(drv_if_t* drv, remote_main_t* remote) : m_premote(remote)
{
    DRV_ASSERT(drv != nullptr);
    // ADS version 1 selects upgrade_ads_v1_t, 2 and 3 share upgrade_ads_v2_t, and any other value
    // goes to the assertion.
    const std::int32_t ads_version = drv->get_upgrade_ads_version();
    const std::int32_t cfg_sersion = drv->get_upgrade_cfg_version();
    if (ads_version == 1) {
        m_ads.reset(new upgrade_ads_v1_t);
    } else if (ads_version == 2 || ads_version == 3) {
        m_ads.reset(new upgrade_ads_v2_t);
    } else {
        DRV_ASSERT(ads_version == 1 || ads_version == 2 || ads_version == 3);
    }
    DRV_ASSERT(cfg_sersion == 1);
    m_cfg.reset(new upgrade_cfg_t);
}

upgrade_if_t::~upgrade_if_t() = default;

void upgrade_if_t::set_report_callback(upgrade_report_t report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy serves the unsupported-file path in upgrade(), because here only the ADS engine is
    // handed the callback.
    m_report = report;
    m_ads->set_report(std::move(report));
}

void upgrade_if_t::set_settings(const upgrade_settings_t& settings)
{
    m_ads->set_settings(settings);
    m_cfg->set_settings(settings);
}

upgrade_settings_t upgrade_if_t::settings() const
{
    return m_ads->settings();
}

void upgrade_if_t::cancel()
{
    m_ads->cancel();
    m_cfg->cancel();
}

void upgrade_if_t::clear_cancel()
{
    m_ads->clear_cancel();
    m_cfg->clear_cancel();
}

std::string upgrade_if_t::ending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ending;
}

int upgrade_if_t::upgrade(const std::string& path)
{
    upgrade_t* engine = nullptr;
    switch (upgrade_file_kind(path)) {
    case UPGRADE_FILE_KIND_ADS:
        // The instrument is named by the bundle's connection record; without a remote service the
        // name is empty.
        m_ads->set_resource_name(m_premote ? m_premote->get_connect_record().resource : std::string());
        engine = m_ads.get();
        break;
    case UPGRADE_FILE_KIND_CFG:
        engine = m_cfg.get();
        break;
    case UPGRADE_FILE_KIND_NONE:
        break;
    }
    if (engine != nullptr) {
        const int rc = engine->upgrade_file(path);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = engine->ending();
        return rc;
    }
    // The callback is copied under the lock and called after the lock is released, so a callback
    // that calls ending() or set_report_callback() does not block on m_mutex.
    upgrade_report_t report;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        report = m_report;
        m_ending = UPGRADE_MSG_UNSUPPORTED;
    }
    if (report) {
        report(0, UPGRADE_MSG_UNSUPPORTED);
    }
    return -1;
}
