#include "upgrade/upgrade_if.h"

#include "drv/drv_assert.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"

#include <cstdio>
#include <cstdlib>

upgrade_if_t::upgrade_if_t(drv_if_t* drv, remote_main_t* remote) : m_premote(remote)
{
    DRV_ASSERT(drv != nullptr);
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

int upgrade_if_t::upgrade(const std::string& path)
{
    switch (upgrade_file_kind(path)) {
    case UPGRADE_FILE_KIND_ADS:
        m_ads->set_resource_name(m_premote ? m_premote->get_connect_record().resource : std::string());
        return m_ads->upgrade_file(path);
    case UPGRADE_FILE_KIND_CFG:
        return m_cfg->upgrade_file(path);
    case UPGRADE_FILE_KIND_NONE:
        break;
    }
    upgrade_report_t report;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        report = m_report;
    }
    if (report) {
        report(0, UPGRADE_MSG_UNSUPPORTED);
    }
    return -1;
}
