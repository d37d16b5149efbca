#include "cfg/cfg_resource_mngr.h"

#include "cfg/cfg_file_io.h"
#include "nsp_src/lib/lib_timer/lib_timer.h"

#include <atomic>
#include <exception>
#include <iostream>

struct cfg_resource_mngr_t::scan_queue_t {
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false;
    bool stop = false;
    std::atomic<std::uint32_t> timer_id{0};
    std::atomic<bool> has_timer{false};
};

namespace {

std::mutex g_folder_mutex;
std::string g_folder;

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
    while (pos < text.size() && out.size() < max_entries) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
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

std::string cfg_resource_mngr_t::serialize(const std::set<std::string>& entries)
{
    std::string out;
    for (const std::string& e : entries) {
        out += e;
        out += '\n';
    }
    return out;
}

cfg_resource_mngr_t::cfg_resource_mngr_t(std::string path, scan_fn_t scan)
    : m_path(std::move(path)), m_scan(std::move(scan)), m_queue(std::make_shared<scan_queue_t>())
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
    if (m_queue->has_timer.load())
        lib_timer_t::instance().remove_timer(m_queue->timer_id.load());
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->stop = true;
    }
    m_queue->cv.notify_all();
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
    m_queue->timer_id.store(id);
    m_queue->has_timer.store(true);
    m_timer_id = static_cast<std::int32_t>(id);
    lib_timer_t::instance().set_enabled(id, true);
}

void cfg_resource_mngr_t::_worker()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_queue->mutex);
            m_queue->cv.wait(lock, [this] { return m_queue->pending || m_queue->stop; });
            if (m_queue->stop)
                return;
            m_queue->pending = false;
        }
        std::vector<std::string> names;
        try {
            if (m_scan)
                names = m_scan();
        } catch (const std::exception& e) {
            std::cout << "resource search failed: " << e.what() << std::endl;
            names.clear();
        }
        scan_finished_fn_t cb;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_found.clear();
            for (std::string& n : names)
                m_found.insert(std::move(n));
            ++m_scans;
            cb = m_scan_finished;
        }
        if (cb)
            cb();
    }
}

void cfg_resource_mngr_t::install_scan_finished(scan_finished_fn_t cb)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scan_finished = std::move(cb);
}

void cfg_resource_mngr_t::list(std::vector<std::string>& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    out.insert(out.end(), m_saved.begin(), m_saved.end());
    out.insert(out.end(), m_found.begin(), m_found.end());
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
        text = serialize(m_saved);
    }
    return cfg_write_file_atomic(m_path, text);
}

std::uint64_t cfg_resource_mngr_t::scan_count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scans;
}
