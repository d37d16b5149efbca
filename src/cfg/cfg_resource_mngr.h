#ifndef CFG_RESOURCE_MNGR_H
#define CFG_RESOURCE_MNGR_H

#include "cfg/cfg_discovery.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The VISA resources the user can connect to: the network resources the
// user added (kept in "resource.ini") and the ones the last search found,
// by every discovery method, with what each one said it is and why a
// method found nothing.  USB hot-plug updates the found set between
// searches.
//
// A search can block for seconds (opening an unreachable network resource),
// so it never runs on the timer thread: the scan task only hands the
// request to a worker thread owned by the registry.  Both sets sit behind
// one lock; the scan-finished callback runs on that worker and must queue
// its work to the GUI thread.
class cfg_resource_mngr_t {
public:
    using scan_fn_t = std::function<std::vector<std::string>()>;
    using scan_finished_fn_t = std::function<void()>;
    // One search; `known` holds what earlier searches learnt.
    using discover_fn_t = std::function<cfg_discovery_result_t(const std::map<std::string, cfg_found_t>& known)>;
    using identify_fn_t = std::function<cfg_found_t(const std::string& resource)>;

    static constexpr const char* file_name = "resource.ini";
    // Limits on what "resource.ini" may bring in.
    static constexpr std::size_t max_file_bytes = 1u << 20;
    static constexpr std::size_t max_entries = 1000;
    static constexpr std::size_t max_entry_length = 256;
    static constexpr std::uint32_t scan_delay_ms = 100;

    // Where "resource.ini" lives; set by the program at start-up, before
    // the first instance() (empty: the current directory).
    static void set_folder(const std::string& folder);
    static std::string folder();
    // Discovery settings of the process-wide registry (window, configured
    // subnets); set before the first instance().
    static void set_discovery_options(const cfg_discovery_options_t& opt);

    // The process-wide registry; it searches with a VISA remote service of
    // its own and saves "resource.ini" when the process ends.
    static cfg_resource_mngr_t& instance();

    // For tests and tools: a registry on `path` that searches with `scan`.
    cfg_resource_mngr_t(std::string path, scan_fn_t scan);
    // A registry that searches with `discover` and identifies resources a
    // hot-plug brought with `identify` (may be empty).
    cfg_resource_mngr_t(std::string path, discover_fn_t discover, identify_fn_t identify);
    ~cfg_resource_mngr_t();
    cfg_resource_mngr_t(const cfg_resource_mngr_t&) = delete;
    cfg_resource_mngr_t& operator=(const cfg_resource_mngr_t&) = delete;

    void install_scan_finished(scan_finished_fn_t cb);

    // Appends the saved resources, then the found ones (each set in order).
    void list(std::vector<std::string>& out) const;
    // The same, then asks for a new search about 100 ms from now.
    void list_and_rescan(std::vector<std::string>& out);

    // What the last search (and hot-plug since) found, by resource name.
    std::vector<cfg_found_t> found() const;
    // Why methods of the last search found nothing.
    std::vector<std::string> reasons() const;
    bool is_saved(const std::string& res) const;
    // The USB-TMC interfaces attached now (from the hot-plug watch): the
    // found set's USB entries follow at once, new ones are identified after.
    void usb_changed(const std::vector<std::string>& usb);
    // A reason that stays beside every search's (hot-plug unavailable, ...).
    void set_standing_reason(const std::string& reason);

    // True when it was not saved before.  Names holding a line break or a
    // NUL cannot be kept one per line and are refused.
    bool add(const std::string& res);
    // True when it was saved.
    bool remove(const std::string& res);

    // Writes the saved set to the file now (also done at destruction).
    bool save() const;

    const std::string& path() const { return m_path; }
    std::uint64_t scan_count() const;

    // "resource.ini" text to entries and back (exposed for tests and fuzzing).
    static std::set<std::string> parse(const std::string& text);
    static std::string serialize(const std::set<std::string>& entries);

private:
    struct scan_queue_t;

    void _load();
    void _create_scan_task();
    void _worker();

    void _apply_usb(const std::vector<std::string>& usb);
    void _notify();

    const std::string m_path;
    const discover_fn_t m_discover;
    const identify_fn_t m_identify;

    mutable std::mutex m_mutex;  // guards the sets, reasons, the callback, m_scans
    std::set<std::string> m_saved;
    std::map<std::string, cfg_found_t> m_found;
    std::vector<std::string> m_reasons;
    std::string m_standing_reason;
    scan_finished_fn_t m_scan_finished;
    std::uint64_t m_scans = 0;

    std::shared_ptr<scan_queue_t> m_queue;
    std::int32_t m_timer_id = -1;
    std::thread m_thread;
};

#endif
