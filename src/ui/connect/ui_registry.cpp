/*
 * Passes each registry call to the single cfg_resource_mngr_t instance, and returns as vectors the
 * lists that the manager fills through out-parameters.
 */
#include "ui/connect/ui_registry.h"

#include "cfg/cfg_resource_mngr.h"

namespace ui_registry {

// Called on the class rather than on instance(), because the folder must be set before the
// registry is first used.
void set_folder(const std::string& folder) { cfg_resource_mngr_t::set_folder(folder); }

std::vector<std::string> list(bool scan)
{
    std::vector<std::string> out;
    if (scan) {
        // With scan, the list is filled and a new search also starts; its result arrives later
        // through the callback set by install_scan_finished.
        cfg_resource_mngr_t::instance().list_and_rescan(out);
    } else {
        cfg_resource_mngr_t::instance().list(out);
    }
    return out;
}

bool add(const std::string& res) { return cfg_resource_mngr_t::instance().add(res); }

bool is_saved(const std::string& res) { return cfg_resource_mngr_t::instance().is_saved(res); }

std::vector<cfg_found_t> found() { return cfg_resource_mngr_t::instance().found(); }

std::vector<std::string> reasons() { return cfg_resource_mngr_t::instance().reasons(); }

bool remove(const std::string& res) { return cfg_resource_mngr_t::instance().remove(res); }

void install_scan_finished(std::function<void()> cb)
{
    cfg_resource_mngr_t::instance().install_scan_finished(std::move(cb));
}

}  // namespace ui_registry
