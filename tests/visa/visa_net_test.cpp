// SOCKET and VXI-11 sessions against the loopback test servers, inside the
// test's private network namespace.  Every fault ends in an error status
// within the I/O time-out: no hang, no crash, no SIGPIPE.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/scpi_server.h"
#include "support/vxi11_responder.h"
#include "visa/visa.h"

namespace {

using ms_t = std::chrono::milliseconds;
using arbel_test::scpi_server_t;
using arbel_test::vxi11_responder_t;

// The RPC wait exceeds the session time-out by at most this much.
constexpr long rpc_margin_ms = 500;
// Scheduling slack of a shared, sanitised build machine.
constexpr long slack_ms = 700;

// Whole milliseconds since t0 on the monotonic clock, truncated by duration_cast, so 699.9 ms
// counts as 699; every time bound below is checked against this value.
long elapsed_ms(std::chrono::steady_clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<ms_t>(std::chrono::steady_clock::now() - t0).count());
}

// Each test gets its own default resource manager from SetUp and has it closed by TearDown; the
// tests open and close their sessions themselves through open(), write() and read().
class net_fixture_t : public ::testing::Test {
 protected:
  // Runs once before the first test, so the setting covers every test and every thread they start;
  // an inherited SIG_IGN would hide exactly the failures the dead-peer tests look for.
  static void SetUpTestSuite() {
    // Default disposition: a SIGPIPE anywhere would end the test program.
    signal(SIGPIPE, SIG_DFL);
  }
  // The ASSERT ends the test here when the manager cannot be opened, so no test body runs with
  // m_rm still 0.
  void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS); }
  // TearDown runs even after a failed ASSERT, so the manager is closed on every path.
  void TearDown() override { viClose(m_rm); }

  // Opens with VI_NULL access mode and a zero open time-out argument; the open-fault test expects
  // a failed open to leave 0 in s.
  ViStatus open(const std::string& r, ViSession& s) { return viOpen(m_rm, r.c_str(), VI_NULL, 0, &s); }
  // The whole string goes in one viWrite call; the transferred count is dropped, so only the
  // status tells how the write ended.
  static ViStatus write(ViSession s, const std::string& d) {
    ViUInt32 n = 0;
    return viWrite(s, reinterpret_cast<const unsigned char*>(d.data()), static_cast<ViUInt32>(d.size()), &n);
  }
  // One viRead into a buffer of size bytes, 300 by default; the tests expect VI_SUCCESS_MAX_CNT
  // when a reply fills the buffer and VI_SUCCESS when it ends earlier.
  static ViStatus read(ViSession s, std::string& out, ViUInt32 size = 300) {
    std::vector<unsigned char> buf(size);
    ViUInt32 n = 0;
    ViStatus st = viRead(s, buf.data(), size, &n);
    // out is assigned even on an error status, so a test can check that a failed read handed back
    // no partial bytes.
    out.assign(reinterpret_cast<const char*>(buf.data()), n);
    return st;
  }
  // Reads until a status other than VI_SUCCESS_MAX_CNT, collecting the parts.
  static std::vector<std::pair<ViStatus, std::size_t>> read_all(ViSession s, std::string& all) {
    // Each entry pairs a status with the byte count of that call, e.g. a 701-byte reply gives
    // {MAX_CNT,300},{MAX_CNT,300},{SUCCESS,101}.
    std::vector<std::pair<ViStatus, std::size_t>> parts;
    all.clear();
    // The cap of 100 calls, 30000 bytes at the default size, stops a reply that never ends from
    // looping forever.
    for (int i = 0; i < 100; ++i) {
      std::string part;
      ViStatus st = read(s, part);
      all += part;
      parts.emplace_back(st, part.size());
      // The first status other than VI_SUCCESS_MAX_CNT, success or error, ends the loop and stays
      // the last entry.
      if (st != VI_SUCCESS_MAX_CNT) break;
    }
    return parts;
  }

  ViSession m_rm = 0;
};

using parts_t = std::vector<std::pair<ViStatus, std::size_t>>;

// ---- SOCKET ---------------------------------------------------------------

TEST_F(net_fixture_t, socket_query_round_trip) {
  // Each test builds its own server, so replies set with on() and the commands it records never
  // carry over between tests.
  scpi_server_t srv("127.0.0.1");
  srv.on("*IDN?", "KVR,N6052,SN1,1.0\n");
  ViSession s = 0;
  ASSERT_EQ(open(srv.resource(), s), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, 7000), VI_SUCCESS);
  EXPECT_EQ(write(s, "*IDN?\n"), VI_SUCCESS);
  std::string reply;
  EXPECT_EQ(read(s, reply), VI_SUCCESS);
  EXPECT_EQ(reply, "KVR,N6052,SN1,1.0\n");
  // No reply is set up for OUTP ON, so the read after it has nothing to take and must time out.
  EXPECT_EQ(write(s, "OUTP ON\n"), VI_SUCCESS);
  // VI_TMO_IMMEDIATE still takes what has arrived.
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
  EXPECT_EQ(read(s, reply), VI_ERROR_TMO);
  EXPECT_EQ(write(s, "*IDN?\n"), VI_SUCCESS);
  // The 100 ms pause lets the reply arrive first, so the immediate-time-out read must return it
  // whole.
  std::this_thread::sleep_for(ms_t(100));
  EXPECT_EQ(read(s, reply), VI_SUCCESS);
  EXPECT_EQ(reply, "KVR,N6052,SN1,1.0\n");
  EXPECT_EQ(viClose(s), VI_SUCCESS);
  // The server may record commands after the client calls have returned; poll up to 200 x 5 ms = 1
  // s for all three before comparing.
  for (int i = 0; i < 200 && srv.received().size() < 3; ++i) std::this_thread::sleep_for(ms_t(5));
  // Commands are recorded in order without their line feed, the one that got no reply included.
  EXPECT_EQ(srv.received(), (std::vector<std::string>{"*IDN?", "OUTP ON", "*IDN?"}));
}

TEST_F(net_fixture_t, socket_reads_end_at_line_feed_or_buffer_size) {
  scpi_server_t srv("127.0.0.1");
  srv.on("BIG?", std::string(700, 'x') + "\n");
  srv.on("TWO?", "first\nsecond\n");
  srv.on("SPLIT?", "abc,def,ghi\n");
  ViSession s = 0;
  ASSERT_EQ(open(srv.resource(), s), VI_SUCCESS);
  std::string all;

  ASSERT_EQ(write(s, "BIG?\n"), VI_SUCCESS);
  // 701 bytes in 300-byte reads: two full buffers end with VI_SUCCESS_MAX_CNT and the last 101
  // bytes end at the line feed with VI_SUCCESS.
  EXPECT_EQ(read_all(s, all), (parts_t{{VI_SUCCESS_MAX_CNT, 300}, {VI_SUCCESS_MAX_CNT, 300}, {VI_SUCCESS, 101}}));
  EXPECT_EQ(all, std::string(700, 'x') + "\n");

  ASSERT_EQ(write(s, "TWO?\n"), VI_SUCCESS);
  // The reply holds two lines; the read has to stop at the first line feed.
  EXPECT_EQ(read(s, all), VI_SUCCESS);
  EXPECT_EQ(all, "first\n");
  EXPECT_EQ(read(s, all), VI_SUCCESS) << "bytes beyond the line feed are kept";
  EXPECT_EQ(all, "second\n");

  // The server now sends each reply in 3-byte pieces; the read must keep collecting until the line
  // feed instead of returning the first piece.
  srv.set_split(3);
  ASSERT_EQ(write(s, "SPLIT?\n"), VI_SUCCESS);
  EXPECT_EQ(read(s, all), VI_SUCCESS);
  EXPECT_EQ(all, "abc,def,ghi\n");
  viClose(s);
}

TEST_F(net_fixture_t, socket_huge_reply_is_read_in_bounded_pieces) {
  scpi_server_t srv("127.0.0.1");
  // 8u << 20 is 8 MiB of reply, far more than any single read takes.
  srv.set_fault(scpi_server_t::fault_t::huge_reply, 8u << 20);
  ViSession s = 0;
  ASSERT_EQ(open(srv.resource(), s), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, 7000), VI_SUCCESS);
  ASSERT_EQ(write(s, "MEAS?\n"), VI_SUCCESS);
  std::string part;
  // Only the first 300 bytes are read; the rest stays unread when the session is closed.
  EXPECT_EQ(read(s, part), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(part, std::string(300, 'H'));
  EXPECT_EQ(viClose(s), VI_SUCCESS) << "closing with 8 MB unread";
}

// One fault scenario: the statuses expected from the write and from the read after it, and the
// upper bound for that read.
struct socket_fault_t {
  const char* name;
  scpi_server_t::fault_t fault;
  ViStatus write_status;
  ViStatus read_status;
  long max_ms;  // for the read
};

TEST_F(net_fixture_t, socket_faults_end_in_an_error_within_the_time_out) {
  constexpr ViUInt32 tmo = 400;
  // stall must wait the full 400 ms time-out; drop must report the lost connection within slack
  // alone, with no time-out wait.
  const socket_fault_t cases[] = {
      {"stall", scpi_server_t::fault_t::stall, VI_SUCCESS, VI_ERROR_TMO, tmo + slack_ms},
      {"drop", scpi_server_t::fault_t::drop, VI_SUCCESS, VI_ERROR_CONN_LOST, slack_ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scpi_server_t srv("127.0.0.1");
    srv.set_fault(c.fault);
    ViSession s = 0;
    ASSERT_EQ(open(srv.resource(), s), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, tmo), VI_SUCCESS);
    EXPECT_EQ(write(s, "MEAS:VOLT?\n"), c.write_status);
    auto t0 = std::chrono::steady_clock::now();
    std::string reply;
    EXPECT_EQ(read(s, reply), c.read_status);
    long took = elapsed_ms(t0);
    EXPECT_LE(took, c.max_ms);
    if (c.read_status == VI_ERROR_TMO) {
      // A time-out must not come early either: 5 ms below tmo is allowed for rounding, so 395 ms
      // passes and 394 ms fails.
      EXPECT_GE(took, static_cast<long>(tmo) - 5);
    }
    EXPECT_EQ(reply, "");
    if (c.fault == scpi_server_t::fault_t::drop) {
      // Writing to the dead connection: an error, not SIGPIPE, and it stays dead.
      EXPECT_EQ(write(s, "OUTP ON\n"), VI_ERROR_CONN_LOST);
      EXPECT_EQ(read(s, reply), VI_ERROR_CONN_LOST);
    }
    // Closing a session whose connection has already failed must still succeed.
    EXPECT_EQ(viClose(s), VI_SUCCESS);
  }
}

TEST_F(net_fixture_t, socket_write_to_a_peer_gone_away_reports_lost_connection) {
  auto srv = std::make_unique<scpi_server_t>("127.0.0.1");
  ViSession s = 0;
  ASSERT_EQ(open(srv->resource(), s), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
  // Destroying the server takes the peer away; the first writes may still be taken by the local
  // kernel before the failure shows.
  srv.reset();
  ViStatus st = VI_SUCCESS;
  auto t0 = std::chrono::steady_clock::now();
  // Up to 50 writes of 4097 bytes, stopping at the first status other than VI_SUCCESS.
  for (int i = 0; i < 50 && st == VI_SUCCESS; ++i) st = write(s, std::string(4096, 'w') + "\n");
  EXPECT_EQ(st, VI_ERROR_CONN_LOST);
  // All the attempts together must finish within slack, so none of them may block on the dead
  // peer.
  EXPECT_LE(elapsed_ms(t0), slack_ms);
  viClose(s);
}

TEST_F(net_fixture_t, socket_write_to_a_peer_that_never_reads_times_out) {
  // A listener that accepts nothing: the kernel takes the connection, then
  // its buffers fill and the write must give up at the time-out.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads back
  // below.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(0x7F000001);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The listener never calls accept, so the connection completes but nothing reads what is sent.
  ASSERT_EQ(listen(l, 4), 0);
  socklen_t len = sizeof sa;
  getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  ViSession s = 0;
  ASSERT_EQ(open("TCPIP0::127.0.0.1::" + std::to_string(ntohs(sa.sin_port)) + "::SOCKET", s), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
  // 32 MiB is more than the socket buffers of both ends hold, so the write has to block until the
  // 300 ms time-out.
  std::string big(32u << 20, 'b');
  ViUInt32 n = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(viWrite(s, reinterpret_cast<const unsigned char*>(big.data()), static_cast<ViUInt32>(big.size()), &n),
            VI_ERROR_TMO);
  EXPECT_LE(elapsed_ms(t0), 300 + slack_ms);
  // n counts what was taken before the time-out: more than nothing, less than everything.
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());
  viClose(s);
  close(l);
}

struct open_fault_t {
  const char* name;
  std::string resource;
  ViStatus status;
};

TEST_F(net_fixture_t, opening_what_is_not_there_fails_within_the_time_out) {
  // Nothing listens on 127.0.0.3 in this namespace.
  const open_fault_t cases[] = {
      {"socket refused", "TCPIP0::127.0.0.3::5025::SOCKET", VI_ERROR_RSRC_NFOUND},
      {"vxi11 no portmapper", "TCPIP0::127.0.0.3::INSTR", VI_ERROR_RSRC_NFOUND},
      {"unknown host", "TCPIP0::no-such-host.invalid::5025::SOCKET", VI_ERROR_RSRC_NFOUND},
      {"unknown host vxi11", "TCPIP0::no-such-host.invalid::inst0::INSTR", VI_ERROR_RSRC_NFOUND},
      {"malformed", "TCPIP0::127.0.0.3::99999::SOCKET", VI_ERROR_INV_RSRC_NAME},
      {"malformed host", "TCPIP0::127.0.0.3;reboot::INSTR", VI_ERROR_INV_RSRC_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // s starts at 77 so the check shows a failed open writes 0 into the handle rather than leaving
    // it untouched.
    ViSession s = 77;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(open(c.resource, s), c.status);
    EXPECT_EQ(s, 0u);
    // The 2000 ms part is the open limit that the full-listen-queue test below measures; name
    // errors are expected well inside it.
    EXPECT_LE(elapsed_ms(t0), 2000 + rpc_margin_ms + slack_ms);
  }
}

TEST_F(net_fixture_t, connect_to_a_full_listen_queue_times_out) {
  // A listener whose accept queue is full drops new handshakes, like a host
  // that does not answer.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(0x7F000001);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // A backlog of 0 lets the four connections below fill the queue, so the session's handshake gets
  // no answer.
  ASSERT_EQ(listen(l, 0), 0);
  socklen_t len = sizeof sa;
  getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // The non-blocking connect returns at once; its status is not checked, only the queue it fills
    // matters.
    connect(f, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(f);
  }
  // Gives the fillers' handshakes time to complete before the session tries its own.
  std::this_thread::sleep_for(ms_t(50));
  ViSession s = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(open("TCPIP0::127.0.0.1::" + std::to_string(ntohs(sa.sin_port)) + "::SOCKET", s), VI_ERROR_TMO);
  long took = elapsed_ms(t0);
  // The open must wait out its limit of about 2000 ms, with 100 ms allowed for rounding, rather
  // than fail early.
  EXPECT_GE(took, 1900);
  EXPECT_LE(took, 2000 + slack_ms);
  for (int f : fillers) close(f);
  close(l);
}

// ---- VXI-11 ---------------------------------------------------------------

TEST_F(net_fixture_t, vxi11_query_round_trip_and_link_life) {
  vxi11_responder_t dev("127.0.0.2");
  dev.on("*IDN?", "KVR,N6052,SN1,1.0\n");
  ViSession s = 0;
  ASSERT_EQ(open(dev.resource(), s), VI_SUCCESS);
  // Opening the session creates exactly one link on the responder.
  EXPECT_EQ(dev.links_open(), 1);
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, 7000), VI_SUCCESS);
  EXPECT_EQ(write(s, "*IDN?\n"), VI_SUCCESS);
  std::string reply;
  EXPECT_EQ(read(s, reply), VI_SUCCESS);
  EXPECT_EQ(reply, "KVR,N6052,SN1,1.0\n");
  // VI_TMO_IMMEDIATE still makes one call each.
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
  EXPECT_EQ(write(s, "*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(read(s, reply), VI_SUCCESS);
  EXPECT_EQ(reply, "KVR,N6052,SN1,1.0\n");
  EXPECT_EQ(viClose(s), VI_SUCCESS);
  // The link may be destroyed after viClose returns; poll up to 100 x 5 ms before checking.
  for (int i = 0; i < 100 && dev.links_open() != 0; ++i) std::this_thread::sleep_for(ms_t(5));
  EXPECT_EQ(dev.links_open(), 0) << "destroy_link on close";

  ASSERT_EQ(open("TCPIP0::127.0.0.2::inst3::INSTR", s), VI_SUCCESS);
  viClose(s);
  // The device name from the resource reaches the link: inst0 for dev.resource(), then inst3.
  EXPECT_EQ(dev.devices_linked(), (std::vector<std::string>{"inst0", "inst3"}));
}

TEST_F(net_fixture_t, vxi11_reads_end_at_end_or_buffer_size) {
  vxi11_responder_t dev("127.0.0.2");
  dev.on("BIG?", std::string(700, 'y') + "\n");
  dev.on("PIECES?", std::string(120, 'p') + "\n");
  ViSession s = 0;
  ASSERT_EQ(open(dev.resource(), s), VI_SUCCESS);
  std::string all;
  ASSERT_EQ(write(s, "BIG?\n"), VI_SUCCESS);
  EXPECT_EQ(read_all(s, all), (parts_t{{VI_SUCCESS_MAX_CNT, 300}, {VI_SUCCESS_MAX_CNT, 300}, {VI_SUCCESS, 101}}));
  EXPECT_EQ(all, std::string(700, 'y') + "\n");

  // An instrument handing out 50 bytes per call: one viRead collects them up to END.
  dev.set_read_chunk(50);
  ASSERT_EQ(write(s, "PIECES?\n"), VI_SUCCESS);
  // 121 bytes come from the device in calls of 50, 50 and 21 bytes, yet the caller sees one part
  // ending with VI_SUCCESS.
  EXPECT_EQ(read_all(s, all), (parts_t{{VI_SUCCESS, 121}}));
  viClose(s);
}

TEST_F(net_fixture_t, vxi11_writes_are_chunked_by_the_announced_size_with_end_on_the_last) {
  struct case_t {
    std::uint32_t max_recv;
    std::vector<std::uint32_t> sizes;
  };
  const std::string cmd = "LIST:VOLT 1,2,3,4,5,6,7,8,9\n";  // 28 bytes
  const case_t cases[] = {
      {16, {16, 12}},
      {28, {28}},
      {0, {28}},            // a broken announcement: the protocol minimum is used
      {0xFFFFFFFFu, {28}},  // absurd: bounded by what our decoder accepts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_recv);
    vxi11_responder_t dev("127.0.0.2");
    dev.set_max_recv_size(c.max_recv);
    ViSession s = 0;
    ASSERT_EQ(open(dev.resource(), s), VI_SUCCESS);
    ASSERT_EQ(write(s, cmd), VI_SUCCESS);
    viClose(s);
    // write_sizes holds the byte count of each device write call, e.g. 16 then 12 for a 16-byte
    // limit; the device still records one whole command.
    EXPECT_EQ(dev.write_sizes(), c.sizes);
    EXPECT_EQ(dev.received(), (std::vector<std::string>{"LIST:VOLT 1,2,3,4,5,6,7,8,9"}));
  }
}

struct vxi11_fault_t {
  const char* name;
  vxi11_responder_t::fault_t fault;
  ViStatus open_status;
  ViStatus write_status;
  ViStatus read_status;
  long max_ms;  // for the failing step
};

TEST_F(net_fixture_t, vxi11_faults_end_in_an_error_within_the_time_out) {
  constexpr ViUInt32 tmo = 400;
  using f = vxi11_responder_t::fault_t;
  // Cases that fail at open leave the write and read statuses 0, since those steps are skipped.
  const vxi11_fault_t cases[] = {
      {"nothing to read", f::none, VI_SUCCESS, VI_SUCCESS, VI_ERROR_TMO, tmo + rpc_margin_ms + slack_ms},
      {"stall", f::stall, VI_SUCCESS, VI_ERROR_TMO, VI_ERROR_TMO, tmo + rpc_margin_ms + slack_ms},
      {"drop", f::drop, VI_SUCCESS, VI_ERROR_CONN_LOST, VI_ERROR_CONN_LOST, slack_ms},
      {"absurd length", f::absurd_length, VI_SUCCESS, VI_SUCCESS, VI_ERROR_IO, slack_ms},
      {"link refused", f::refuse_link, VI_ERROR_RSRC_NFOUND, 0, 0, slack_ms},
      {"not registered", f::unregistered, VI_ERROR_RSRC_NFOUND, 0, 0, slack_ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vxi11_responder_t dev("127.0.0.2");
    dev.set_fault(c.fault);
    ViSession s = 0;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(open(dev.resource(), s), c.open_status);
    // The session never opened, so only the open time is checked and the next case starts.
    if (c.open_status != VI_SUCCESS) {
      EXPECT_LE(elapsed_ms(t0), c.max_ms);
      continue;
    }
    ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, tmo), VI_SUCCESS);
    t0 = std::chrono::steady_clock::now();
    // With no fault, OUTP ON gets no reply, so the read that follows has nothing to take and must
    // time out.
    EXPECT_EQ(write(s, c.fault == f::none ? "OUTP ON\n" : "MEAS?\n"), c.write_status);
    if (c.write_status != VI_SUCCESS) {
      EXPECT_LE(elapsed_ms(t0), c.max_ms);
    }
    t0 = std::chrono::steady_clock::now();
    std::string reply;
    EXPECT_EQ(read(s, reply), c.read_status);
    EXPECT_LE(elapsed_ms(t0), c.max_ms);
    EXPECT_EQ(reply, "");
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(viClose(s), VI_SUCCESS);
    // Closing may send a final RPC to a dead link; it must still finish within 1000 ms plus margin
    // and slack.
    EXPECT_LE(elapsed_ms(t0), 1000 + rpc_margin_ms + slack_ms) << "closing a dead link is bounded too";
  }
}

TEST_F(net_fixture_t, vxi11_connection_lost_after_server_stops) {
  auto dev = std::make_unique<vxi11_responder_t>("127.0.0.2");
  ViSession s = 0;
  ASSERT_EQ(open(dev->resource(), s), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
  dev.reset();
  auto t0 = std::chrono::steady_clock::now();
  ViStatus st = write(s, "OUTP ON\n");
  // The test accepts either status for the first call against the stopped server.
  EXPECT_TRUE(st == VI_ERROR_CONN_LOST || st == VI_ERROR_IO) << std::hex << st;
  std::string reply;
  EXPECT_NE(read(s, reply), VI_SUCCESS);
  EXPECT_LE(elapsed_ms(t0), 500 + rpc_margin_ms + slack_ms);
  viClose(s);
}

TEST_F(net_fixture_t, vxi11_peer_reset_during_a_long_write_is_an_error_not_sigpipe) {
  // The RPC library writes with write(2); the reset arrives while a 1 MiB
  // record is still being sent.  SIGPIPE has its default action here, so a
  // leak of it would end the test program.  The remote service threads keep
  // SIGPIPE blocked themselves: there the signal a failed write raises must
  // not stay pending for whoever unblocks it.
  for (const bool thread_blocks_sigpipe : {false, true}) {
    SCOPED_TRACE(thread_blocks_sigpipe ? "thread blocks SIGPIPE" : "SIGPIPE unblocked");
    vxi11_responder_t dev("127.0.0.2");
    // With a 1 MiB receive size each 1 MiB write goes as one call, which the reset then
    // interrupts.
    dev.set_max_recv_size(1u << 20);
    ViSession s = 0;
    ASSERT_EQ(open(dev.resource(), s), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, 1000), VI_SUCCESS);
    // The fault is set after open, so the link is created normally and only the writes meet the
    // reset.
    dev.set_fault(vxi11_responder_t::fault_t::reset);
    ViStatus first = VI_SUCCESS;
    ViStatus second = VI_SUCCESS;
    bool left_pending = true;
    auto t0 = std::chrono::steady_clock::now();
    // The writes run on their own thread so its signal mask can change without touching the test
    // thread's mask.
    std::thread io([&] {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      // With SIGPIPE blocked, a signal raised by a failed write would stay pending instead of
      // being delivered; left_pending records that.
      if (thread_blocks_sigpipe) pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
      std::string big(1u << 20, 'w');
      first = write(s, big);
      second = write(s, big);
      sigset_t pend;
      sigpending(&pend);
      left_pending = sigismember(&pend, SIGPIPE) == 1;
    });
    io.join();
    EXPECT_EQ(first, VI_ERROR_CONN_LOST);
    EXPECT_EQ(second, VI_ERROR_CONN_LOST);
    EXPECT_FALSE(left_pending);
    EXPECT_LE(elapsed_ms(t0), 1000 + rpc_margin_ms + slack_ms);
    EXPECT_EQ(viClose(s), VI_SUCCESS);
  }
}

// ---- many threads -----------------------------------------------------------

TEST_F(net_fixture_t, closing_a_session_while_another_thread_reads_it) {
  // The close waits for the read in progress (bounded by its time-out);
  // afterwards the handle is gone for everybody.
  scpi_server_t srv("127.0.0.1");
  // The server never answers, so the reader thread stays in viRead until its 600 ms time-out.
  srv.set_fault(scpi_server_t::fault_t::stall);
  ViSession s = 0;
  ASSERT_EQ(open(srv.resource(), s), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, 600), VI_SUCCESS);
  ASSERT_EQ(write(s, "MEAS?\n"), VI_SUCCESS);
  std::atomic<ViStatus> read_status{VI_SUCCESS};
  std::thread reader([&] {
    std::string reply;
    read_status = read(s, reply);
  });
  // 100 ms so the reader is already inside viRead when the close starts.
  std::this_thread::sleep_for(ms_t(100));
  auto t0 = std::chrono::steady_clock::now();
  // The close must wait for the read in progress and still succeed within its time-out plus slack.
  EXPECT_EQ(viClose(s), VI_SUCCESS);
  EXPECT_LE(elapsed_ms(t0), 600 + slack_ms);
  reader.join();
  // The read ends by its own time-out, not by an error caused by the close.
  EXPECT_EQ(read_status.load(), VI_ERROR_TMO);
  std::string reply;
  // After the close the old handle is refused with VI_ERROR_INV_OBJECT, by a read and by a second
  // close alike.
  EXPECT_EQ(read(s, reply), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(s), VI_ERROR_INV_OBJECT);
}

TEST_F(net_fixture_t, sessions_on_many_threads_do_not_disturb_each_other) {
  scpi_server_t srv("127.0.0.1");
  vxi11_responder_t dev("127.0.0.2");
  constexpr int per_kind = 3;
  constexpr int rounds = 40;
  std::atomic<int> bad{0};
  std::vector<std::thread> pool;
  // Three SOCKET and three VXI-11 sessions, one per thread: even i uses the SCPI server, odd i the
  // VXI-11 responder.
  for (int i = 0; i < 2 * per_kind; ++i) {
    std::string rsrc = i % 2 == 0 ? srv.resource() : dev.resource();
    // i and rsrc are captured by value because the loop variables change; bad and the fixture are
    // shared by reference.
    pool.emplace_back([&, i, rsrc] {
      ViSession s = 0;
      if (open(rsrc, s) != VI_SUCCESS) {
        ++bad;
        return;
      }
      viSetAttribute(s, VI_ATTR_TMO_VALUE, 5000);
      for (int k = 0; k < rounds; ++k) {
        // The query is unique per thread and round, e.g. Q3_7?; a reply that is not that query
        // plus a line feed would show one session getting another's reply.
        std::string q = "Q" + std::to_string(i) + "_" + std::to_string(k) + "?";
        std::string reply;
        // A failed write skips the read through short-circuit evaluation, so each failed round
        // adds one to bad.
        if (write(s, q + "\n") != VI_SUCCESS || read(s, reply) != VI_SUCCESS || reply != q + "\n") ++bad;
      }
      if (viClose(s) != VI_SUCCESS) ++bad;
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
