// The process-wide registry: it searches by every discovery method, with
// remote services of its own, and follows USB hot-plug.  Kept apart from
// cfg_resource_mngr.cpp so that code using its own search does not pull in
// the remote service.
#include "cfg/cfg_resource_mngr.h"

#include "cfg/cfg_discovery.h"
#include "visa/visa_discover.h"

#include <memory>
#include <mutex>

namespace {

std::mutex g_options_mutex;
cfg_discovery_options_t g_options;

cfg_discovery_options_t discovery_options()
{
    std::lock_guard<std::mutex> lock(g_options_mutex);
    return g_options;
}

std::string ini_path()
{
    const std::string dir = cfg_resource_mngr_t::folder();
    if (dir.empty())
        return cfg_resource_mngr_t::file_name;
    if (dir.back() == '/')
        return dir + cfg_resource_mngr_t::file_name;
    return dir + "/" + cfg_resource_mngr_t::file_name;
}

} // namespace

void cfg_resource_mngr_t::set_discovery_options(const cfg_discovery_options_t& opt)
{
    std::lock_guard<std::mutex> lock(g_options_mutex);
    g_options = opt;
}

cfg_resource_mngr_t& cfg_resource_mngr_t::instance()
{
    static cfg_resource_mngr_t mngr(
        ini_path(),
        [](const std::map<std::string, cfg_found_t>& known) {
            return cfg_discover(discovery_options(), cfg_discovery_methods_t::system(), known);
        },
        [](const std::string& res) { return cfg_identify(res, discovery_options().idn_timeout_ms); });
    // Made after the registry, so destroyed (its thread joined) before it.
    static const std::unique_ptr<visa_usb_watch_t> usb_watch = [] {
        auto w = std::make_unique<visa_usb_watch_t>(
            [](const std::vector<std::string>& usb) { mngr.usb_changed(usb); });
        if (!w->running())
            mngr.set_standing_reason("USB: no hot-plug (" + w->reason() + "); use Refresh after plugging in");
        return w;
    }();
    return mngr;
}
