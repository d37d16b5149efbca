// Discovery methods: the VXI-11 broadcast against kvr_sim and fake
// responders inside the test's private network namespace (loopback given a
// broadcast address), the mDNS callbacks through their collector, and USB
// hot-plug through a fake event source and the fake USB bus.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/harness/kvr_sim_harness.h"
#include "support/bcast_responder.h"
#include "visa/visa.h"
#include "visa/visa_discover.h"
#include "visa/visa_usbtmc.h"

namespace {

using clock_t_ = std::chrono::steady_clock;

// Returns the milliseconds elapsed since t0 on the steady clock.
long since_ms(clock_t_::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_t_::now() - t0).count());
}

// Loopback has no broadcast address by default; this one covers 127/8.
void loopback_broadcast() {
  static const int rc = std::system("ip addr add 127.0.0.2/8 brd 127.255.255.255 dev lo 2>/dev/null");
  (void)rc;
}

std::vector<visa_bcast_target_t> lo_target() { return {{"lo", "127.0.0.2", "127.255.255.255"}}; }

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

using arbel_test::bcast_responder_t;

// Encodes four bytes, most significant first, so 0x01020304 becomes "\x01\x02\x03\x04".
std::string be32s(std::uint32_t v) {
  std::string s;
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(v >> sh));
  return s;
}

// Uses the responder's own reply builder, so tests alter a valid reply instead of spelling one
// out.
std::string getport_reply(std::uint32_t port) { return bcast_responder_t::getport_reply(port); }

}  // namespace

// ---- the datagrams ----------------------------------------------------------------

TEST(visa_discover_wire, getport_request_is_a_pmap_v2_call_for_the_vxi11_core_over_tcp) {
  // The expected datagram, word by word: xid; message type 0 (call); RPC version 2; program 100000
  // version 2 (portmapper); procedure 3 (GETPORT); empty credentials and verifier (flavor 0,
  // length 0 each); then the mapping asked for: program 0x0607AF version 1, protocol 6 (TCP), port
  // 0.
  const std::string r = visa_getport_request(0x01020304);
  const std::string want = be32s(0x01020304) + be32s(0) + be32s(2) + be32s(100000) + be32s(2) + be32s(3) +
                           be32s(0) + be32s(0) + be32s(0) + be32s(0) + be32s(0x0607AF) + be32s(1) + be32s(6) +
                           be32s(0);
  EXPECT_EQ(r, want);
}

TEST(visa_discover_wire, getport_reply_check) {
  // Reply layout: xid, type 1 (reply), reply status 0 (accepted), verifier flavor and length,
  // verifier body padded to a multiple of 4, accept status 0 (success), then the port. A port of 0
  // is still a valid answer; any other departure yields no port.
  const std::uint32_t xid = 77;
  struct case_t {
    const char* what;
    std::string datagram;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"accepted", be32s(xid) + be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(0) + be32s(9009), 9009},
      {"not registered", be32s(xid) + be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(0) + be32s(0), 0},
      {"verifier body skipped",
       be32s(xid) + be32s(1) + be32s(0) + be32s(1) + be32s(5) + std::string("abcde\0\0\0", 8) + be32s(0) + be32s(111),
       111},
      {"other xid", be32s(xid + 1) + be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(0) + be32s(9009),
       std::nullopt},
      {"a call", be32s(xid) + be32s(0) + be32s(0) + be32s(0) + be32s(0) + be32s(0) + be32s(9009), std::nullopt},
      {"denied", be32s(xid) + be32s(1) + be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(9009), std::nullopt},
      {"prog unavailable", be32s(xid) + be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(1), std::nullopt},
      {"cut short", be32s(xid) + be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(0), std::nullopt},
      {"huge verifier", be32s(xid) + be32s(1) + be32s(0) + be32s(0) + be32s(0xFFFFFFF0) + be32s(0), std::nullopt},
      {"port beyond 16 bits", be32s(xid) + be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(0) + be32s(70000),
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  // In "verifier body skipped", a 5-byte body is padded to 8 bytes before the port. A verifier
  // length of 0xFFFFFFF0 with no body, and a port of 70000 (above 65535), both give nullopt.
  for (const auto& c : cases) EXPECT_EQ(visa_getport_reply_port(c.datagram, xid), c.port) << c.what;
}

// ---- VXI-11 broadcast on loopback ---------------------------------------------------

class vxi11_discover_t : public ::testing::Test {
 protected:
  // Every test here needs the loopback broadcast address, which is added once per process.
  void SetUp() override { loopback_broadcast(); }
  // Sets only the listening window. Targets stay unset, so discovery finds its own interfaces.
  static visa_vxi11_options_t options(unsigned window_ms = 1000) {
    visa_vxi11_options_t o;
    o.window_ms = window_ms;
    return o;
  }
};

TEST_F(vxi11_discover_t, loopback_with_a_broadcast_address_is_a_target) {
  bool lo = false;
  for (const auto& t : visa_broadcast_targets())
    if (t.ifname == "lo" && t.broadcast == "127.255.255.255") lo = true;
  EXPECT_TRUE(lo);
}

TEST_F(vxi11_discover_t, finds_three_simulated_instruments_within_the_window) {
  kvr_sim_harness_t sim({{"N605X", "127.0.0.2", "", 0, {}}, {"J310X", "127.0.0.3", "", 0, {}},
                         {"R720X", "127.0.0.4", "", 0, {}}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  std::vector<std::string> streamed;
  visa_vxi11_options_t o = options();
  o.on_found = [&](const std::string& r) { streamed.push_back(r); };
  const auto t0 = clock_t_::now();
  const visa_vxi11_result_t res = visa_discover_vxi11(o);
  const long took = since_ms(t0);
  const std::set<std::string> want = {sim.vxi11_resource(0), sim.vxi11_resource(1), sim.vxi11_resource(2)};
  EXPECT_EQ(as_set(res.resources), want);
  EXPECT_EQ(res.resources.size(), 3u) << "each responder once, though asked twice";
  // on_found streams each resource as it is found, in the same order as the final list.
  EXPECT_EQ(streamed, res.resources);
  // Discovery waits out the whole 1000 ms window rather than returning after the third reply. The
  // bounds allow 50 ms early and 800 ms late.
  EXPECT_GE(took, 950);
  EXPECT_LT(took, 1800);
  ASSERT_FALSE(res.targets.empty());
  unsigned replies = 0;
  for (const auto& t : res.targets) {
    EXPECT_TRUE(t.error.empty()) << t.target.ifname << ": " << t.error;
    replies += t.replies;
  }
  // Replies are counted per target and add up to one per simulator.
  EXPECT_EQ(replies, 3u);
}

TEST_F(vxi11_discover_t, nobody_there_reports_the_silent_target) {
  // Silence is not an error: there is no top-level error, and lo is reported with 0 replies and no
  // error of its own.
  const visa_vxi11_result_t res = visa_discover_vxi11(options(300));
  EXPECT_TRUE(res.resources.empty());
  EXPECT_TRUE(res.error.empty());
  ASSERT_FALSE(res.targets.empty());
  bool lo = false;
  for (const auto& t : res.targets) {
    if (t.target.ifname == "lo") {
      lo = true;
      EXPECT_EQ(t.replies, 0u);
      EXPECT_TRUE(t.error.empty());
    }
  }
  EXPECT_TRUE(lo);
}

TEST_F(vxi11_discover_t, garbage_and_plain_portmappers_are_not_instruments) {
  kvr_sim_harness_t sim({{"N605X", "127.0.0.3", "", 0, {}}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Three non-instruments sit beside one simulator: raw bytes, a valid getport reply whose xid is
  // replaced by 5, and a portmapper answering port 0.
  bcast_responder_t garbage("127.0.0.8", "\x01\x02garbage", false);
  bcast_responder_t wrong_xid("127.0.0.9", be32s(5) + getport_reply(9009).substr(4), false);
  bcast_responder_t plain("127.0.0.10", getport_reply(0), true);
  ASSERT_TRUE(garbage.ok() && wrong_xid.ok() && plain.ok());
  visa_vxi11_options_t o = options(600);
  o.targets = lo_target();
  const visa_vxi11_result_t res = visa_discover_vxi11(o);
  EXPECT_EQ(res.resources, std::vector<std::string>{sim.vxi11_resource(0)});
  // Malformed and wrong-xid replies are listed by sender as garbage. A valid port-0 answer is
  // listed as a portmapper without VXI-11.
  EXPECT_EQ(as_set(res.garbage_from), (std::set<std::string>{"127.0.0.8", "127.0.0.9"}));
  EXPECT_EQ(res.no_vxi11, std::vector<std::string>{"127.0.0.10"});
  // The garbage responder did hear the request, so its absence from resources comes from the reply
  // check.
  EXPECT_GE(garbage.heard(), 1);
}

TEST_F(vxi11_discover_t, unusable_targets_say_why_and_do_not_stop_the_others) {
  kvr_sim_harness_t sim({{"N605X", "127.0.0.3", "", 0, {}}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  visa_vxi11_options_t o = options(400);
  o.targets = lo_target();
  o.targets->push_back({"eth9", "192.0.2.1", "192.0.2.255"});  // an address this host does not have
  // An extra broadcast that is not an address becomes a third target.
  o.extra_broadcasts = {"not-an-address"};
  const visa_vxi11_result_t res = visa_discover_vxi11(o);
  EXPECT_EQ(res.resources, std::vector<std::string>{sim.vxi11_resource(0)});
  // lo, eth9 and the extra entry each get a result. Only the two unusable ones carry an error, and
  // lo still finds the simulator.
  ASSERT_EQ(res.targets.size(), 3u);
  std::set<std::string> failed;
  for (const auto& t : res.targets)
    if (!t.error.empty()) failed.insert(t.target.broadcast);
  EXPECT_EQ(failed, (std::set<std::string>{"192.0.2.255", "not-an-address"}));
}

TEST_F(vxi11_discover_t, cancel_ends_the_window_early) {
  std::atomic<bool> cancel{false};
  visa_vxi11_options_t o = options(5000);
  // Setting the flag after 150 ms must end a 5000 ms window in under 1500 ms.
  o.cancel = &cancel;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cancel = true;
  });
  const auto t0 = clock_t_::now();
  visa_discover_vxi11(o);
  t.join();
  EXPECT_LT(since_ms(t0), 1500);
}

TEST_F(vxi11_discover_t, no_interfaces_at_all) {
  visa_vxi11_options_t o = options(100);
  // An explicit empty list, unlike leaving targets unset, leaves nothing to send on. The result is
  // a top-level error and no per-target results.
  o.targets = std::vector<visa_bcast_target_t>{};
  const visa_vxi11_result_t res = visa_discover_vxi11(o);
  EXPECT_FALSE(res.error.empty());
  EXPECT_TRUE(res.targets.empty());
}

// ---- mDNS: the browse and resolve callbacks, as the Avahi glue reports them -----------

TEST(mdns_discover, service_types_map_to_resource_names) {
  // _lxi._tcp and _vxi-11._tcp both map to the inst0 INSTR name whatever the port. _scpi-raw._tcp
  // maps to a SOCKET name on the announced port. Port 0, other service types, IPv6 addresses and
  // malformed addresses give an empty name.
  struct case_t {
    const char* type;
    const char* address;
    std::uint16_t port;
    const char* name;
  } cases[] = {
      {"_lxi._tcp", "192.168.1.20", 80, "TCPIP0::192.168.1.20::inst0::INSTR"},
      {"_vxi-11._tcp", "192.168.1.21", 111, "TCPIP0::192.168.1.21::inst0::INSTR"},
      {"_scpi-raw._tcp", "192.168.1.22", 5025, "TCPIP0::192.168.1.22::5025::SOCKET"},
      {"_scpi-raw._tcp", "192.168.1.22", 5555, "TCPIP0::192.168.1.22::5555::SOCKET"},
      {"_scpi-raw._tcp", "192.168.1.22", 0, ""},
      {"_http._tcp", "192.168.1.23", 80, ""},
      {"_lxi._tcp", "fe80::1", 80, ""},
      {"_lxi._tcp", "192.168.1.20::x", 80, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(visa_mdns_resource_name(c.type, c.address, c.port), c.name) << c.type;
}

TEST(mdns_discover, collector_merges_types_and_settles_when_every_browser_is_done) {
  std::vector<std::string> streamed;
  visa_mdns_collector_t c([&](const std::string& r) { streamed.push_back(r); });
  // Every browser in visa_mdns_types must report done before the collector can settle.
  for (const char* t : visa_mdns_types) c.browse_started(t);
  EXPECT_FALSE(c.settled());
  // One LXI instrument announcing itself three ways, and a printer-like stranger.
  c.service_new();
  c.service_new();
  c.service_new();
  c.service_new();
  c.resolved("_lxi._tcp", "10.0.0.5", 80);
  c.resolved("_vxi-11._tcp", "10.0.0.5", 111);
  c.resolved("_scpi-raw._tcp", "10.0.0.5", 5025);
  c.all_for_now("_lxi._tcp");
  c.all_for_now("_vxi-11._tcp");
  c.all_for_now("_scpi-raw._tcp");
  // All browsers are done, but four services were announced and only three have resolved.
  EXPECT_FALSE(c.settled()) << "a resolve is still outstanding";
  c.resolve_failed();
  // The failed resolve answers the fourth service, so nothing is outstanding.
  EXPECT_TRUE(c.settled());
  // The _lxi._tcp and _vxi-11._tcp answers give the same INSTR name and are merged, and
  // _scpi-raw._tcp adds a SOCKET name. Each name is streamed once.
  const std::vector<std::string> want = {"TCPIP0::10.0.0.5::inst0::INSTR", "TCPIP0::10.0.0.5::5025::SOCKET"};
  EXPECT_EQ(c.resources(), want);
  EXPECT_EQ(streamed, want);
  // services() counts announcements, the failed one included.
  EXPECT_EQ(c.services(), 4u);
}

TEST(mdns_discover, browse_failure_is_kept_and_counts_as_done) {
  visa_mdns_collector_t c;
  c.browse_started("_lxi._tcp");
  // The failure is kept as "type: message", and the failed browser counts as finished.
  c.browse_failed("_lxi._tcp", "Bad state");
  EXPECT_TRUE(c.settled());
  ASSERT_EQ(c.errors().size(), 1u);
  EXPECT_EQ(c.errors()[0], "_lxi._tcp: Bad state");
}

// Without a daemon (the usual case on a build machine and in this namespace)
// the method says so at once; with one, it ends within its window.
TEST(mdns_discover, against_the_system_daemon_ends_within_the_window) {
  const auto t0 = clock_t_::now();
  // Uses a 500 ms window; the call must return within 1500 ms either way.
  const visa_mdns_result_t r = visa_discover_mdns(500);
  EXPECT_LT(since_ms(t0), 1500);
  if (!r.daemon) {
    EXPECT_FALSE(r.error.empty());
    std::printf("mDNS here: %s\n", r.error.c_str());
  }
}

// ---- USB hot-plug: a fake event source over the fake USB bus ---------------------------

namespace {

// list() returns a copy of the current device set under the lock, because the watch reads it while
// the test changes it. open() always reports not found, since only listing matters here.
class fake_bus_t : public visa_detail::usb_bus_t {
 public:
  std::vector<visa_detail::usb_tmc_found_t> list() override {
    std::lock_guard<std::mutex> g(m);
    return found;
  }
  ViStatus open(std::uint16_t, std::uint16_t, const std::string&, int,
                std::unique_ptr<visa_detail::usb_transport_t>&) override {
    return VI_ERROR_RSRC_NFOUND;
  }
  void set(std::vector<visa_detail::usb_tmc_found_t> f) {
    std::lock_guard<std::mutex> g(m);
    found = std::move(f);
  }
  std::mutex m;
  std::vector<visa_detail::usb_tmc_found_t> found;
};

// start() succeeds, or fails with a fixed reason. fire() marks an event pending, and wait()
// returns true once one is pending within ms, clearing the flag, so several fires before one wait
// count as a single event.
class fake_source_t : public visa_usb_hotplug_source_t {
 public:
  explicit fake_source_t(bool works) : m_works(works) {}
  bool start(std::string& why) override {
    if (!m_works) why = "no hot-plug here";
    return m_works;
  }
  bool wait(int ms) override {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return pending; });
    const bool p = pending;
    pending = false;
    return p;
  }
  void fire() {
    std::lock_guard<std::mutex> g(m);
    pending = true;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  bool pending = false;
  bool m_works;
};

}  // namespace

TEST(usb_hotplug, plug_and_unplug_update_the_list_within_a_second) {
  // The fake bus is installed globally for the watch and removed at the end.
  auto bus = std::make_shared<fake_bus_t>();
  visa_detail::set_usb_bus(bus);
  auto src = std::make_unique<fake_source_t>(true);
  // The watch takes ownership of src, so a raw pointer is kept to fire events.
  fake_source_t* fire = src.get();
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> changes;
  {
    // The callback gets the whole current list on each change. Changes are recorded under m and
    // signalled to the waiting test.
    visa_usb_watch_t watch(
        [&](const std::vector<std::string>& now) {
          std::lock_guard<std::mutex> g(m);
          changes.push_back(now);
          cv.notify_all();
        },
        std::move(src));
    ASSERT_TRUE(watch.running());
    // Waits up to 1 s for at least n recorded changes.
    auto wait_changes = [&](std::size_t n) {
      std::unique_lock<std::mutex> g(m);
      return cv.wait_for(g, std::chrono::seconds(1), [&] { return changes.size() >= n; });
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the watch lists the starting set first
    // Plugging in a device: the bus lists it, then an event makes the watch list the bus again.
    bus->set({{0x1209, 0x7001, "KVR5X0001", 0}});
    auto t0 = clock_t_::now();
    fire->fire();
    ASSERT_TRUE(wait_changes(1));
    EXPECT_LT(since_ms(t0), 1000);
    // Unplugging: an empty list is a change and is reported too.
    bus->set({});
    fire->fire();
    ASSERT_TRUE(wait_changes(2));
    fire->fire();  // an event that changes nothing (another device) reports nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The watch was destroyed at the closing brace, before the fake bus is removed.
  visa_detail::set_usb_bus(nullptr);
  // There are only two changes: the empty starting set was not reported, and neither was the
  // repeat event after unplugging.
  ASSERT_EQ(changes.size(), 2u);
  // Names take the form USB0::vendor::product::serial::INSTR, with vendor and product as
  // four-digit hex.
  EXPECT_EQ(changes[0], std::vector<std::string>{"USB0::0x1209::0x7001::KVR5X0001::INSTR"});
  EXPECT_TRUE(changes[1].empty());
}

TEST(usb_hotplug, without_hot_plug_support_the_watch_says_why) {
  // A source that cannot start leaves the watch not running, holding the source's reason.
  visa_usb_watch_t watch([](const std::vector<std::string>&) {}, std::make_unique<fake_source_t>(false));
  EXPECT_FALSE(watch.running());
  EXPECT_EQ(watch.reason(), "no hot-plug here");
}

// The real libusb source either runs or gives its reason; it never blocks.
TEST(usb_hotplug, libusb_source_starts_or_explains) {
  // No source is given, so the watch uses its default one. It either runs or holds a non-empty
  // reason, which is printed for the log.
  visa_usb_watch_t watch([](const std::vector<std::string>&) {});
  if (!watch.running()) {
    EXPECT_FALSE(watch.reason().empty());
    std::printf("USB hot-plug here: %s\n", watch.reason().c_str());
  }
}
