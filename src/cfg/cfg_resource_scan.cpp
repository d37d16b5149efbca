// The process-wide registry and its search through a VISA remote service.
// Kept apart from cfg_resource_mngr.cpp so that code using its own search
// does not pull in the remote service.
#include "cfg/cfg_resource_mngr.h"

#include "remote/remote_main.h"

namespace {

std::vector<std::string> search_visa()
{
    // A service of its own: the search never waits behind an instrument's
    // traffic, and its "remote" thread ends with it.
    remote_main_t remote;
    std::vector<std::string> found;
    if (remote.find_resource(found) != 0)
        found.clear();
    return found;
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

cfg_resource_mngr_t& cfg_resource_mngr_t::instance()
{
    static cfg_resource_mngr_t mngr(ini_path(), search_visa);
    return mngr;
}
