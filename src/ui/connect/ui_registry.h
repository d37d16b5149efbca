#pragma once
// The connect windows' view of the resource registry.

#include <functional>
#include <string>
#include <vector>

namespace ui_registry {

// Folder of "resource.ini"; set before the registry is first used.
void set_folder(const std::string& folder);

// Saved resources, then found ones; with scan a new search starts too.
std::vector<std::string> list(bool scan);
bool add(const std::string& res);
bool remove(const std::string& res);
// Called on the search's thread when a search has finished.
void install_scan_finished(std::function<void()> cb);

}  // namespace ui_registry
