// What `arbelctl find` lists: the resources the program's search knows,
// each identified.
//
// The sources are a list of functions, so that the network discovery can
// be added as one more source without touching the rest.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cli {

struct found_resource_t {
    std::string resource;
    std::string source;  // "saved", "usb" (the VISA search), "vxi11", "mdns" (discovery)
};

using find_source_t = std::function<std::vector<found_resource_t>()>;

// What the network discovery (VXI-11 broadcast, mDNS) finds within
// `window_ms`; `reasons` gets a line for each method that found nothing.
std::vector<found_resource_t> discovered_resources(unsigned window_ms, std::vector<std::string>& reasons);

// Folder of "resource.ini" as the program picks it: beside the program when
// that folder takes a new file, else the per-user configuration folder
// ($XDG_CONFIG_HOME or ~/.config, then Arbelcraft/Arbelcraft).
std::string resource_folder(const std::string& program_dir);

// The resources saved in the "resource.ini" at `path` (missing file: none).
std::vector<found_resource_t> saved_resources(const std::string& path);
// The resources the VISA search finds (USB-TMC today).
std::vector<found_resource_t> searched_resources();

// The sources in order, each resource once (the first source to name it).
std::vector<found_resource_t> find_resources(const std::vector<find_source_t>& sources);

// One line of the listing, identified.
struct find_row_t {
    found_resource_t found;
    bool answered = false;
    std::string manufacturer;
    std::string model;  // as the instrument names itself ("KVRN605X")
    std::string serial;
    std::string version;
};

// Identifies every resource, several at once, each bounded by timeout_ms.
std::vector<find_row_t> identify_all(const std::vector<found_resource_t>& found, int timeout_ms);

}  // namespace cli
