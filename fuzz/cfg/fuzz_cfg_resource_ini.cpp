// A "resource.ini" from anywhere: parse it, write it, parse that again; the
// entries must survive unchanged and stay within the limits.
#include "cfg/cfg_resource_mngr.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::set<std::string> entries = cfg_resource_mngr_t::parse(text);
    if (entries.size() > cfg_resource_mngr_t::max_entries)
        std::abort();
    for (const std::string& e : entries)
        if (e.size() > cfg_resource_mngr_t::max_entry_length || e.find('\n') != std::string::npos)
            std::abort();
    if (cfg_resource_mngr_t::parse(cfg_resource_mngr_t::serialize(entries)) != entries)
        std::abort();
    return 0;
}
