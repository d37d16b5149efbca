// A reply that comes after its read gave up must never be taken as the
// reply to a later query.  End to end against kvr_sim (SOCKET and VXI-11)
// and against the loopback SCPI server, inside the test's private network
// namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/harness/kvr_sim_harness.h"
#include "support/scpi_server.h"
#include "visa/visa.h"

namespace {

using ms_t = std::chrono::milliseconds;

constexpr ViUInt32 tmo_ms = 400;
constexpr int late_ms = 1000;  // the late reply comes this long after its query
constexpr long slack_ms = 700;  // scheduling on a shared, sanitised build machine

const std::string volt_q = "MEASURE:VOLTAGE? CH1\n";
const std::string curr_q = "MEASURE:CURRENT? CH1\n";
const std::string volt_r = "12.5\n";
const std::string curr_r = "1.25\n";

long elapsed_ms(std::chrono::steady_clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<ms_t>(std::chrono::steady_clock::now() - t0).count());
}

ViStatus write(ViSession s, const std::string& d) {
  ViUInt32 n = 0;
  return viWrite(s, reinterpret_cast<const unsigned char*>(d.data()), static_cast<ViUInt32>(d.size()), &n);
}

ViStatus read(ViSession s, std::string& out, ViUInt32 size = 300) {
  std::vector<unsigned char> buf(size);
  ViUInt32 n = 0;
  ViStatus st = viRead(s, buf.data(), size, &n);
  out.assign(reinterpret_cast<const char*>(buf.data()), n);
  return st;
}

// Ten alternating voltage/current queries; each must be answered with its own reading.
void expect_ten_right_readings(ViSession s) {
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("query " + std::to_string(i));
    const bool volt = i % 2 == 0;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(write(s, volt ? volt_q : curr_q), VI_SUCCESS);
    std::string reply;
    EXPECT_EQ(read(s, reply), VI_SUCCESS);
    EXPECT_EQ(reply, volt ? volt_r : curr_r);
    EXPECT_LE(elapsed_ms(t0), static_cast<long>(tmo_ms) + slack_ms);
  }
}

enum class late_t {
  on_its_way,  // the next query is written before the late reply comes
  arrived,     // the late reply is already there when the next query is written
  twice,       // two queries in a row time out, both replies come late
  never,       // the instrument never replies to the query that timed out
};

struct late_case_t {
  const char* name;
  bool vxi11;
  late_t late;
};

class late_reply_sim_t : public ::testing::TestWithParam<late_case_t> {
 protected:
  static void SetUpTestSuite() {
    kvr_sim_instrument_t inst;
    inst.model = "N605X";
    inst.address = "127.0.0.2";
    s_sim = std::make_unique<kvr_sim_harness_t>(std::vector<kvr_sim_instrument_t>{inst});
    if (!s_sim->ok()) return;
    // 12.5 V / 1.25 A into the default 10 ohm: two readings that cannot be mistaken.
    s_sim->scpi(0, "SOURCE:VOLTAGE CH1,12.5");
    s_sim->scpi(0, "SOURCE:CURRENT CH1,1.25");
    s_sim->scpi(0, "OUTPUT:CHANNEL:STATE CH1,ON");
  }
  static void TearDownTestSuite() { s_sim.reset(); }
  void SetUp() override {
    ASSERT_TRUE(s_sim->ok()) << s_sim->error();
    ASSERT_TRUE(s_sim->clear_faults(0));
    ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
  }
  void TearDown() override {
    s_sim->clear_faults(0);
    viClose(m_rm);
  }

  // One query whose reply does not come within the time-out.
  void time_out_once(ViSession s) {
    ASSERT_EQ(write(s, volt_q), VI_SUCCESS);
    std::string reply;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read(s, reply), VI_ERROR_TMO);
    EXPECT_EQ(reply, "");
    EXPECT_LE(elapsed_ms(t0), static_cast<long>(tmo_ms) + slack_ms);
  }

  static std::unique_ptr<kvr_sim_harness_t> s_sim;
  ViSession m_rm = 0;
};

std::unique_ptr<kvr_sim_harness_t> late_reply_sim_t::s_sim;

TEST_P(late_reply_sim_t, later_queries_get_their_own_replies) {
  const late_case_t& c = GetParam();
  ViSession s = 0;
  const std::string rsrc = c.vxi11 ? s_sim->vxi11_resource(0) : s_sim->socket_resource(0);
  ASSERT_EQ(viOpen(m_rm, rsrc.c_str(), VI_NULL, 0, &s), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, tmo_ms), VI_SUCCESS);
  expect_ten_right_readings(s);

  if (c.late == late_t::never) {
    ASSERT_TRUE(s_sim->fault_stall(0, true));
  } else {
    ASSERT_TRUE(s_sim->fault_delay(0, late_ms));
  }
  auto t0 = std::chrono::steady_clock::now();
  time_out_once(s);
  if (c.late == late_t::twice) time_out_once(s);
  ASSERT_TRUE(s_sim->clear_faults(0));
  if (c.late == late_t::arrived) {
    std::this_thread::sleep_for(ms_t(late_ms + 200) - (std::chrono::steady_clock::now() - t0));
  }
  expect_ten_right_readings(s);
  EXPECT_EQ(viClose(s), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    transports, late_reply_sim_t,
    ::testing::Values(late_case_t{"socket_on_its_way", false, late_t::on_its_way},
                      late_case_t{"socket_arrived", false, late_t::arrived},
                      late_case_t{"socket_twice", false, late_t::twice},
                      late_case_t{"socket_never", false, late_t::never},
                      late_case_t{"vxi11_on_its_way", true, late_t::on_its_way},
                      late_case_t{"vxi11_arrived", true, late_t::arrived},
                      late_case_t{"vxi11_twice", true, late_t::twice},
                      late_case_t{"vxi11_never", true, late_t::never}),
    [](const ::testing::TestParamInfo<late_case_t>& i) { return std::string(i.param.name); });

// ---- raw socket details, against the loopback SCPI server -------------------

class late_reply_socket_t : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    m_srv.on("MEASURE:VOLTAGE? CH1", volt_r);
    m_srv.on("MEASURE:CURRENT? CH1", curr_r);
    m_srv.on("BIG?", std::string(700, 'b') + "\n");
    ASSERT_EQ(viOpen(m_rm, m_srv.resource().c_str(), VI_NULL, 0, &m_s), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(m_s, VI_ATTR_TMO_VALUE, tmo_ms), VI_SUCCESS);
  }
  void TearDown() override { viClose(m_rm); }

  arbel_test::scpi_server_t m_srv{"127.0.0.1"};
  ViSession m_rm = 0;
  ViSession m_s = 0;
};

TEST_F(late_reply_socket_t, the_rest_of_a_reply_longer_than_the_buffer_is_not_the_next_reply) {
  ASSERT_EQ(write(m_s, "BIG?\n"), VI_SUCCESS);
  std::string part;
  ASSERT_EQ(read(m_s, part), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(part, std::string(300, 'b'));
  // The caller leaves the other 401 bytes unread.
  std::this_thread::sleep_for(ms_t(50));
  expect_ten_right_readings(m_s);
}

TEST_F(late_reply_socket_t, a_reader_that_waits_longer_still_gets_the_late_reply) {
  // Reading again (instead of writing) is waiting longer for the same reply.
  m_srv.set_delay_ms(900);
  ASSERT_EQ(write(m_s, volt_q), VI_SUCCESS);
  std::string reply;
  EXPECT_EQ(read(m_s, reply), VI_ERROR_TMO);
  ASSERT_EQ(viSetAttribute(m_s, VI_ATTR_TMO_VALUE, 3000), VI_SUCCESS);
  EXPECT_EQ(read(m_s, reply), VI_SUCCESS);
  EXPECT_EQ(reply, volt_r);
  ASSERT_EQ(viSetAttribute(m_s, VI_ATTR_TMO_VALUE, tmo_ms), VI_SUCCESS);
  m_srv.set_delay_ms(0);
  expect_ten_right_readings(m_s);
}

TEST_F(late_reply_socket_t, a_late_reply_split_across_the_next_write_is_dropped_whole) {
  // The first bytes of the late reply are there when the next query is
  // written, the rest (2 bytes every 2 ms) comes afterwards.
  const std::string slow_r = std::string(200, 's') + "\n";
  m_srv.on("SLOW?", slow_r);
  m_srv.set_delay_ms(450);
  m_srv.set_split(2);
  ASSERT_EQ(write(m_s, "SLOW?\n"), VI_SUCCESS);
  std::string reply;
  EXPECT_EQ(read(m_s, reply), VI_ERROR_TMO);
  m_srv.set_delay_ms(0);
  m_srv.set_split(0);
  std::this_thread::sleep_for(ms_t(100));
  expect_ten_right_readings(m_s);
}

TEST_F(late_reply_socket_t, an_immediate_time_out_does_not_leave_the_session_unusable) {
  // A poll with VI_TMO_IMMEDIATE after a command without reply.
  ASSERT_EQ(viSetAttribute(m_s, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
  ASSERT_EQ(write(m_s, "OUTP ON\n"), VI_SUCCESS);
  std::string reply;
  EXPECT_EQ(read(m_s, reply), VI_ERROR_TMO);
  ASSERT_EQ(write(m_s, volt_q), VI_SUCCESS);
  std::this_thread::sleep_for(ms_t(100));
  EXPECT_EQ(read(m_s, reply), VI_SUCCESS);
  EXPECT_EQ(reply, volt_r);
}

TEST(late_reply_socket, an_instrument_gone_after_a_time_out_is_an_error_not_a_hang) {
  // Bringing the session back in step needs a new connection, which the
  // vanished instrument refuses.
  ViSession rm = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  auto srv = std::make_unique<arbel_test::scpi_server_t>("127.0.0.1");
  srv->set_fault(arbel_test::scpi_server_t::fault_t::stall);
  ViSession s = 0;
  ASSERT_EQ(viOpen(rm, srv->resource().c_str(), VI_NULL, 0, &s), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(s, VI_ATTR_TMO_VALUE, tmo_ms), VI_SUCCESS);
  ASSERT_EQ(write(s, volt_q), VI_SUCCESS);
  std::string reply;
  EXPECT_EQ(read(s, reply), VI_ERROR_TMO);
  srv.reset();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(write(s, volt_q), VI_ERROR_CONN_LOST);
  EXPECT_EQ(read(s, reply), VI_ERROR_CONN_LOST);
  EXPECT_EQ(write(s, volt_q), VI_ERROR_CONN_LOST);
  EXPECT_LE(elapsed_ms(t0), slack_ms);
  EXPECT_EQ(viClose(s), VI_SUCCESS);
  viClose(rm);
}

}  // namespace
