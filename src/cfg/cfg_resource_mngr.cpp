/*
 * Holds the resources the user can connect to: a saved set, loaded from the file at construction
 * and written by save() and the destructor, and a found set filled by searches and USB hot-plug. A
 * one-shot timer and usb_changed post work to a shared scan_queue_t. A worker thread owned by the
 * registry takes that work, runs discovery on a copy of the found set outside m_mutex, replaces
 * the results under m_mutex and then calls the scan-finished callback. The constructor loads,
 * starts the worker and only then arms the timer. The destructor clears the callback, saves,
 * removes the timer and joins the worker.
 */
#include "cfg/cfg_resource_mngr.h"

#include "cfg/cfg_file_io.h"
#include "nsp_src/lib/lib_timer/lib_timer.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <exception>
#include <iostream>

// Shared through a shared_ptr so the timer callback can hold it weakly. pending, stop and usb are
// guarded by its mutex. timer_id and has_timer are atomics because the timer callback and
// list_and_rescan read them without that lock.
struct cfg_resource_mngr_t::scan_queue_t {
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false;
    bool stop = false;
    // Latest USB list from the hot-plug watch, applied on the worker.
    std::optional<std::vector<std::string>> usb;
    std::atomic<std::uint32_t> timer_id{0};
    std::atomic<bool> has_timer{false};
};

namespace {

std::mutex g_folder_mutex;
std::string g_folder;

// Accepts at most max_entry_length characters and no control character, so a tab, a NUL or DEL
// rejects the whole line.
bool valid_entry(const std::string& s)
{
    if (s.size() > cfg_resource_mngr_t::max_entry_length)
        return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

void cfg_resource_mngr_t::set_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    g_folder = folder;
}

std::string cfg_resource_mngr_t::folder()
{
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    return g_folder;
}

std::set<std::string> cfg_resource_mngr_t::parse(const std::string& text)
{
    std::set<std::string> out;
    std::size_t pos = 0;
    // Duplicate lines collapse in the set and do not count toward max_entries. A last line without
    // a newline ends at text.size(), and pos then passes the end.
    while (pos < text.size() && out.size() < max_entries) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        // Copying at most max_entry_length + 2 characters bounds the copy while still letting
        // valid_entry reject long lines. A 300-character line is cut to 258 and dropped. A
        // 256-character line ending in CR is copied at 257, loses the CR and is kept.
        std::string line = text.substr(pos, std::min(end - pos, max_entry_length + 2));
        pos = end + 1;
        // Files edited on Windows end their lines with CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Binary junk or absurdly long lines are no resource names.
        if (!valid_entry(line))
            continue;
        out.insert(std::move(line));
    }
    return out;
}

// Entries come out in set order, each ending with a newline, so parse gives the same set back for
// valid entries.
std::string cfg_resource_mngr_t::serialize(const std::set<std::string>& entries)
{
    std::string out;
    for (const std::string& e : entries) {
        out += e;
        out += '\n';
    }
    return out;
}

namespace {

// A plain search as a discovery: names only, nothing identified.
cfg_resource_mngr_t::discover_fn_t from_scan(cfg_resource_mngr_t::scan_fn_t scan)
{
    // An empty scan gives an empty discover function, and the worker then publishes an empty
    // result. The known map is ignored, and each name becomes an entry carrying only its resource.
    if (!scan)
        return {};
    return [scan](const std::map<std::string, cfg_found_t>&) {
        cfg_discovery_result_t r;
        for (std::string& n : scan()) {
            cfg_found_t f;
            f.resource = std::move(n);
            r.found.push_back(std::move(f));
        }
        return r;
    };
}

} // namespace

cfg_resource_mngr_t::cfg_resource_mngr_t(std::string path, scan_fn_t scan)
    : cfg_resource_mngr_t(std::move(path), from_scan(std::move(scan)), identify_fn_t())
{
}

// m_queue is declared, and so built, before m_thread, so the worker never sees a null queue. The
// thread starts before the timer is armed so that the first request has a consumer.
cfg_resource_mngr_t::cfg_resource_mngr_t(std::string path, discover_fn_t discover, identify_fn_t identify)
    : m_path(std::move(path)), m_discover(std::move(discover)), m_identify(std::move(identify)),
      m_queue(std::make_shared<scan_queue_t>())
{
    _load();
    m_thread = std::thread([this] { _worker(); });
    _create_scan_task();
}

cfg_resource_mngr_t::~cfg_resource_mngr_t()
{
    // At exit the windows that installed the callback are gone: a search
    // that ends now tells nobody.
    install_scan_finished(nullptr);
    save();
    // The timer is removed before stop is set. A callback already running still checks stop under
    // the queue lock and so posts nothing once the worker is gone.
    if (m_queue->has_timer.load())
        lib_timer_t::instance().remove_timer(m_queue->timer_id.load());
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->stop = true;
    }
    m_queue->cv.notify_all();
    // Joining waits for any discovery in progress, so destruction can block for as long as a
    // search takes.
    if (m_thread.joinable())
        m_thread.join();
}

void cfg_resource_mngr_t::_load()
{
    std::string text;
    if (!cfg_read_file_limited(m_path, max_file_bytes, text))
        return;  // missing or unusable: start with nothing saved
    std::set<std::string> entries = parse(text);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_saved = std::move(entries);
}

void cfg_resource_mngr_t::_create_scan_task()
{
    // The timer callback may still be running after remove_timer returns,
    // so it holds the queue, not the registry.
    std::weak_ptr<scan_queue_t> weak = m_queue;
    const std::uint32_t id = lib_timer_t::instance().add_timer(
        [weak](int) {
            const std::shared_ptr<scan_queue_t> q = weak.lock();
            if (!q)
                return;
            // One search per enabling, not a periodic one.
            if (q->has_timer.load())
                lib_timer_t::instance().set_enabled(q->timer_id.load(), false);
            {
                std::lock_guard<std::mutex> lock(q->mutex);
                if (q->stop)
                    return;
                q->pending = true;
            }
            q->cv.notify_one();
        },
        scan_delay_ms, lib_timer_t::infinite, false);
    // The id and has_timer are stored before enabling so that the first firing finds the id it
    // must disable.
    m_queue->timer_id.store(id);
    m_queue->has_timer.store(true);
    m_timer_id = static_cast<std::int32_t>(id);
    lib_timer_t::instance().set_enabled(id, true);
}

void cfg_resource_mngr_t::_worker()
{
    for (;;) {
        bool scan = false;
        std::optional<std::vector<std::string>> usb;
        {
            std::unique_lock<std::mutex> lock(m_queue->mutex);
            // stop wins over pending work. A scan request and a USB list that arrive together are
            // taken in one pass, the USB list applied first.
            m_queue->cv.wait(lock, [this] { return m_queue->pending || m_queue->usb || m_queue->stop; });
            if (m_queue->stop)
                return;
            scan = m_queue->pending;
            m_queue->pending = false;
            usb.swap(m_queue->usb);
        }
        if (usb) {
            _apply_usb(*usb);
            if (!scan)
                continue;
        }
        std::map<std::string, cfg_found_t> known;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Discovery works on this copy so that readers of m_mutex are not blocked for the
            // seconds a search can take.
            known = m_found;
        }
        cfg_discovery_result_t res;
        try {
            if (m_discover)
                res = m_discover(known);
        } catch (const std::exception& e) {
            std::cout << "resource search failed: " << e.what() << std::endl;
            res = cfg_discovery_result_t{};
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The found set is replaced wholly, so a hot-plugged USB entry that discovery does not
            // report is gone until the next usb_changed. Duplicate names in the result keep the
            // last one.
            m_found.clear();
            for (cfg_found_t& f : res.found) {
                const std::string name = f.resource;
                m_found[name] = std::move(f);
            }
            m_reasons = std::move(res.reasons);
            ++m_scans;
        }
        _notify();
    }
}

// The callback is copied under the lock and called outside it, so it may call found() or reasons()
// without deadlocking.
void cfg_resource_mngr_t::_notify()
{
    scan_finished_fn_t cb;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cb = m_scan_finished;
    }
    if (cb)
        cb();
}

// Example: found holds A (by USB) and B (by network), and the list is [C]. A is erased, B stays,
// and C is added and identified afterwards. An entry flagged USB is erased whole, even if another
// method also found it.
void cfg_resource_mngr_t::_apply_usb(const std::vector<std::string>& usb)
{
    std::vector<std::string> fresh;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_found.begin(); it != m_found.end();) {
            const bool listed = std::find(usb.begin(), usb.end(), it->first) != usb.end();
            if ((it->second.by & CFG_FOUND_USB) && !listed)
                it = m_found.erase(it);
            else
                ++it;
        }
        for (const std::string& r : usb) {
            auto [it, added] = m_found.try_emplace(r);
            it->second.resource = r;
            it->second.by |= CFG_FOUND_USB;
            if (added)
                fresh.push_back(r);
        }
        // The USB reason follows the list; the other methods' stay.
        const std::vector<std::string> now = cfg_usb_reasons(usb);
        m_reasons.erase(std::remove_if(m_reasons.begin(), m_reasons.end(),
                                       [](const std::string& r) { return r.rfind("USB: no USB-TMC", 0) == 0; }),
                        m_reasons.end());
        m_reasons.insert(m_reasons.end(), now.begin(), now.end());
    }
    // The first notification shows the new list at once. Identification, which may block, runs
    // afterwards without the lock, and a second notification follows.
    _notify();
    if (!m_identify || fresh.empty())
        return;
    for (const std::string& r : fresh) {
        cfg_found_t f = m_identify(r);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_found.find(r);
        if (it == m_found.end())
            continue;  // unplugged meanwhile
        const unsigned by = it->second.by;
        it->second = std::move(f);
        it->second.resource = r;
        // The identify result replaces the entry, but the resource name and the discovery flags
        // are kept.
        it->second.by = by;
    }
    _notify();
}

void cfg_resource_mngr_t::usb_changed(const std::vector<std::string>& usb)
{
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        if (m_queue->stop)
            return;
        // Only the newest list is kept: a list not yet taken by the worker is overwritten.
        m_queue->usb = usb;
    }
    m_queue->cv.notify_one();
}

void cfg_resource_mngr_t::set_standing_reason(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standing_reason = reason;
}

std::vector<cfg_found_t> cfg_resource_mngr_t::found() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<cfg_found_t> out;
    for (const auto& kv : m_found)
        out.push_back(kv.second);
    return out;
}

std::vector<std::string> cfg_resource_mngr_t::reasons() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out = m_reasons;
    if (!m_standing_reason.empty())
        out.push_back(m_standing_reason);
    return out;
}

bool cfg_resource_mngr_t::is_saved(const std::string& res) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_saved.count(res) > 0;
}

void cfg_resource_mngr_t::install_scan_finished(scan_finished_fn_t cb)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scan_finished = std::move(cb);
}

// A resource both saved and found appears twice.
void cfg_resource_mngr_t::list(std::vector<std::string>& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    out.insert(out.end(), m_saved.begin(), m_saved.end());
    for (const auto& kv : m_found)
        out.push_back(kv.first);
}

void cfg_resource_mngr_t::list_and_rescan(std::vector<std::string>& out)
{
    list(out);
    // Enabling an enabled timer keeps its period running, so two requests
    // within the delay give one search.
    if (m_queue->has_timer.load())
        lib_timer_t::instance().set_enabled(m_queue->timer_id.load(), true);
}

bool cfg_resource_mngr_t::add(const std::string& res)
{
    // The length 3 is needed because a literal stops at its NUL, which would otherwise be lost.
    // add changes only memory; save() writes the file.
    if (res.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_saved.insert(res).second;
}

bool cfg_resource_mngr_t::remove(const std::string& res)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_saved.erase(res) > 0;
}

bool cfg_resource_mngr_t::save() const
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the serializing happens under the lock; the file write runs outside it.
        text = serialize(m_saved);
    }
    return cfg_write_file_atomic(m_path, text);
}

std::uint64_t cfg_resource_mngr_t::scan_count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scans;
}
