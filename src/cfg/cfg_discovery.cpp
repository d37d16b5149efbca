/*
 * Searches for instruments by VXI-11 broadcast, mDNS and USB at the same time and merges their
 * reports into one map keyed by resource name. A resource seen for the first time is queued to a
 * small thread pool that sends "*IDN?" while the broadcast windows are still open. The pool is
 * skipped when the caller's `known` map already holds an ours or other identity for that resource.
 * After the method threads are joined, the pool is finished and its identities replace the merged
 * entries, keeping the accumulated `by` bits. Each enabled method then adds reason texts built by
 * the helpers here.
 */
#include "cfg/cfg_discovery.h"

#include "cfg/cfg_remote.h"
#include "plib/plib.h"
#include "remote/remote_main.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// For an instrument of ours the label is the model after strip_family_prefix, or the manufacturer
// when that leaves nothing. The serial is appended after one space when there is one.
std::string cfg_found_t::label() const
{
    switch (identity) {
    case cfg_identity_t::ours: {
        std::string m = cfg_remote_t::strip_family_prefix(model);
        if (m.empty())
            m = manufacturer;  // a bootloader names no model
        return serial.empty() ? m : m + " " + serial;
    }
    case cfg_identity_t::other:
        return "other instrument";
    case cfg_identity_t::unidentified:
        return "not identified";
    case cfg_identity_t::pending:
        // A pending entry falls through to the empty return, so nothing is shown beside the
        // resource until its identification ends.
        break;
    }
    return {};
}

void cfg_classify_idn(const std::string& reply, cfg_found_t& f)
{
    cfg_device_info_t info;
    std::string text = reply;
    // Trailing newline, carriage return and space characters are removed first, so a reply of only
    // "\r\n" becomes empty and is classed as unidentified below.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    bool printable = !text.empty();
    // Any control character other than tab, and DEL, marks the reply as binary noise. The entry is
    // then unidentified and its text fields stay as they were.
    for (unsigned char c : text)
        printable = printable && (c >= 0x20 || c == '\t') && c != 0x7F;
    if (!printable) {
        f.identity = cfg_identity_t::unidentified;
        return;
    }
    // parse_idn_reply is given the trimmed text with a single newline restored at its end.
    cfg_remote_t::parse_idn_reply(text + "\n", info);
    f.manufacturer = info.manufacturer;
    f.model = info.model;
    f.serial = info.serial_number;
    const auto& cat = plib_product_catalogue_t::instance();
    const std::string name = cfg_remote_t::strip_family_prefix(info.model);
    // The model counts as known only when it is non-empty after stripping and the catalogue gives
    // it an id. A bootloader counts as ours through its manufacturer alone, even with no catalogue
    // model.
    const bool known = !name.empty() && cat.id_of(name) != PLIB_KVR_MODEL_NONE;
    if (known || info.manufacturer == cfg_remote_t::bootloader_manufacturer)
        f.identity = cfg_identity_t::ours;
    else if (!info.manufacturer.empty() || !info.model.empty())
        f.identity = cfg_identity_t::other;
    else
        f.identity = cfg_identity_t::unidentified;
}

namespace {

// One remote service per identifying thread, made on first use: its own
// VISA session and "remote" thread, so identifications run side by side and
// never queue behind an instrument's traffic.
remote_main_t& thread_remote()
{
    // Each identifying thread creates its own remote_main_t on its first call and keeps it until
    // that thread ends, so no session or service is shared between threads.
    thread_local std::unique_ptr<remote_main_t> remote;
    if (!remote)
        remote = std::make_unique<remote_main_t>();
    return *remote;
}

} // namespace

cfg_found_t cfg_identify(const std::string& resource, int idn_timeout_ms)
{
    cfg_found_t f;
    f.resource = resource;
    // The result starts as unidentified, so a failed open returns only the resource with that
    // identity.
    f.identity = cfg_identity_t::unidentified;
    remote_main_t& remote = thread_remote();
    std::uint32_t session = 0;
    if (remote.open(resource, session) != 0)
        return f;
    std::string reply;
    // The time-out is set before the query, so a device that never answers holds the thread for
    // about idn_timeout_ms. If either call fails the entry stays unidentified, and the session is
    // closed in every case after a successful open.
    if (remote.set_timeout(session, idn_timeout_ms) == 0 && remote.query(session, "*IDN?\n", reply, 0) == 0)
        cfg_classify_idn(reply, f);
    remote.close(session);
    return f;
}

std::string cfg_seconds_text(unsigned ms)
{
    // Example: 1500 gives "1" and frac 500. 1000 + 500 is "1500", and substr(1) keeps "500".
    // Trailing zeros leave "5", giving "1.5 s". Adding 1000 pads the fraction to three digits, so
    // 1005 becomes "1.005 s".
    std::string s = std::to_string(ms / 1000);
    unsigned frac = ms % 1000;
    if (frac != 0) {
        std::string f = std::to_string(1000 + frac).substr(1);
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        s += "." + f;
    }
    return s + " s";
}

std::vector<std::string> cfg_vxi11_reasons(const visa_vxi11_result_t& r, unsigned window_ms)
{
    std::vector<std::string> out;
    // The place is shown as the interface name with the broadcast address in parentheses, or the
    // bare address when the interface name is empty.
    auto where = [](const visa_bcast_target_t& t) {
        return t.ifname.empty() ? t.broadcast : t.ifname + " (" + t.broadcast + ")";
    };
    if (!r.error.empty())
        out.push_back("VXI-11: " + r.error);
    for (const auto& t : r.targets)
        if (!t.error.empty())
            out.push_back("VXI-11: cannot broadcast on " + where(t.target) + ": " + t.error);
    // General and per-target broadcast errors are always reported. Once any resource was found,
    // the no-reply, unusable-reply and no-server notes are left out.
    if (!r.resources.empty())
        return out;
    for (const auto& t : r.targets)
        if (t.error.empty())
            out.push_back("VXI-11: no reply on " + where(t.target) + " within " + cfg_seconds_text(window_ms));
    for (const auto& a : r.garbage_from)
        out.push_back("VXI-11: unusable reply from " + a);
    for (const auto& a : r.no_vxi11)
        out.push_back("VXI-11: " + a + " answered but has no VXI-11 server");
    return out;
}

std::vector<std::string> cfg_mdns_reasons(const visa_mdns_result_t& r, unsigned window_ms)
{
    std::vector<std::string> out;
    // Without the daemon only one line is returned: its error, or a default text when the error is
    // empty.
    if (!r.daemon) {
        out.push_back("mDNS: " + (r.error.empty() ? std::string("Avahi daemon not running") : r.error));
        return out;
    }
    for (const auto& e : r.browse_errors)
        out.push_back("mDNS: " + e);
    // Browse errors are listed even when services were found. The "no service" line is added only
    // when none were.
    if (r.resources.empty())
        out.push_back("mDNS: no LXI, VXI-11 or raw SCPI service announced within " + cfg_seconds_text(window_ms));
    return out;
}

std::vector<std::string> cfg_usb_reasons(const std::vector<std::string>& found)
{
    if (!found.empty())
        return {};
    return {"USB: no USB-TMC interface (check the udev rule: see Help)"};
}

namespace {

// Identifies queued resources on up to `max` threads.
class identify_pool_t {
public:
    // A maximum of 0 becomes 1, so submit can always start at least one worker. Threads are
    // created only by submit.
    identify_pool_t(unsigned max, int tmo, std::function<cfg_found_t(const std::string&, int)> fn)
        : m_max(max == 0 ? 1 : max), m_tmo(tmo), m_fn(std::move(fn))
    {
    }
    ~identify_pool_t() { finish(); }

    void submit(const std::string& res)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(res);
        // A new worker starts only when none is waiting and the cap is not reached, so threads
        // grow with the backlog up to m_max. An idle worker is woken instead.
        if (m_idle == 0 && m_threads.size() < m_max)
            m_threads.emplace_back([this] { _run(); });
        m_cv.notify_one();
    }

    // Waits for every submitted identification and joins the threads.
    std::map<std::string, cfg_found_t> finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the lock so a worker between its predicate check and its sleep cannot miss
            // it. Workers still drain the queue before leaving.
            m_closing = true;
        }
        m_cv.notify_all();
        // Joining waits for every identification still running or queued.
        for (auto& t : m_threads)
            t.join();
        // Cleared so the destructor's call to finish has no threads to join again.
        m_threads.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done;
    }

private:
    void _run()
    {
        // Workers exit only when the queue is empty and closing is set, so everything submitted
        // before finish is identified.
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_cv.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            --m_idle;
            if (m_queue.empty())
                return;
            const std::string res = m_queue.front();
            m_queue.pop_front();
            // The lock is released while identifying, so submit and the other workers are not
            // blocked by a slow instrument.
            lock.unlock();
            cfg_found_t f;
            try {
                f = m_fn(res, m_tmo);
            } catch (const std::exception&) {
                f.identity = cfg_identity_t::unidentified;
            }
            // The resource is set again so the key in m_done and the entry agree, even if the
            // method left it blank. A resource submitted twice keeps its last result.
            f.resource = res;
            lock.lock();
            m_done[res] = std::move(f);
        }
    }

    const unsigned m_max;
    const int m_tmo;
    const std::function<cfg_found_t(const std::string&, int)> m_fn;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_queue;
    std::vector<std::thread> m_threads;
    std::map<std::string, cfg_found_t> m_done;
    // Number of workers blocked waiting for work, read by submit. It is guarded by m_mutex like
    // the queue and m_closing.
    unsigned m_idle = 0;
    bool m_closing = false;
};

} // namespace

cfg_discovery_methods_t cfg_discovery_methods_t::system()
{
    cfg_discovery_methods_t m;
    m.vxi11 = visa_discover_vxi11;
    m.mdns = visa_discover_mdns;
    // Each USB search creates its own remote service. A failing search counts as an empty list,
    // which cfg_usb_reasons turns into the udev hint.
    m.usb = [] {
        // The VISA search: USB-TMC interfaces that can be opened now.
        remote_main_t remote;
        std::vector<std::string> found;
        if (remote.find_resource(found) != 0)
            found.clear();
        return found;
    };
    m.identify = cfg_identify;
    return m;
}

cfg_discovery_result_t cfg_discover(const cfg_discovery_options_t& opt, const cfg_discovery_methods_t& methods,
                                    const std::map<std::string, cfg_found_t>& known, const std::atomic<bool>* cancel)
{
    std::mutex mutex;  // guards `merged`, fed by the method threads
    std::map<std::string, cfg_found_t> merged;
    // The pool may be fed from the method threads and from the calling thread's USB step at once.
    identify_pool_t pool(opt.max_parallel, opt.idn_timeout_ms, methods.identify);

    auto found = [&](const std::string& res, unsigned by) {
        bool ask = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // try_emplace merges repeated reports into one entry and ORs their bits. A resource
            // streamed by VXI-11 (by 1) and then announced by mDNS ends with by 3. Only the first
            // report can start an identification.
            auto [it, fresh] = merged.try_emplace(res);
            it->second.resource = res;
            it->second.by |= by;
            if (fresh) {
                auto k = known.find(res);
                // Known entries that are pending or unidentified are asked again. Without an
                // identify method a new entry stays pending.
                if (k != known.end() && (k->second.identity == cfg_identity_t::ours ||
                                         k->second.identity == cfg_identity_t::other)) {
                    it->second.identity = k->second.identity;
                    it->second.manufacturer = k->second.manufacturer;
                    it->second.model = k->second.model;
                    it->second.serial = k->second.serial;
                } else {
                    ask = static_cast<bool>(methods.identify);
                }
            }
        }
        // Asked as soon as it answers, while the window is still open.
        if (ask)
            pool.submit(res);
    };

    visa_vxi11_result_t vxi;
    visa_mdns_result_t mdns;
    std::vector<std::string> usb;
    std::thread vxi_thread, mdns_thread;
    if (opt.vxi11 && methods.vxi11) {
        // The thread captures locals by reference, and they all outlive it because it is joined
        // before they are used. USB runs on the calling thread meanwhile.
        vxi_thread = std::thread([&] {
            visa_vxi11_options_t o;
            o.window_ms = opt.window_ms;
            o.extra_broadcasts = opt.extra_broadcasts;
            o.cancel = cancel;
            o.on_found = [&](const std::string& r) { found(r, CFG_FOUND_VXI11); };
            vxi = methods.vxi11(o);
            // A fake may return results without streaming them.
            for (const auto& r : vxi.resources)
                found(r, CFG_FOUND_VXI11);
        });
    }
    if (opt.mdns && methods.mdns) {
        mdns_thread = std::thread([&] {
            mdns = methods.mdns(opt.window_ms, cancel, [&](const std::string& r) { found(r, CFG_FOUND_MDNS); });
            for (const auto& r : mdns.resources)
                found(r, CFG_FOUND_MDNS);
        });
    }
    if (opt.usb && methods.usb) {
        usb = methods.usb();
        for (const auto& r : usb)
            found(r, CFG_FOUND_USB);
    }
    // Both method threads are joined before finish, so every submission has been made and each
    // asked resource appears in `ids`.
    if (vxi_thread.joinable())
        vxi_thread.join();
    if (mdns_thread.joinable())
        mdns_thread.join();

    const std::map<std::string, cfg_found_t> ids = pool.finish();
    cfg_discovery_result_t res;
    // Entries come out in map order, that is sorted by resource name. A pool result replaces the
    // merged entry but keeps its `by` bits, and entries taken from `known` keep their copied
    // identity.
    for (auto& [name, f] : merged) {
        auto id = ids.find(name);
        if (id != ids.end()) {
            const unsigned by = f.by;
            f = id->second;
            f.by = by;
        }
        res.found.push_back(std::move(f));
    }
    // Reasons are added in a fixed order: VXI-11, mDNS, USB. Each method adds them only when it
    // was both enabled and supplied.
    auto add = [&](std::vector<std::string> r) { res.reasons.insert(res.reasons.end(), r.begin(), r.end()); };
    if (opt.vxi11 && methods.vxi11)
        add(cfg_vxi11_reasons(vxi, opt.window_ms));
    if (opt.mdns && methods.mdns)
        add(cfg_mdns_reasons(mdns, opt.window_ms));
    if (opt.usb && methods.usb)
        add(cfg_usb_reasons(usb));
    return res;
}
