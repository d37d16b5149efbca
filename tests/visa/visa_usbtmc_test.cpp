// USB-TMC message protocol against a fake device behind the transport
// interface, and USB enumeration/opening through a fake bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "visa/visa.h"
#include "visa/visa_usbtmc.h"

using namespace visa_detail;

namespace {

using bytes_t = std::vector<unsigned char>;

// Assembles a 32-bit value from four bytes with the least significant first, so the bytes 2C 01 00
// 00 give 300; the tests use it to read the transfer size at offset 4 of a header.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A USB-TMC device as the protocol describes it, 64-byte packets.
struct fake_device_t {
  // Each fault changes one behaviour: stall_in makes bulk_in time out, stall_out makes bulk_out
  // time out, wrong_tag answers with req_tag + 1, vanish makes every device call return no_device,
  // overlong claims 100000 bytes in the response header, and packet_at_a_time hands out at most 64
  // bytes per bulk_in.
  enum class fault_t { none, stall_in, stall_out, wrong_tag, vanish, overlong, packet_at_a_time };

  using steady_t = std::chrono::steady_clock;

  // Taken by bulk_out, bulk_in, control_in and the transport's clear_halt; the tests read the
  // fields without it once the session calls have returned.
  std::mutex lock;
  fault_t fault = fault_t::none;
  // A reply is queued only when a whole message, up to its EOM, equals a key exactly; any other
  // message gets no reply.
  std::map<std::string, std::string> script;  // message -> reply
  int reply_delay_ms = 0;                     // time the device takes to prepare a reply
  // Ready times never decrease, because each new entry is at least as late as the last one, so
  // bulk_in only ever has to pop from the front.
  std::deque<std::pair<steady_t::time_point, std::string>> preparing;  // replies in order, by when ready
  // Replies move here from preparing once they are ready; each read request then takes at most
  // req_size bytes from the front.
  std::string output;                         // reply bytes not yet sent
  std::string message;                        // message being received
  // Completed messages, in the order their EOM transfers arrived.
  std::vector<std::string> messages;
  // Every accepted bulk-out transfer as sent, request headers included.
  std::vector<bytes_t> out_transfers;
  std::vector<std::uint8_t> tags;
  std::vector<std::pair<std::uint8_t, std::uint16_t>> control;  // request, value
  // Endpoints passed to clear_halt, in call order.
  std::vector<std::uint8_t> cleared;
  // Set by any malformed header or any bulk-in length that is not a multiple of 64, and never
  // reset, so one bad transfer fails the test's check.
  bool header_errors = false;
  // The whole current response (header, data and padding), handed out over one or more bulk_in
  // calls.
  std::string in_flight;  // response bytes of the current request
  // Armed by the latest MsgID 2 header and cleared once a response is built for it, or by control
  // requests 3 and 5.
  bool has_request = false;
  std::uint8_t req_tag = 0;
  std::uint32_t req_size = 0;

  // Records the transfer, then checks the 12-byte header: a nonzero bTag with its complement in
  // byte 2, zero reserved bytes and a length that is a multiple of 4. MsgID 1 appends its payload
  // to the message being received and ends it on the EOM bit of byte 8; MsgID 2 arms a read
  // request for up to the given size.
  usb_result_t bulk_out(const unsigned char* d, int len, int* done) {
    std::lock_guard<std::mutex> g(lock);
    *done = 0;
    // Faults are checked before anything is recorded, so a stalled or vanished transfer leaves
    // nothing in out_transfers or tags.
    if (fault == fault_t::vanish) return usb_result_t::no_device;
    if (fault == fault_t::stall_out) return usb_result_t::timeout;
    out_transfers.emplace_back(d, d + len);
    std::uint8_t tag = d[1];
    std::uint32_t size = le32(d + 4);
    if (len < 12 || len % 4 != 0 || d[2] != static_cast<std::uint8_t>(~tag) || d[3] != 0 || tag == 0 ||
        d[9] != 0 || d[10] != 0 || d[11] != 0) {
      header_errors = true;
    }
    tags.push_back(tag);
    if (d[0] == 1) {
      // The transfer must hold the 12 header bytes plus the announced payload.
      if (static_cast<std::uint32_t>(len) < 12 + size) header_errors = true;
      message.append(reinterpret_cast<const char*>(d + 12), size);
      if ((d[8] & 1) != 0) {
        messages.push_back(message);
        auto it = script.find(message);
        if (it != script.end()) {
          // The reply is ready reply_delay_ms after the message ends, but never before one queued
          // earlier, so replies keep query order: a first reply due at +100 ms holds back a second
          // one sent at +20 ms with no delay until +100 ms.
          auto ready = steady_t::now() + std::chrono::milliseconds(reply_delay_ms);
          if (!preparing.empty()) ready = std::max(ready, preparing.back().first);
          preparing.emplace_back(ready, it->second);
        }
        message.clear();
      }
    } else if (d[0] == 2) {
      has_request = true;
      req_tag = tag;
      req_size = size;
      in_flight.clear();
    } else {
      header_errors = true;
    }
    *done = len;
    return usb_result_t::ok;
  }

  // Moves every ready reply into output, builds a response for the pending request if none is in
  // flight, then returns up to len bytes of that response; the timeout argument is ignored, so a
  // missing reply times out at once.
  usb_result_t bulk_in(unsigned char* d, int len, int* got) {
    std::lock_guard<std::mutex> g(lock);
    *got = 0;
    if (fault == fault_t::vanish) return usb_result_t::no_device;
    // The host must ask for whole 64-byte packets.
    if (len % 64 != 0) header_errors = true;
    while (!preparing.empty() && preparing.front().first <= steady_t::now()) {
      output += preparing.front().second;
      preparing.pop_front();
    }
    if (in_flight.empty()) {
      // The request stays armed when no reply is ready yet, so a later bulk_in can still answer
      // it.
      if (!has_request || fault == fault_t::stall_in || output.empty()) return usb_result_t::timeout;
      has_request = false;
      // A 300-byte request with 701 bytes waiting takes 300 and leaves 401; only the request that
      // empties output gets EOM, so a 701-byte reply arrives as 300, 300 and 101 bytes.
      std::uint32_t n = std::min<std::uint32_t>(req_size, static_cast<std::uint32_t>(output.size()));
      std::string data = output.substr(0, n);
      output.erase(0, n);
      // With overlong the header claims 100000 bytes while only n follow.
      std::uint32_t claimed = fault == fault_t::overlong ? 100000u : n;
      std::uint8_t tag = fault == fault_t::wrong_tag ? static_cast<std::uint8_t>(req_tag + 1) : req_tag;
      // MsgID 2, the tag and its complement, the claimed size little-endian in bytes 4 to 7, and
      // EOM in bit 0 of byte 8.
      unsigned char h[12] = {2, tag, static_cast<unsigned char>(~tag), 0,
                             static_cast<unsigned char>(claimed), static_cast<unsigned char>(claimed >> 8),
                             static_cast<unsigned char>(claimed >> 16), static_cast<unsigned char>(claimed >> 24),
                             static_cast<unsigned char>(output.empty() ? 1 : 0), 0, 0, 0};
      in_flight.assign(reinterpret_cast<const char*>(h), 12);
      in_flight += data;
      // Pads to a multiple of 4: a 12-byte header with 18 data bytes is 30 bytes and gets 2 zeros.
      in_flight.append((4 - in_flight.size() % 4) % 4, '\0');
    }
    std::size_t n = std::min<std::size_t>(in_flight.size(), static_cast<std::size_t>(len));
    // A 151-byte reply makes 12 + 151 = 163 bytes, padded to 164, which then arrives as 64, 64 and
    // 36 bytes over three calls.
    if (fault == fault_t::packet_at_a_time) n = std::min<std::size_t>(n, 64);
    std::memcpy(d, in_flight.data(), n);
    in_flight.erase(0, n);
    *got = static_cast<int>(n);
    return usb_result_t::ok;
  }

  // Answers every class request with status byte 1 and zeros after it, and logs the request with
  // its value; requests 3 and 5 also reset parts of the device state.
  usb_result_t control_in(std::uint8_t req, std::uint16_t value, unsigned char* d, std::uint16_t len, int* got) {
    std::lock_guard<std::mutex> g(lock);
    if (fault == fault_t::vanish) return usb_result_t::no_device;
    control.emplace_back(req, value);
    std::memset(d, 0, len);
    d[0] = 1;  // STATUS_SUCCESS
    *got = len;
    // Drops the response in flight and the armed request but keeps output and preparing, so reply
    // bytes that were not read are still waiting afterwards.
    if (req == 3) {
      in_flight.clear();
      has_request = false;
    }
    if (req == 5) {
      // INITIATE_CLEAR: a device clear empties the input and output buffers
      // and drops the replies still being prepared.
      in_flight.clear();
      has_request = false;
      message.clear();
      output.clear();
      preparing.clear();
    }
    return usb_result_t::ok;
  }
};

// Forwards every call to a shared fake_device_t and ignores the timeout arguments; both control
// forms reach the same handler, the interface form with value 0, and the endpoints are 0x81 for IN
// and 0x02 for OUT.
class fake_transport_t : public usb_transport_t {
 public:
  // The device is shared so that a test can still inspect it after the session has taken ownership
  // of the transport.
  explicit fake_transport_t(std::shared_ptr<fake_device_t> d) : m_d(std::move(d)) {}
  usb_result_t bulk_out(const unsigned char* data, int len, int* done, unsigned) override {
    return m_d->bulk_out(data, len, done);
  }
  usb_result_t bulk_in(unsigned char* data, int len, int* got, unsigned) override { return m_d->bulk_in(data, len, got); }
  usb_result_t control_in(std::uint8_t request, std::uint16_t value, std::uint16_t, unsigned char* data,
                          std::uint16_t len, int* got, unsigned) override {
    return m_d->control_in(request, value, data, len, got);
  }
  usb_result_t control_in_intf(std::uint8_t request, unsigned char* data, std::uint16_t len, int* got,
                               unsigned) override {
    return m_d->control_in(request, 0, data, len, got);
  }
  // Only records the endpoint; it does not touch fault, so a stalled device keeps stalling.
  usb_result_t clear_halt(std::uint8_t ep) override {
    std::lock_guard<std::mutex> g(m_d->lock);
    m_d->cleared.push_back(ep);
    return usb_result_t::ok;
  }
  std::uint8_t ep_in() const override { return 0x81; }
  std::uint8_t ep_out() const override { return 0x02; }
  int max_packet_in() const override { return 64; }

 private:
  std::shared_ptr<fake_device_t> m_d;
};

class usbtmc_fixture_t : public ::testing::Test {
 protected:
  // Each test gets a fresh device and a session over it, so tags start again at 1.
  void SetUp() override {
    m_dev = std::make_shared<fake_device_t>();
    m_s = make_usbtmc_session(std::make_unique<fake_transport_t>(m_dev));
  }
  // The transferred count is discarded; only the status is returned.
  ViStatus write(const std::string& d, ViUInt32 tmo = 2000) {
    ViUInt32 n = 0;
    return m_s->write(reinterpret_cast<const unsigned char*>(d.data()), static_cast<ViUInt32>(d.size()), &n, tmo);
  }
  // out keeps only the n bytes the read returned, even when the status is an error.
  ViStatus read(std::string& out, ViUInt32 size = 300, ViUInt32 tmo = 2000) {
    std::vector<unsigned char> buf(size);
    ViUInt32 n = 0;
    ViStatus st = m_s->read(buf.data(), size, &n, tmo);
    out.assign(reinterpret_cast<const char*>(buf.data()), n);
    return st;
  }
  std::shared_ptr<fake_device_t> m_dev;
  std::unique_ptr<backend_session_t> m_s;
};

// Expects bTag 1 with its complement 0xFE, size 6, the EOM bit set, and the 6 payload bytes padded
// with two zeros to 20 bytes in total.
TEST_F(usbtmc_fixture_t, write_sends_one_aligned_message_with_eom) {
  ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
  ASSERT_EQ(m_dev->out_transfers.size(), 1u);
  const bytes_t expect = {0x01, 0x01, 0xFE, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                          '*',  'I',  'D',  'N',  '?',  '\n', 0x00, 0x00};
  EXPECT_EQ(m_dev->out_transfers[0], expect);
  EXPECT_FALSE(m_dev->header_errors);
}

// The read request is the second transfer, so it carries bTag 2, and it asks for the full 300-byte
// buffer with byte 8 clear.
TEST_F(usbtmc_fixture_t, query_round_trip_and_read_request_header) {
  m_dev->script["*IDN?\n"] = "KVR,N6052,SN1,1.0\n";
  ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
  std::string reply;
  ASSERT_EQ(read(reply), VI_SUCCESS);
  EXPECT_EQ(reply, "KVR,N6052,SN1,1.0\n");
  ASSERT_EQ(m_dev->out_transfers.size(), 2u);
  const bytes_t request = {0x02, 0x02, 0xFD, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // 300 bytes
  EXPECT_EQ(m_dev->out_transfers[1], request);
  EXPECT_FALSE(m_dev->header_errors);

  // VI_TMO_IMMEDIATE still makes one transfer each way.
  ASSERT_EQ(write("*IDN?\n", VI_TMO_IMMEDIATE), VI_SUCCESS);
  ASSERT_EQ(read(reply, 300, VI_TMO_IMMEDIATE), VI_SUCCESS);
  EXPECT_EQ(reply, "KVR,N6052,SN1,1.0\n");
}

// With 300 writes the tags run from 1 to 255 and then from 1 to 45: i = 255 gives 255 % 255 + 1 =
// 1, so 0 is skipped.
TEST_F(usbtmc_fixture_t, tags_cycle_from_1_to_255_and_never_0) {
  for (int i = 0; i < 300; ++i) ASSERT_EQ(write("X\n"), VI_SUCCESS);
  ASSERT_EQ(m_dev->tags.size(), 300u);
  for (std::size_t i = 0; i < m_dev->tags.size(); ++i) EXPECT_EQ(m_dev->tags[i], static_cast<std::uint8_t>(i % 255 + 1));
}

// 10000 bytes go out as 4084 + 4084 + 1832; with its 12-byte header each full transfer is 4096
// bytes, and the device joins them back into a single message.
TEST_F(usbtmc_fixture_t, long_messages_are_split_with_eom_on_the_last_transfer) {
  std::string big(10000, 'd');
  ASSERT_EQ(write(big), VI_SUCCESS);
  ASSERT_EQ(m_dev->out_transfers.size(), 3u);
  std::vector<std::uint32_t> sizes;
  std::vector<int> eom;
  for (auto& t : m_dev->out_transfers) {
    sizes.push_back(le32(t.data() + 4));
    eom.push_back(t[8] & 1);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{4084, 4084, 1832}));
  EXPECT_EQ(eom, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(m_dev->messages, (std::vector<std::string>{big}));
  EXPECT_FALSE(m_dev->header_errors);
}

// The 701-byte reply fills two 300-byte reads, which report VI_SUCCESS_MAX_CNT, and the last 101
// bytes end at EOM with VI_SUCCESS.
TEST_F(usbtmc_fixture_t, reads_end_at_eom_or_buffer_size) {
  m_dev->script["BIG?\n"] = std::string(700, 'b') + "\n";
  ASSERT_EQ(write("BIG?\n"), VI_SUCCESS);
  std::string part;
  std::string all;
  EXPECT_EQ(read(part), VI_SUCCESS_MAX_CNT);
  all += part;
  EXPECT_EQ(read(part), VI_SUCCESS_MAX_CNT);
  all += part;
  EXPECT_EQ(read(part), VI_SUCCESS);
  all += part;
  EXPECT_EQ(all, std::string(700, 'b') + "\n");

  // A device that sends its reply one packet per transfer.
  m_dev->fault = fake_device_t::fault_t::packet_at_a_time;
  // The session has to gather all three pieces into one read, up to the size the header announced.
  m_dev->script["MID?\n"] = std::string(150, 'm') + "\n";
  ASSERT_EQ(write("MID?\n"), VI_SUCCESS);
  EXPECT_EQ(read(part), VI_SUCCESS);
  EXPECT_EQ(part, std::string(150, 'm') + "\n");
}

// One row per fault: the expected statuses of the write and the read that follows it, and the
// requests and halt clears the session must make.
struct usb_fault_t {
  const char* name;
  fake_device_t::fault_t fault;
  ViStatus write_status;
  ViStatus read_status;
  std::vector<std::uint8_t> control_requests;  // class requests the session sent
  std::vector<std::uint8_t> cleared;           // endpoints whose halt was cleared
};

// Each case uses a fresh device with one scripted reply and a 300 ms timeout; the read must fail
// with the expected status, return 0 bytes, finish within 2 s and send exactly the listed control
// requests.
TEST(usbtmc_faults, end_in_an_error_and_abort_what_was_pending) {
  using f = fake_device_t::fault_t;
  const usb_fault_t cases[] = {
      {"nothing to read", f::stall_in, VI_SUCCESS, VI_ERROR_TMO, {3, 4}, {}},
      {"bulk out stalls", f::stall_out, VI_ERROR_TMO, VI_ERROR_TMO, {1, 2, 1, 2}, {0x02, 0x02}},
      {"wrong tag", f::wrong_tag, VI_SUCCESS, VI_ERROR_IO, {3, 4}, {}},
      {"claims more than asked", f::overlong, VI_SUCCESS, VI_ERROR_IO, {3, 4}, {}},
      {"device gone", f::vanish, VI_ERROR_CONN_LOST, VI_ERROR_CONN_LOST, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dev = std::make_shared<fake_device_t>();
    dev->script["MEAS?\n"] = "1.5\n";
    dev->fault = c.fault;
    auto s = make_usbtmc_session(std::make_unique<fake_transport_t>(dev));
    ViUInt32 n = 0;
    const std::string q = "MEAS?\n";
    EXPECT_EQ(s->write(reinterpret_cast<const unsigned char*>(q.data()), 6, &n, 300), c.write_status);
    unsigned char buf[300];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s->read(buf, sizeof buf, &n, 300), c.read_status);
    EXPECT_EQ(n, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    std::vector<std::uint8_t> reqs;
    for (auto& [r, v] : dev->control) reqs.push_back(r);
    EXPECT_EQ(reqs, c.control_requests);
    EXPECT_EQ(dev->cleared, c.cleared);
    // The abort carries the bTag in its value, and tags never start at 0.
    if (!dev->control.empty()) {
      EXPECT_NE(dev->control[0].second, 0) << "the abort names the transfer's bTag";
    }
  }
}

TEST(usbtmc_late_reply, later_queries_get_their_own_replies) {
  // One reply comes after its read gave up; it must not answer a later query.
  struct late_case_t {
    const char* name;
    bool late_reply_queued;  // ready in the device before the next query, or still being prepared
  };
  const late_case_t cases[] = {{"late reply queued", true}, {"late reply still being prepared", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dev = std::make_shared<fake_device_t>();
    dev->script["MEASURE:VOLTAGE? CH1\n"] = "12.5\n";
    dev->script["MEASURE:CURRENT? CH1\n"] = "1.25\n";
    auto s = make_usbtmc_session(std::make_unique<fake_transport_t>(dev));
    auto write = [&](const std::string& d) {
      ViUInt32 n = 0;
      return s->write(reinterpret_cast<const unsigned char*>(d.data()), static_cast<ViUInt32>(d.size()), &n, 300);
    };
    auto read = [&](std::string& out) {
      unsigned char buf[300];
      ViUInt32 n = 0;
      ViStatus st = s->read(buf, sizeof buf, &n, 300);
      out.assign(reinterpret_cast<const char*>(buf), n);
      return st;
    };

    // The fake's bulk_in times out at once while the reply is still being prepared, so the first
    // read fails and the reply stays queued in the device.
    dev->reply_delay_ms = 100;
    ASSERT_EQ(write("MEASURE:VOLTAGE? CH1\n"), VI_SUCCESS);
    std::string reply;
    EXPECT_EQ(read(reply), VI_ERROR_TMO);
    dev->reply_delay_ms = 0;
    // After 150 ms the 100 ms reply is ready; without the sleep it is still in preparing when the
    // next query is sent.
    if (c.late_reply_queued) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The queries alternate, so any stale reply would show up as the wrong value.
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE("query " + std::to_string(i));
      const bool volt = i % 2 == 0;
      ASSERT_EQ(write(volt ? "MEASURE:VOLTAGE? CH1\n" : "MEASURE:CURRENT? CH1\n"), VI_SUCCESS);
      EXPECT_EQ(read(reply), VI_SUCCESS);
      EXPECT_EQ(reply, volt ? "12.5\n" : "1.25\n");
    }
    // Abort of the read that timed out, then one device clear before the
    // next message, and the Bulk-OUT halt cleared after it.
    std::vector<std::uint8_t> reqs;
    for (auto& [r, v] : dev->control) reqs.push_back(r);
    EXPECT_EQ(reqs, (std::vector<std::uint8_t>{3, 4, 5, 6}));
    EXPECT_EQ(dev->cleared, (std::vector<std::uint8_t>{0x02}));
    EXPECT_FALSE(dev->header_errors);
  }
}

// ---- enumeration and opening ------------------------------------------------

class fake_bus_t : public usb_bus_t {
 public:
  // Interfaces that list() reports, one device shared by every transport opened, and each
  // interface that open actually matched.
  std::vector<usb_tmc_found_t> found;
  std::shared_ptr<fake_device_t> dev = std::make_shared<fake_device_t>();
  std::vector<usb_tmc_found_t> opened;

  std::vector<usb_tmc_found_t> list() override { return found; }
  // Matches vid, pid and serial exactly; a negative intf accepts any interface number, and the
  // first match in found wins.
  ViStatus open(std::uint16_t vid, std::uint16_t pid, const std::string& serial, int intf,
                std::unique_ptr<usb_transport_t>& out) override {
    for (const auto& f : found) {
      if (f.vid == vid && f.pid == pid && f.serial == serial && (intf < 0 || intf == f.intf)) {
        opened.push_back(f);
        out = std::make_unique<fake_transport_t>(dev);
        return VI_SUCCESS;
      }
    }
    return VI_ERROR_RSRC_NFOUND;
  }
};

class usb_bus_fixture_t : public ::testing::Test {
 protected:
  // The fake bus is installed before the resource manager opens, and TearDown removes it again.
  void SetUp() override {
    m_bus = std::make_shared<fake_bus_t>();
    // The third entry's serial is expected to be left out of search results.
    m_bus->found = {{0x1209, 0x7001, "KVR5X0001", 0}, {0x1209, 0x7002, "KVR3X0002", 2}, {0x1234, 0x5678, "bad serial", 0}};
    set_usb_bus(m_bus);
    ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
  }
  void TearDown() override {
    viClose(m_rm);
    set_usb_bus(nullptr);
  }
  std::shared_ptr<fake_bus_t> m_bus;
  ViSession m_rm = 0;
};

// Interface 0 gives a name with no interface field, while interface 2 adds "::2".
TEST_F(usb_bus_fixture_t, search_lists_usable_usbtmc_interfaces) {
  ViFindList fl = 0;
  ViUInt32 count = 0;
  ViChar desc[VI_FIND_BUFLEN];
  // viFindRsrc puts the first name in desc, and each viFindNext call overwrites it with the next
  // one.
  ASSERT_EQ(viFindRsrc(m_rm, "(USB|TCPIP)?*INSTR", &fl, &count, desc), VI_SUCCESS);
  std::vector<std::string> names;
  for (ViUInt32 i = 0; i < count; ++i) {
    names.push_back(desc);
    viFindNext(fl, desc);
  }
  viClose(fl);
  EXPECT_EQ(names, (std::vector<std::string>{"USB0::0x1209::0x7001::KVR5X0001::INSTR", "USB0::0x1209::0x7002::KVR3X0002::2::INSTR"}));

  // A TCPIP-only pattern matches nothing, since the fake bus lists only USB interfaces.
  ASSERT_EQ(viFindRsrc(m_rm, "TCPIP?*", &fl, &count, desc), VI_SUCCESS);
  EXPECT_EQ(count, 0u);
  viClose(fl);
}

TEST_F(usb_bus_fixture_t, open_finds_the_device_by_ids_and_serial) {
  m_bus->dev->script["*IDN?\n"] = "KVR,N6052,KVR5X0001,1.0\n";
  ViSession s = 0;
  ASSERT_EQ(viOpen(m_rm, "USB0::0x1209::0x7001::KVR5X0001::INSTR", VI_NULL, 0, &s), VI_SUCCESS);
  ViUInt32 n = 0;
  ASSERT_EQ(viWrite(s, reinterpret_cast<const unsigned char*>("*IDN?\n"), 6, &n), VI_SUCCESS);
  unsigned char buf[300];
  ASSERT_EQ(viRead(s, buf, sizeof buf, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "KVR,N6052,KVR5X0001,1.0\n");
  viClose(s);

  // A wrong serial and an interface that is not listed both fail without being added to opened.
  EXPECT_EQ(viOpen(m_rm, "USB0::0x1209::0x7001::OTHER::INSTR", VI_NULL, 0, &s), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viOpen(m_rm, "USB0::0x1209::0x7002::KVR3X0002::3::INSTR", VI_NULL, 0, &s), VI_ERROR_RSRC_NFOUND);
  ASSERT_EQ(viOpen(m_rm, "USB0::0x1209::0x7002::KVR3X0002::2::INSTR", VI_NULL, 0, &s), VI_SUCCESS);
  viClose(s);
  // Only the first successful open and the interface-2 open were recorded.
  ASSERT_EQ(m_bus->opened.size(), 2u);
  EXPECT_EQ(m_bus->opened[1].intf, 2);
}

// The second open of the same name must reuse the first one's claim, closing one session must
// leave the other working, and only after the last close is the device claimed again.
TEST_F(usb_bus_fixture_t, sessions_on_one_interface_share_its_claim) {
  // A search opens an instrument that a connected tab already holds.
  m_bus->dev->script["*IDN?\n"] = "KVR\n";
  const char* name = "USB0::0x1209::0x7001::KVR5X0001::INSTR";
  ViSession a = 0;
  ViSession b = 0;
  ASSERT_EQ(viOpen(m_rm, name, VI_NULL, 0, &a), VI_SUCCESS);
  ASSERT_EQ(viOpen(m_rm, name, VI_NULL, 0, &b), VI_SUCCESS);
  EXPECT_EQ(m_bus->opened.size(), 1u);
  EXPECT_EQ(viClose(b), VI_SUCCESS);
  ViUInt32 n = 0;
  ASSERT_EQ(viWrite(a, reinterpret_cast<const unsigned char*>("*IDN?\n"), 6, &n), VI_SUCCESS);
  unsigned char buf[300];
  ASSERT_EQ(viRead(a, buf, sizeof buf, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "KVR\n");
  EXPECT_EQ(viClose(a), VI_SUCCESS);
  ASSERT_EQ(viOpen(m_rm, name, VI_NULL, 0, &a), VI_SUCCESS);
  EXPECT_EQ(m_bus->opened.size(), 2u) << "claimed again after the last close";
  viClose(a);
}

// Interface 0 is left out of the name and any other number is appended; serials that contain "::"
// or a tab, or are empty, give an empty name.
TEST(usb_names, resource_names_from_found_interfaces) {
  EXPECT_EQ(usbtmc_resource_name({0x1209, 0x7001, "KVR5X0001", 0}), "USB0::0x1209::0x7001::KVR5X0001::INSTR");
  EXPECT_EQ(usbtmc_resource_name({0x0001, 0xABCD, "S", 1}), "USB0::0x0001::0xABCD::S::1::INSTR");
  EXPECT_EQ(usbtmc_resource_name({1, 2, "has::colons", 0}), "");
  EXPECT_EQ(usbtmc_resource_name({1, 2, "", 0}), "");
  EXPECT_EQ(usbtmc_resource_name({1, 2, "tab\there", 0}), "");
}

}  // namespace
