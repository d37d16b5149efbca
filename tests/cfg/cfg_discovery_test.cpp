// One search by every method: merging, identification in parallel, the
// reasons; with fake methods, and end to end against kvr_sim inside the
// test's private network namespace.
#include <gtest/gtest.h>

#include "cfg/cfg_discovery.h"
#include "sim/harness/kvr_sim_harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

using clock_t_ = std::chrono::steady_clock;

// Elapsed whole milliseconds since t0, measured on the steady clock so that wall-clock adjustments
// during a run cannot distort the timing bounds below.
long since_ms(clock_t_::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_t_::now() - t0).count());
}

void loopback_broadcast()
{
    static const int rc = std::system("ip addr add 127.0.0.2/8 brd 127.255.255.255 dev lo 2>/dev/null");
    (void)rc;
}

// Linear search by exact resource name; returns the first match or null, and the pointer is valid
// only while r is alive and unchanged.
const cfg_found_t* find(const cfg_discovery_result_t& r, const std::string& name)
{
    for (const auto& f : r.found)
        if (f.resource == name)
            return &f;
    return nullptr;
}

// Exact whole-string match against one reason, not a substring search.
bool has_reason(const cfg_discovery_result_t& r, const std::string& text)
{
    return std::find(r.reasons.begin(), r.reasons.end(), text) != r.reasons.end();
}

visa_vxi11_result_t vxi_silent_lo(const visa_vxi11_options_t&)
{
    visa_vxi11_result_t r;
    visa_target_report_t t;
    t.target = {"eth0", "192.168.1.20", "192.168.1.255"};
    r.targets.push_back(t);
    return r;
}

} // namespace

// ---- identification replies -----------------------------------------------------

TEST(cfg_discovery_idn, replies_are_classified)
{
    // Each reply is paired with the identity and label that cfg_classify_idn must produce; a
    // recognised reply labels as the model without its "KVR" prefix plus the serial, an unknown
    // KVR model or another maker counts as other, and an empty or unreadable reply counts as
    // unidentified.
    struct case_t {
        const char* reply;
        cfg_identity_t identity;
        const char* label;
    } cases[] = {
        {"Maker,KVRN605X,KVR5XAAA1234567,1.01.01.02\n", cfg_identity_t::ours, "N605X KVR5XAAA1234567"},
        {"Maker,KVRJ310X,KVR3XAAA1234567,1.01.01.02\n", cfg_identity_t::ours, "J310X KVR3XAAA1234567"},
        {"RID Az Udo,BOOTLOADER,KVR5XAAA1234567,0.01.00.01\n", cfg_identity_t::ours, "RID Az Udo KVR5XAAA1234567"},
        {"Keysight Technologies,E36312A,MY59001234,2.1.0\n", cfg_identity_t::other, "other instrument"},
        {"Maker,KVRZ999X,KVR5XAAA1234567,1.0\n", cfg_identity_t::other, "other instrument"},
        {"", cfg_identity_t::unidentified, "not identified"},
        {"\n", cfg_identity_t::unidentified, "not identified"},
        {"\x01\x02\xff garbage", cfg_identity_t::unidentified, "not identified"},
    };
    for (const auto& c : cases) {
        cfg_found_t f;
        cfg_classify_idn(c.reply, f);
        // Streaming the reply into the failure message shows which case failed.
        EXPECT_EQ(f.identity, c.identity) << c.reply;
        EXPECT_EQ(f.label(), c.label) << c.reply;
    }
    // A cfg_found_t that was never classified labels as empty text, which is distinct from the
    // "not identified" label that classification gives to unusable replies.
    EXPECT_EQ(cfg_found_t{}.label(), "");
}

// ---- reasons ---------------------------------------------------------------------------

TEST(cfg_discovery_reasons, texts)
{
    // Milliseconds are shown as seconds with trailing zeros dropped: 1500 becomes "1.5 s" and 250
    // becomes "0.25 s".
    EXPECT_EQ(cfg_seconds_text(1000), "1 s");
    EXPECT_EQ(cfg_seconds_text(1500), "1.5 s");
    EXPECT_EQ(cfg_seconds_text(250), "0.25 s");

    visa_vxi11_result_t v = vxi_silent_lo({});
    visa_target_report_t refused;
    refused.target = {"wlan0", "10.0.0.7", "10.0.0.255"};
    refused.error = "Operation not permitted";
    v.targets.push_back(refused);
    // A target with an empty interface name and address, so its reason can only name the broadcast
    // address.
    v.targets.push_back({{"", "", "172.16.255.255"}, "", 0});
    v.garbage_from = {"192.168.1.9"};
    // The expected order puts the failed broadcast on wlan0 first, although it was added after
    // eth0; the silent targets follow in the order they were added, and the unusable reply comes
    // last.
    const std::vector<std::string> want = {
        "VXI-11: cannot broadcast on wlan0 (10.0.0.255): Operation not permitted",
        "VXI-11: no reply on eth0 (192.168.1.255) within 1 s",
        "VXI-11: no reply on 172.16.255.255 within 1 s",
        "VXI-11: unusable reply from 192.168.1.9",
    };
    EXPECT_EQ(cfg_vxi11_reasons(v, 1000), want);
    // Once any resource is found, the no-reply and unusable-reply reasons are dropped, but a
    // failed broadcast is still reported.
    v.resources = {"TCPIP0::192.168.1.5::inst0::INSTR"};
    EXPECT_EQ(cfg_vxi11_reasons(v, 1000),
              std::vector<std::string>{"VXI-11: cannot broadcast on wlan0 (10.0.0.255): Operation not permitted"});
    // A result-level error replaces all per-target reasons with that single error, prefixed
    // "VXI-11: ".
    visa_vxi11_result_t none;
    none.error = "no network interface with a broadcast address is up";
    EXPECT_EQ(cfg_vxi11_reasons(none, 1000),
              std::vector<std::string>{"VXI-11: no network interface with a broadcast address is up"});

    visa_mdns_result_t m;
    m.error = "Avahi daemon not running";
    EXPECT_EQ(cfg_mdns_reasons(m, 1000), std::vector<std::string>{"mDNS: Avahi daemon not running"});
    // With the daemon running and no error, the only reason left is the empty announcement window,
    // with 1000 ms shown as "1 s".
    m.daemon = true;
    m.error.clear();
    EXPECT_EQ(cfg_mdns_reasons(m, 1000),
              std::vector<std::string>{"mDNS: no LXI, VXI-11 or raw SCPI service announced within 1 s"});

    // An empty USB list gives one reason pointing at the udev rule; any USB resource gives none.
    EXPECT_EQ(cfg_usb_reasons({}),
              std::vector<std::string>{"USB: no USB-TMC interface (check the udev rule: see Help)"});
    EXPECT_TRUE(cfg_usb_reasons({"USB0::0x1209::0x7001::KVR5X0001::INSTR"}).empty());
}

// ---- merging and identification with fake methods ------------------------------------------

TEST(cfg_discovery_fake, methods_merge_by_name_and_no_result_hides_another)
{
    cfg_discovery_methods_t m;
    // Reports each resource both in the returned result and through o.on_found, the callback that
    // cfg_discover passes in.
    m.vxi11 = [](const visa_vxi11_options_t& o) {
        visa_vxi11_result_t r;
        for (const char* n : {"TCPIP0::10.0.0.5::inst0::INSTR", "TCPIP0::10.0.0.6::inst0::INSTR"}) {
            r.resources.push_back(n);
            o.on_found(n);
        }
        return r;
    };
    m.mdns = [](unsigned, const std::atomic<bool>*, std::function<void(const std::string&)>) {
        visa_mdns_result_t r;
        r.daemon = true;
        r.resources = {"TCPIP0::10.0.0.5::inst0::INSTR", "TCPIP0::10.0.0.5::5025::SOCKET"};
        return r;
    };
    m.usb = [] { return std::vector<std::string>{"USB0::0x1209::0x7001::KVR5X0001::INSTR"}; };
    std::atomic<int> asked{0};
    m.identify = [&](const std::string& res, int) {
        ++asked;
        cfg_found_t f;
        cfg_classify_idn(res.find("10.0.0.6") != std::string::npos ? "Other Co,XY100,123,1\n"
                                                                     : "Maker,KVRN605X,KVR5XAAA1234567,1\n",
                         f);
        return f;
    };
    cfg_discovery_options_t o;
    o.window_ms = 100;
    const cfg_discovery_result_t r = cfg_discover(o, m);
    // The four distinct names are two VXI-11 resources (one shared with mDNS), the mDNS socket and
    // the USB device.
    ASSERT_EQ(r.found.size(), 4u);
    EXPECT_EQ(asked.load(), 4) << "each resource once, however many methods found it";
    const cfg_found_t* both = find(r, "TCPIP0::10.0.0.5::inst0::INSTR");
    ASSERT_NE(both, nullptr);
    // by is a bit set, OR'd across every method that reported the name.
    EXPECT_EQ(both->by, unsigned(CFG_FOUND_VXI11 | CFG_FOUND_MDNS));
    EXPECT_EQ(both->identity, cfg_identity_t::ours);
    EXPECT_EQ(find(r, "TCPIP0::10.0.0.5::5025::SOCKET")->by, unsigned(CFG_FOUND_MDNS));
    EXPECT_EQ(find(r, "TCPIP0::10.0.0.6::inst0::INSTR")->identity, cfg_identity_t::other);
    EXPECT_EQ(find(r, "USB0::0x1209::0x7001::KVR5X0001::INSTR")->by, unsigned(CFG_FOUND_USB));
    // No reasons at all, since every method found something.
    EXPECT_TRUE(r.reasons.empty());
}

TEST(cfg_discovery_fake, nothing_found_gives_one_reason_per_method)
{
    cfg_discovery_methods_t m;
    m.vxi11 = vxi_silent_lo;
    m.mdns = [](unsigned, const std::atomic<bool>*, std::function<void(const std::string&)>) {
        visa_mdns_result_t r;
        r.error = "Avahi daemon not running";
        return r;
    };
    m.usb = [] { return std::vector<std::string>{}; };
    // Nothing is found, so this identify fake should not be reached.
    m.identify = [](const std::string&, int) { return cfg_found_t{}; };
    const cfg_discovery_result_t r = cfg_discover(cfg_discovery_options_t{}, m);
    EXPECT_TRUE(r.found.empty());
    const std::vector<std::string> want = {"VXI-11: no reply on eth0 (192.168.1.255) within 1 s",
                                           "mDNS: Avahi daemon not running",
                                           "USB: no USB-TMC interface (check the udev rule: see Help)"};
    // One reason per method, in the order VXI-11, mDNS, USB.
    EXPECT_EQ(r.reasons, want);
}

TEST(cfg_discovery_fake, identifications_run_in_parallel_and_known_ones_are_not_asked_again)
{
    cfg_discovery_methods_t m;
    m.vxi11 = [](const visa_vxi11_options_t& o) {
        visa_vxi11_result_t r;
        for (int i = 0; i < 20; ++i) {
            const std::string n = "TCPIP0::10.0.1." + std::to_string(i + 1) + "::inst0::INSTR";
            r.resources.push_back(n);
            o.on_found(n);
        }
        return r;
    };
    std::atomic<int> asked{0};
    // Each identification takes 300 ms, so the 19 calls would take 5.7 s one after another; with
    // 16 in parallel they finish in two rounds of about 600 ms, plus the 50 ms window, which is
    // under the 1500 ms bound.
    m.identify = [&](const std::string&, int) {
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cfg_found_t f;
        f.identity = cfg_identity_t::unidentified;
        return f;
    };
    // Earlier results are passed in; the entry already known as ours is reused without being asked
    // again (20 - 1 = 19 calls), while the unidentified one is asked again.
    std::map<std::string, cfg_found_t> known;
    cfg_found_t k;
    k.identity = cfg_identity_t::ours;
    k.model = "KVRN605X";
    k.serial = "KVR5XAAA1234567";
    known["TCPIP0::10.0.1.1::inst0::INSTR"] = k;
    k.identity = cfg_identity_t::unidentified;
    known["TCPIP0::10.0.1.2::inst0::INSTR"] = k;  // asked again: it may answer now
    cfg_discovery_options_t o;
    o.window_ms = 50;
    const auto t0 = clock_t_::now();
    const cfg_discovery_result_t r = cfg_discover(o, m, known);
    EXPECT_LT(since_ms(t0), 1500) << "19 identifications of 300 ms each on 16 threads";
    EXPECT_EQ(asked.load(), 19);
    // The label comes from the known model and serial, since this resource was never asked.
    EXPECT_EQ(find(r, "TCPIP0::10.0.1.1::inst0::INSTR")->label(), "N605X KVR5XAAA1234567");
    EXPECT_EQ(find(r, "TCPIP0::10.0.1.2::inst0::INSTR")->identity, cfg_identity_t::unidentified);
}

// ---- end to end against the simulator ------------------------------------------------------

class cfg_discovery_sim_t : public ::testing::Test {
protected:
    // Runs before each simulator test so that lo has its broadcast address when cfg_discover
    // broadcasts.
    void SetUp() override { loopback_broadcast(); }
    static cfg_discovery_options_t options()
    {
        cfg_discovery_options_t o;
        o.mdns = false;  // no daemon in the namespace; its reason is tested above
        // With USB off, no USB reason can appear and only VXI-11 is exercised.
        o.usb = false;
        return o;
    }
};

TEST_F(cfg_discovery_sim_t, three_instruments_found_and_identified_within_the_window)
{
    // Three simulated instruments on distinct loopback addresses, all reached by the broadcast on
    // lo.
    kvr_sim_harness_t sim({{"N605X", "127.0.0.2", "", 0, {}},
                           {"J310X", "127.0.0.3", "", 0, {}},
                           {"R720X", "127.0.0.4", "", 0, {}}});
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto t0 = clock_t_::now();
    const cfg_discovery_result_t r = cfg_discover(options(), cfg_discovery_methods_t::system());
    const long took = since_ms(t0);
    // The bound is the default 1000 ms window (the "1 s" reason in the last simulator test) plus
    // 500 ms of slack, so identification has to finish inside the window.
    EXPECT_LT(took, 1000 + 500);
    ASSERT_EQ(r.found.size(), 3u);
    const char* models[] = {"N605X", "J310X", "R720X"};
    for (std::size_t i = 0; i < 3; ++i) {
        const cfg_found_t* f = find(r, sim.vxi11_resource(i));
        ASSERT_NE(f, nullptr) << sim.vxi11_resource(i);
        EXPECT_EQ(f->identity, cfg_identity_t::ours);
        // The identified model is the simulator's model name prefixed with "KVR".
        EXPECT_EQ(f->model, std::string("KVR") + models[i]);
        EXPECT_EQ(f->by, unsigned(CFG_FOUND_VXI11));
    }
    EXPECT_TRUE(r.reasons.empty());
}

TEST_F(cfg_discovery_sim_t, a_responder_that_does_not_identify_delays_nobody)
{
    kvr_sim_harness_t sim({{"N605X", "127.0.0.2", "", 0, {}},
                           {"J310X", "127.0.0.3", "", 0, {}},
                           {"R720X", "127.0.0.4", "", 0, {}}});
    ASSERT_TRUE(sim.ok()) << sim.error();
    // Makes the second simulated instrument answer discovery but not identification.
    ASSERT_TRUE(sim.fault_stall(1));
    cfg_discovery_options_t o = options();
    const auto t0 = clock_t_::now();
    const cfg_discovery_result_t r = cfg_discover(o, cfg_discovery_methods_t::system());
    const long took = since_ms(t0);
    // The stalled one costs its own "*IDN?" time-out at most, started while the window was open.
    EXPECT_LT(took, static_cast<long>(o.window_ms) + o.idn_timeout_ms + 500);
    ASSERT_EQ(r.found.size(), 3u);
    // A responder that never answers *IDN? is still listed, marked unidentified.
    EXPECT_EQ(find(r, sim.vxi11_resource(1))->identity, cfg_identity_t::unidentified);
    EXPECT_EQ(find(r, sim.vxi11_resource(1))->label(), "not identified");
    EXPECT_EQ(find(r, sim.vxi11_resource(0))->identity, cfg_identity_t::ours);
    EXPECT_EQ(find(r, sim.vxi11_resource(2))->identity, cfg_identity_t::ours);
}

TEST_F(cfg_discovery_sim_t, a_namespace_without_instruments_says_why)
{
    // No simulator is running, so the broadcast on lo goes unanswered and the VXI-11 reason names
    // lo and its broadcast address.
    const cfg_discovery_result_t r = cfg_discover(options(), cfg_discovery_methods_t::system());
    EXPECT_TRUE(r.found.empty());
    // On failure, prints the first reason actually given.
    EXPECT_TRUE(has_reason(r, "VXI-11: no reply on lo (127.255.255.255) within 1 s"))
        << (r.reasons.empty() ? std::string("no reason") : r.reasons.front());
}

// ---- the registry: found set with identities, reasons, USB hot-plug ---------------------------

#include "cfg/cfg_resource_mngr.h"

#include <condition_variable>
#include <mutex>

namespace {

// Counts callback invocations under a mutex and wakes any waiters; the counts add up over time, so
// the registry test waits for totals of 2, 3 and 4.
struct notified_t {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    void operator()()
    {
        std::lock_guard<std::mutex> g(m);
        ++count;
        cv.notify_all();
    }
    bool wait_for(int n, int ms)
    {
        std::unique_lock<std::mutex> g(m);
        // The predicate form also returns at once if the count was reached before waiting began,
        // and it ignores spurious wake-ups; it returns false when the time runs out.
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return count >= n; });
    }
};

} // namespace

TEST(cfg_discovery_registry, search_results_hot_plug_and_reasons)
{
    const std::string path = ::testing::TempDir() + "cfg_discovery_registry.ini";
    // Removes any file left from an earlier run so that the resource starts out unsaved.
    std::remove(path.c_str());
    std::atomic<int> searches{0};
    // The manager gets a settings path, a full-search function that receives the known identities,
    // and an identify function for single resources; the hot-plug steps below rely on the latter.
    cfg_resource_mngr_t reg(
        path,
        [&](const std::map<std::string, cfg_found_t>&) {
            ++searches;
            cfg_discovery_result_t r;
            cfg_found_t f;
            f.resource = "TCPIP0::10.0.0.5::inst0::INSTR";
            f.by = CFG_FOUND_VXI11;
            cfg_classify_idn("Maker,KVRN605X,KVR5XAAA1234567,1\n", f);
            r.found.push_back(f);
            r.reasons = {"mDNS: Avahi daemon not running",
                         "USB: no USB-TMC interface (check the udev rule: see Help)"};
            return r;
        },
        [](const std::string&) {
            cfg_found_t f;
            cfg_classify_idn("Maker,KVRJ310X,KVR3XAAA7654321,1\n", f);
            return f;
        });
    // The callback captures the shared_ptr by value, so notified_t stays alive for as long as the
    // manager holds the callback.
    auto note = std::make_shared<notified_t>();
    reg.install_scan_finished([note] { (*note)(); });
    // The first search starts without being requested, and its completion is signalled through the
    // installed callback.
    ASSERT_TRUE(note->wait_for(1, 3000)) << "the first search runs by itself";
    ASSERT_EQ(reg.found().size(), 1u);
    EXPECT_EQ(reg.found()[0].label(), "N605X KVR5XAAA1234567");
    EXPECT_EQ(reg.reasons().size(), 2u);
    EXPECT_FALSE(reg.is_saved("TCPIP0::10.0.0.5::inst0::INSTR"));
    // A found resource is not saved until it is added; add returns true here because the name was
    // not yet saved.
    EXPECT_TRUE(reg.add("TCPIP0::10.0.0.5::inst0::INSTR"));
    EXPECT_TRUE(reg.is_saved("TCPIP0::10.0.0.5::inst0::INSTR"));

    // Plugged in: listed at once (first notification), identified next (second).
    const std::string usb = "USB0::0x1209::0x7002::KVR3XAAA7654321::INSTR";
    const auto t0 = clock_t_::now();
    // The new USB list is reported directly; the entry appears within a second, unidentified at
    // first, and a second notification follows once identify has run.
    reg.usb_changed({usb});
    ASSERT_TRUE(note->wait_for(2, 1000));
    EXPECT_LT(since_ms(t0), 1000);
    ASSERT_TRUE(note->wait_for(3, 2000));
    std::vector<cfg_found_t> f = reg.found();
    ASSERT_EQ(f.size(), 2u);
    // The USB entry is appended after the resource found by the network search, and it is marked
    // as found by USB.
    EXPECT_EQ(f[1].resource, usb);
    EXPECT_EQ(f[1].by, unsigned(CFG_FOUND_USB));
    EXPECT_EQ(f[1].label(), "J310X KVR3XAAA7654321");
    // While a USB resource is present, the USB reason is dropped and the mDNS reason remains.
    EXPECT_EQ(reg.reasons(), std::vector<std::string>{"mDNS: Avahi daemon not running"});

    // Unplugged: gone, and the USB reason is back.
    reg.usb_changed({});
    ASSERT_TRUE(note->wait_for(4, 1000));
    EXPECT_EQ(reg.found().size(), 1u);
    EXPECT_EQ(reg.reasons().size(), 2u);
    // A standing reason is added on top of the search reasons.
    reg.set_standing_reason("USB: no hot-plug (none here); use Refresh after plugging in");
    EXPECT_EQ(reg.reasons().size(), 3u);
    std::vector<std::string> names;
    reg.list(names);
    EXPECT_EQ(names, (std::vector<std::string>{"TCPIP0::10.0.0.5::inst0::INSTR", "TCPIP0::10.0.0.5::inst0::INSTR"}));
    // Removes the callback so that nothing touches note after this point.
    reg.install_scan_finished(nullptr);
    // Hot-plug changes never triggered a new full search.
    EXPECT_EQ(searches.load(), 1);
    std::remove(path.c_str());
}
