/*
 * Gathers and identifies the resources that `arbelctl find` lists. Each source returns
 * found_resource_t rows: the saved list in "resource.ini", the VISA search, or network discovery.
 * find_resources merges them in order, keeping the first source that names a resource, and
 * identify_all then opens and queries every row on its own thread. resource_folder decides where
 * the saved list lives, preferring the program's folder unless the program is installed or that
 * folder refuses a new file.
 */
#include "cli_find.h"

#include "cfg/cfg_discovery.h"
#include "cfg/cfg_file_io.h"
#include "cfg/cfg_resource_mngr.h"
#include "cli_instrument.h"
#include "remote/remote_main.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <future>
#include <set>
#include <unistd.h>

namespace cli {

namespace {

// Trying to create a file is the only sound test of a folder: permission
// bits say nothing for root or on a read-only file system.
bool folder_takes_files(const std::string& dir)
{
    // mkstemp replaces the trailing XXXXXX in place, so the pattern must sit in a writable buffer;
    // the unique name means no existing file is touched.
    std::string probe = dir + "/.resource-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return false;
    close(fd);
    // Removing the probe leaves the folder as it was found.
    unlink(probe.c_str());
    return true;
}

}  // namespace

std::string resource_folder(const std::string& program_dir)
{
    // As the program decides: an installed one (share/arbelcraft beside its
    // bin/) keeps the list with the user, root included.
    struct stat st {};
    // An installed layout is one where program_dir/../share/arbelcraft exists and is a directory,
    // e.g. /usr/bin beside /usr/share/arbelcraft.
    const bool installed =
        !program_dir.empty() && ::stat((program_dir + "/../share/arbelcraft").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!program_dir.empty() && !installed && folder_takes_files(program_dir))
        return program_dir;
    std::string base;
    // XDG_CONFIG_HOME counts only as an absolute path; a relative or empty value falls through to
    // HOME/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        base = std::string(home) + "/.config";
    else
        return program_dir;
    return base + "/Arbelcraft/Arbelcraft";
}

std::vector<found_resource_t> saved_resources(const std::string& path)
{
    std::vector<found_resource_t> out;
    std::string text;
    // A missing, unreadable or over-size file gives an empty list, not an error.
    if (!cfg_read_file_limited(path, cfg_resource_mngr_t::max_file_bytes, text))
        return out;
    for (const std::string& r : cfg_resource_mngr_t::parse(text))
        out.push_back({r, "saved"});
    return out;
}

std::vector<found_resource_t> searched_resources()
{
    remote_main_t remote;
    std::vector<std::string> found;
    std::vector<found_resource_t> out;
    // Any nonzero status from the search yields no rows at all, not a partial list.
    if (remote.find_resource(found) != 0)
        return out;
    for (const std::string& r : found)
        out.push_back({r, "usb"});
    return out;
}

std::vector<found_resource_t> discovered_resources(unsigned window_ms, std::vector<std::string>& reasons)
{
    cfg_discovery_options_t opt;
    opt.window_ms = window_ms;
    opt.usb = false;  // the VISA search lists USB-TMC already
    cfg_discovery_methods_t methods = cfg_discovery_methods_t::system();
    methods.identify = nullptr;  // every row is identified once, by identify_all
    const cfg_discovery_result_t result = cfg_discover(opt, methods);
    std::vector<found_resource_t> out;
    for (const cfg_found_t& f : result.found) {
        std::string by;
        // The tag joins the method bits: both set give "vxi11+mdns", mDNS alone gives "mdns".
        if (f.by & CFG_FOUND_VXI11)
            by = "vxi11";
        if (f.by & CFG_FOUND_MDNS)
            by += by.empty() ? "mdns" : "+mdns";
        out.push_back({f.resource, by});
    }
    // The caller's reasons are replaced, not appended to.
    reasons = result.reasons;
    return out;
}

std::vector<found_resource_t> find_resources(const std::vector<find_source_t>& sources)
{
    std::vector<found_resource_t> out;
    std::set<std::string> seen;
    for (const find_source_t& source : sources) {
        for (found_resource_t& r : source()) {
            // insert's second is false for a resource already seen, so a saved entry also found by
            // the VISA search stays tagged "saved".
            if (seen.insert(r.resource).second)
                out.push_back(std::move(r));
        }
    }
    return out;
}

std::vector<find_row_t> identify_all(const std::vector<found_resource_t>& found, int timeout_ms)
{
    // One service each: a dead resource costs its own time-out, not everyone's.
    std::vector<std::future<find_row_t>> jobs;
    for (const found_resource_t& f : found) {
        // The lambda copies f and timeout_ms because it runs on its own thread; launch::async
        // forces a real thread rather than a deferred call.
        jobs.push_back(std::async(std::launch::async, [f, timeout_ms] {
            find_row_t row;
            row.found = f;
            instrument_t inst(timeout_ms);
            std::string error;
            if (inst.open(f.resource, error) && inst.identify(error)) {
                // A resource that fails to open or identify keeps answered false and empty fields;
                // its error text is dropped.
                row.answered = true;
                row.manufacturer = inst.info().manufacturer;
                row.model = inst.info().model;
                row.serial = inst.info().serial_number;
                row.version = inst.info().version;
            }
            return row;
        }));
    }
    std::vector<find_row_t> rows;
    // get() waits in list order, so rows keep the order of found, and the total wait is about the
    // slowest resource's.
    for (auto& j : jobs)
        rows.push_back(j.get());
    return rows;
}

}  // namespace cli
