#pragma once
// The connect windows' view of the resource registry.

#include "cfg/cfg_discovery.h"

#include <functional>
#include <string>
#include <vector>

namespace ui_registry {

// Folder of "resource.ini"; set before the registry is first used.
void set_folder(const std::string& folder);

// Saved resources, then found ones; with scan a new search starts too.
std::vector<std::string> list(bool scan);
bool add(const std::string& res);
bool is_saved(const std::string& res);
// What the last search found (with identities), and why methods found nothing.
std::vector<cfg_found_t> found();
std::vector<std::string> reasons();
bool remove(const std::string& res);
// Called on the search's thread when a search has finished.
void install_scan_finished(std::function<void()> cb);

}  // namespace ui_registry
