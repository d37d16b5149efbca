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
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/harness/kvr_sim_harness.h"
#include "visa/visa.h"
#include "visa/visa_discover.h"
#include "visa/visa_usbtmc.h"

namespace {

using clock_t_ = std::chrono::steady_clock;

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

// Hears the broadcast on port 111 and answers with a fixed datagram from
// its own unicast address (xid copied in when `keep_xid`).
class fake_responder_t {
 public:
  fake_responder_t(const std::string& addr, std::string reply, bool keep_xid)
      : m_reply(std::move(reply)), m_keep_xid(keep_xid) {
    m_bcast = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_bcast, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(111);
    inet_pton(AF_INET, "127.255.255.255", &sa.sin_addr);
    m_ok = bind(m_bcast, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    m_uni = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sa.sin_port = 0;
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    m_ok = m_ok && bind(m_uni, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    m_thread = std::thread([this] { run(); });
  }
  ~fake_responder_t() {
    m_stop = true;
    m_thread.join();
    close(m_bcast);
    close(m_uni);
  }
  bool ok() const { return m_ok; }
  int heard() const { return m_heard.load(); }

 private:
  void run() {
    while (!m_stop) {
      pollfd p{m_bcast, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[1500];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(m_bcast, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 4) continue;
      ++m_heard;
      std::string r = m_reply;
      if (m_keep_xid && r.size() >= 4) r.replace(0, 4, buf, 4);
      sendto(m_uni, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }
  std::string m_reply;
  bool m_keep_xid;
  bool m_ok = false;
  int m_bcast = -1;
  int m_uni = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_heard{0};
  std::thread m_thread;
};

std::string be32s(std::uint32_t v) {
  std::string s;
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(v >> sh));
  return s;
}

// An accepted GETPORT reply carrying `port` (xid 0: the responder fills it in).
std::string getport_reply(std::uint32_t port) {
  return be32s(0) + be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(0) + be32s(port);
}

}  // namespace

// ---- the datagrams ----------------------------------------------------------------

TEST(visa_discover_wire, getport_request_is_a_pmap_v2_call_for_the_vxi11_core_over_tcp) {
  const std::string r = visa_getport_request(0x01020304);
  const std::string want = be32s(0x01020304) + be32s(0) + be32s(2) + be32s(100000) + be32s(2) + be32s(3) +
                           be32s(0) + be32s(0) + be32s(0) + be32s(0) + be32s(0x0607AF) + be32s(1) + be32s(6) +
                           be32s(0);
  EXPECT_EQ(r, want);
}

TEST(visa_discover_wire, getport_reply_check) {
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
  for (const auto& c : cases) EXPECT_EQ(visa_getport_reply_port(c.datagram, xid), c.port) << c.what;
}

// ---- VXI-11 broadcast on loopback ---------------------------------------------------

class vxi11_discover_t : public ::testing::Test {
 protected:
  void SetUp() override { loopback_broadcast(); }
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
  EXPECT_EQ(streamed, res.resources);
  EXPECT_GE(took, 950);
  EXPECT_LT(took, 1800);
  ASSERT_FALSE(res.targets.empty());
  unsigned replies = 0;
  for (const auto& t : res.targets) {
    EXPECT_TRUE(t.error.empty()) << t.target.ifname << ": " << t.error;
    replies += t.replies;
  }
  EXPECT_EQ(replies, 3u);
}

TEST_F(vxi11_discover_t, nobody_there_reports_the_silent_target) {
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
  fake_responder_t garbage("127.0.0.8", "\x01\x02garbage", false);
  fake_responder_t wrong_xid("127.0.0.9", be32s(5) + getport_reply(9009).substr(4), false);
  fake_responder_t plain("127.0.0.10", getport_reply(0), true);
  ASSERT_TRUE(garbage.ok() && wrong_xid.ok() && plain.ok());
  visa_vxi11_options_t o = options(600);
  o.targets = lo_target();
  const visa_vxi11_result_t res = visa_discover_vxi11(o);
  EXPECT_EQ(res.resources, std::vector<std::string>{sim.vxi11_resource(0)});
  EXPECT_EQ(as_set(res.garbage_from), (std::set<std::string>{"127.0.0.8", "127.0.0.9"}));
  EXPECT_EQ(res.no_vxi11, std::vector<std::string>{"127.0.0.10"});
  EXPECT_GE(garbage.heard(), 1);
}

TEST_F(vxi11_discover_t, unusable_targets_say_why_and_do_not_stop_the_others) {
  kvr_sim_harness_t sim({{"N605X", "127.0.0.3", "", 0, {}}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  visa_vxi11_options_t o = options(400);
  o.targets = lo_target();
  o.targets->push_back({"eth9", "192.0.2.1", "192.0.2.255"});  // an address this host does not have
  o.extra_broadcasts = {"not-an-address"};
  const visa_vxi11_result_t res = visa_discover_vxi11(o);
  EXPECT_EQ(res.resources, std::vector<std::string>{sim.vxi11_resource(0)});
  ASSERT_EQ(res.targets.size(), 3u);
  std::set<std::string> failed;
  for (const auto& t : res.targets)
    if (!t.error.empty()) failed.insert(t.target.broadcast);
  EXPECT_EQ(failed, (std::set<std::string>{"192.0.2.255", "not-an-address"}));
}

TEST_F(vxi11_discover_t, cancel_ends_the_window_early) {
  std::atomic<bool> cancel{false};
  visa_vxi11_options_t o = options(5000);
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
  o.targets = std::vector<visa_bcast_target_t>{};
  const visa_vxi11_result_t res = visa_discover_vxi11(o);
  EXPECT_FALSE(res.error.empty());
  EXPECT_TRUE(res.targets.empty());
}
