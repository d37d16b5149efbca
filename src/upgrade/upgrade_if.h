// The firmware upgrade interface of one instrument bundle: picks the engine
// by the file's extension and runs it with the instrument's resource name.
#pragma once

#include "upgrade/upgrade.h"

#include <memory>
#include <string>

class drv_if_t;
class remote_main_t;

class upgrade_if_t {
public:
    // `drv` chooses the engines; `remote` is the bundle's service, whose
    // connection record names the instrument.  The engine opens its own
    // connections on a service of its own.
    upgrade_if_t(drv_if_t* drv, remote_main_t* remote);
    ~upgrade_if_t();
    upgrade_if_t(const upgrade_if_t&) = delete;
    upgrade_if_t& operator=(const upgrade_if_t&) = delete;

    // Runs synchronously on the caller's thread; the report callback is
    // called on that thread.  0 when the run went to its end.
    int upgrade(const std::string& path);

    void set_report_callback(upgrade_report_t report);
    void set_settings(const upgrade_settings_t& settings);
    upgrade_settings_t settings() const;

    // See upgrade_t: stop a run from another thread, allow runs again, and
    // how the last run ended.
    void cancel();
    void clear_cancel();
    std::string ending() const;

    upgrade_t* ads_engine() const { return m_ads.get(); }
    upgrade_t* cfg_engine() const { return m_cfg.get(); }

private:
    remote_main_t* m_premote;
    std::unique_ptr<upgrade_t> m_ads;
    std::unique_ptr<upgrade_t> m_cfg;
    upgrade_report_t m_report;
    std::string m_ending;
    mutable std::mutex m_mutex;
};
