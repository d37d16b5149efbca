// Session table, attributes, search and the recording test backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "visa/visa.h"
#include "visa/visa_test_backend.h"

namespace {

// Each test gets its own default resource manager. Devices registered through reg() are
// unregistered in TearDown, so they do not show up in later tests.
class rm_fixture_t : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS); }
  // Closes the manager first, which also closes any sessions still open under it, then unregisters
  // the devices.
  void TearDown() override {
    viClose(m_rm);
    for (auto& r : m_registered) visa_test::unregister_device(r);
  }
  // The name is recorded before registering, so TearDown unregisters it in any case.
  std::shared_ptr<visa_test::recording_device_t> reg(const std::string& r) {
    m_registered.push_back(r);
    return visa_test::register_device(r);
  }
  // Uses EXPECT rather than ASSERT, so a failed open returns 0 and the test goes on.
  ViSession open(const std::string& r) {
    ViSession s = 0;
    EXPECT_EQ(viOpen(m_rm, r.c_str(), VI_NULL, 0, &s), VI_SUCCESS);
    return s;
  }
  // n is optional; when given, it receives the count viWrite reports, also on failure.
  static ViStatus write(ViSession s, const std::string& d, ViUInt32* n = nullptr) {
    ViUInt32 cnt = 0;
    ViStatus st = viWrite(s, reinterpret_cast<const unsigned char*>(d.data()), static_cast<ViUInt32>(d.size()), &cnt);
    if (n != nullptr) *n = cnt;
    return st;
  }
  // Reads at most size bytes, 300 by default. out gets only the bytes read, so a time-out leaves
  // it empty.
  static ViStatus read(ViSession s, std::string& out, ViUInt32 size = 300) {
    std::vector<unsigned char> buf(size);
    ViUInt32 cnt = 0;
    ViStatus st = viRead(s, buf.data(), size, &cnt);
    out.assign(reinterpret_cast<const char*>(buf.data()), cnt);
    return st;
  }

  ViSession m_rm = 0;
  std::vector<std::string> m_registered;
};

TEST_F(rm_fixture_t, recording_device_answers_from_its_script) {
  auto dev = reg("TEST0::N605X::INSTR");
  // Adds a rule: each write of exactly "*IDN?\n" queues this reply.
  dev->on("*IDN?\n", "KVR,N6052,SN1,1.0\n");
  ViSession s = open("TEST0::N605X::INSTR");
  std::string reply;

  EXPECT_EQ(read(s, reply), VI_ERROR_TMO) << "nothing queued";
  EXPECT_EQ(reply, "");
  ViUInt32 n = 0;
  EXPECT_EQ(write(s, "*IDN?\n", &n), VI_SUCCESS);
  // 6 is the length of "*IDN?\n".
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(read(s, reply), VI_SUCCESS);
  EXPECT_EQ(reply, "KVR,N6052,SN1,1.0\n");

  dev->on("*IDN?\n", "second\n");  // replaces the earlier rule
  // A reply queued directly before the write is read out ahead of the reply the rule adds.
  dev->queue_reply("queued\n");
  EXPECT_EQ(write(s, "*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(write(s, "VOLT 1\n"), VI_SUCCESS);  // no rule: queues nothing
  EXPECT_EQ(read(s, reply), VI_SUCCESS);
  EXPECT_EQ(reply, "queued\n");
  EXPECT_EQ(read(s, reply), VI_SUCCESS);
  EXPECT_EQ(reply, "second\n");
  EXPECT_EQ(read(s, reply), VI_ERROR_TMO);

  EXPECT_EQ(dev->writes(), (std::vector<std::string>{"*IDN?\n", "*IDN?\n", "VOLT 1\n"}));
  // Counts all five reads, including the two that timed out.
  EXPECT_EQ(dev->read_count(), 5);
  dev->clear_writes();
  EXPECT_TRUE(dev->writes().empty());
  EXPECT_EQ(viClose(s), VI_SUCCESS);
}

TEST_F(rm_fixture_t, recording_device_splits_a_long_reply_at_the_buffer_size) {
  auto dev = reg("TEST0::LONG::INSTR");
  // 701 bytes against a 300-byte buffer: 300 + 300 + 101.
  dev->queue_reply(std::string(700, 'x') + "\n");
  ViSession s = open("TEST0::LONG::INSTR");
  std::string part;
  std::string all;
  // A full buffer with more still pending gives VI_SUCCESS_MAX_CNT. Only the last part, ending at
  // the newline, gives VI_SUCCESS.
  EXPECT_EQ(read(s, part), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(part.size(), 300u);
  all += part;
  EXPECT_EQ(read(s, part), VI_SUCCESS_MAX_CNT);
  all += part;
  EXPECT_EQ(read(s, part), VI_SUCCESS);
  EXPECT_EQ(part.size(), 101u);
  all += part;
  EXPECT_EQ(all, std::string(700, 'x') + "\n");
}

TEST_F(rm_fixture_t, recording_device_injects_failures) {
  auto dev = reg("TEST0::FAIL::INSTR");
  dev->on("A\n", "a\n");
  ViSession s = open("TEST0::FAIL::INSTR");
  // The next two writes fail with VI_ERROR_IO, and the next read fails with a time-out.
  dev->fail_writes(2, VI_ERROR_IO);
  dev->fail_reads(1);
  std::string reply;
  ViUInt32 n = 99;
  EXPECT_EQ(write(s, "A\n", &n), VI_ERROR_IO);
  // On failure the count is set to 0, overwriting the 99.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(write(s, "A\n"), VI_ERROR_IO);
  EXPECT_TRUE(dev->writes().empty()) << "failed writes reach no device";
  // The third write passes and its rule queues "a\n". The injected read failure still comes first,
  // and the reply waits for the next read.
  EXPECT_EQ(write(s, "A\n"), VI_SUCCESS);
  EXPECT_EQ(read(s, reply), VI_ERROR_TMO);
  EXPECT_EQ(read(s, reply), VI_SUCCESS);
  EXPECT_EQ(reply, "a\n");

  // The next open of this resource fails with the given status.
  dev->fail_open(VI_ERROR_RSRC_BUSY);
  ViSession s2 = 0;
  EXPECT_EQ(viOpen(m_rm, "TEST0::FAIL::INSTR", VI_NULL, 0, &s2), VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(s2, 0u);
}

TEST_F(rm_fixture_t, open_reports_names_and_missing_resources) {
  ViSession s = 123;
  // A failed open sets the session to 0.
  EXPECT_EQ(viOpen(m_rm, "NOT A NAME", VI_NULL, 0, &s), VI_ERROR_INV_RSRC_NAME);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(viOpen(m_rm, "TEST0::NOBODY::INSTR", VI_NULL, 0, &s), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viOpen(m_rm, nullptr, VI_NULL, 0, &s), VI_ERROR_INV_RSRC_NAME);
  // Access mode 0x80 is refused before the name is looked up, since the status is not
  // VI_ERROR_RSRC_NFOUND.
  EXPECT_EQ(viOpen(m_rm, "TEST0::NOBODY::INSTR", 0x80, 0, &s), VI_ERROR_INV_ACC_MODE);
  // 0xDEAD is not a handle any manager here issued.
  EXPECT_EQ(viOpen(0xDEAD, "TEST0::NOBODY::INSTR", VI_NULL, 0, &s), VI_ERROR_INV_OBJECT);

  ViUInt16 type = 0;
  ViUInt16 num = 0;
  // The board number is the digit after the interface name, so "TCPIP2" gives 2.
  EXPECT_EQ(viParseRsrc(m_rm, "TCPIP2::127.0.0.2::5025::SOCKET", &type, &num), VI_SUCCESS);
  EXPECT_EQ(type, VI_INTF_TCPIP);
  EXPECT_EQ(num, 2);
  EXPECT_EQ(viParseRsrc(m_rm, "USB0::0x1209::0x7001::SN::INSTR", &type, &num), VI_SUCCESS);
  EXPECT_EQ(type, VI_INTF_USB);
  EXPECT_EQ(viParseRsrc(m_rm, "TCPIP0::", &type, &num), VI_ERROR_INV_RSRC_NAME);
  EXPECT_EQ(viParseRsrc(0xDEAD, "TCPIP0::h::INSTR", &type, &num), VI_ERROR_INV_OBJECT);
}

TEST_F(rm_fixture_t, time_out_attribute_and_unsupported_requests) {
  reg("TEST0::ATTR::INSTR");
  ViSession s = open("TEST0::ATTR::INSTR");
  ViUInt32 tmo = 0;
  EXPECT_EQ(viGetAttribute(s, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
  // A new session starts with a 2000 ms time-out.
  EXPECT_EQ(tmo, 2000u);
  EXPECT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, 7000), VI_SUCCESS);
  int as_int = 0;  // callers read it into an int
  EXPECT_EQ(viGetAttribute(s, VI_ATTR_TMO_VALUE, &as_int), VI_SUCCESS);
  EXPECT_EQ(as_int, 7000);

  // An attribute these sessions do not support fails for both set and get.
  EXPECT_EQ(viSetAttribute(s, 0x3FFF0018u, 1), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viGetAttribute(s, 0x3FFF0018u, &tmo), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viSetAttribute(0xDEAD, VI_ATTR_TMO_VALUE, 1), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viGetAttribute(0xDEAD, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
  // The manager has no time-out attribute of its own.
  EXPECT_EQ(viSetAttribute(m_rm, VI_ATTR_TMO_VALUE, 1), VI_ERROR_NSUP_ATTR);

  unsigned char b[4];
  ViUInt32 n = 0;
  // Reading and writing are session operations; the manager refuses them.
  EXPECT_EQ(viRead(m_rm, b, 4, &n), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viWrite(m_rm, b, 4, &n), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viRead(0xDEAD, b, 4, &n), VI_ERROR_INV_OBJECT);
  ViFindList fl = 0;
  // Searching is a manager operation; an instrument session refuses it.
  EXPECT_EQ(viFindRsrc(s, "?*", &fl, &n, nullptr), VI_ERROR_NSUP_OPER);
}

TEST_F(rm_fixture_t, closing_is_final_and_takes_the_children_along) {
  auto dev = reg("TEST0::CLOSE::INSTR");
  ViSession s = open("TEST0::CLOSE::INSTR");
  EXPECT_EQ(dev->open_sessions(), 1);
  EXPECT_EQ(viClose(s), VI_SUCCESS);
  EXPECT_EQ(dev->open_sessions(), 0);
  // A closed handle is invalid for every later call, closing again included.
  EXPECT_EQ(viClose(s), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(write(s, "X\n"), VI_ERROR_INV_OBJECT);
  // Closing VI_NULL gives a warning, not an error.
  EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);

  ViSession rm2 = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
  EXPECT_NE(rm2, m_rm);
  ViSession a = 0;
  ViSession b = 0;
  ASSERT_EQ(viOpen(rm2, "TEST0::CLOSE::INSTR", VI_NULL, 0, &a), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm2, "TEST0::CLOSE::INSTR", VI_NULL, 0, &b), VI_SUCCESS);
  // Two opens of one resource give two distinct sessions, and the device counts each one.
  EXPECT_NE(a, b);
  ViSession mine = open("TEST0::CLOSE::INSTR");
  EXPECT_EQ(dev->open_sessions(), 3);
  // Closing a manager closes its own sessions: 3 open become 1, leaving only the one under m_rm.
  EXPECT_EQ(viClose(rm2), VI_SUCCESS);
  EXPECT_EQ(dev->open_sessions(), 1) << "sessions of another manager stay open";
  EXPECT_EQ(write(a, "X\n"), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(write(mine, "X\n"), VI_SUCCESS);
}

TEST_F(rm_fixture_t, search_lists_only_listed_test_devices) {
  auto shown = reg("TEST0::SHOWN::INSTR");
  reg("TEST0::HIDDEN::INSTR");
  // Only devices marked as listed appear in search results; the unlisted one must be absent.
  shown->set_listed(true);
  ViFindList fl = 0;
  ViUInt32 count = 0;
  ViChar desc[VI_FIND_BUFLEN] = "junk";
  // On success, desc holds the first match and count the total. The loop takes desc and then
  // fetches the next match into it, count times.
  ASSERT_EQ(viFindRsrc(m_rm, "(USB|TCPIP)?*INSTR", &fl, &count, desc), VI_SUCCESS);
  std::vector<std::string> names;
  for (ViUInt32 i = 0; i < count; ++i) {
    names.push_back(desc);
    viFindNext(fl, desc);
  }
  // Past the end, the list reports VI_ERROR_RSRC_NFOUND.
  EXPECT_EQ(viFindNext(fl, desc), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viClose(fl), VI_SUCCESS);
  EXPECT_NE(std::find(names.begin(), names.end(), "TEST0::SHOWN::INSTR"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "TEST0::HIDDEN::INSTR"), names.end());

  // An unbalanced parenthesis is an invalid expression.
  EXPECT_EQ(viFindRsrc(m_rm, "(USB", &fl, &count, desc), VI_ERROR_INV_EXPR);
  EXPECT_EQ(viFindRsrc(0xDEAD, "?*", &fl, &count, desc), VI_ERROR_INV_OBJECT);
}

TEST_F(rm_fixture_t, empty_search_gives_a_list_that_closes) {
  ViFindList fl = 0;
  ViUInt32 count = 7;
  ViChar desc[VI_FIND_BUFLEN] = "junk";
  ASSERT_EQ(viFindRsrc(m_rm, "GPIB?*INSTR", &fl, &count, desc), VI_SUCCESS);
  // No matches still succeeds: count is 0, desc is emptied, and the list handle is real and must
  // be closed.
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(desc, "");
  EXPECT_NE(fl, 0u);
  EXPECT_EQ(viClose(fl), VI_SUCCESS);
}

TEST_F(rm_fixture_t, many_threads_work_on_their_own_sessions) {
  // Six threads, each with its own device, open, query and close 200 times against one shared
  // manager.
  constexpr int threads = 6;
  constexpr int rounds = 200;
  std::vector<std::shared_ptr<visa_test::recording_device_t>> devs;
  for (int i = 0; i < threads; ++i) {
    devs.push_back(reg("TEST0::T" + std::to_string(i) + "::INSTR"));
    devs.back()->on("Q?\n", "R" + std::to_string(i) + "\n");
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      for (int k = 0; k < rounds; ++k) {
        ViSession s = 0;
        if (viOpen(m_rm, ("TEST0::T" + std::to_string(i) + "::INSTR").c_str(), VI_NULL, 0, &s) != VI_SUCCESS) {
          ++bad;
          continue;
        }
        std::string reply;
        // Each thread checks for its own reply, so a mix-up between sessions counts as bad.
        if (write(s, "Q?\n") != VI_SUCCESS || read(s, reply) != VI_SUCCESS || reply != "R" + std::to_string(i) + "\n") ++bad;
        // Attribute writes also run concurrently; their status is not checked.
        viSetAttribute(s, VI_ATTR_TMO_VALUE, 100 + k);
        if (viClose(s) != VI_SUCCESS) ++bad;
      }
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(bad.load(), 0);
  for (auto& d : devs) {
    EXPECT_EQ(d->open_sessions(), 0);
    // Each device saw exactly 200 writes and ends with no open sessions.
    EXPECT_EQ(d->writes().size(), static_cast<std::size_t>(rounds));
  }
}

}  // namespace
