// Waits the drivers add on the wire, and the measurement record after a
// failed query.

#include <chrono>

#include "drv_wire_fixture.h"

namespace {

using steady = std::chrono::steady_clock;

long long ms_since(steady::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t0).count();
}

// Each of the two queries waits 20 ms between its write and its read, so the measurement takes at
// least 40 ms. The power is 3 V times 1 A, which is 3.
TEST(drv_wire_timing, j310c_waits_20ms_between_write_and_read_of_each_measure_query)
{
    drv_wire_fixture_t f("J310C");
    f.dev().on("MEASURE:VOLTAGE? CH1\n", "3\n");
    f.dev().on("MEASURE:CURRENT? CH1\n", "1\n");
    double v = 0, i = 0, p = 0;
    auto t0 = steady::now();
    EXPECT_EQ(f.drv().measure(PLIB_CH_1, v, i, p), 0u);
    EXPECT_GE(ms_since(t0), 40);
    EXPECT_EQ(p, 3.0);
}

TEST(drv_wire_timing, j000x_pauses_30ms_after_each_channel_of_set_all_output)
{
    drv_wire_fixture_t f("J310X-C");
    auto t0 = steady::now();
    EXPECT_EQ(f.drv().set_all_output(PLIB_SWITCH_ON), 0u);
    // Two channels with a 30 ms pause after each gives at least 60 ms.
    EXPECT_GE(ms_since(t0), 60);
    EXPECT_EQ(f.dev().writes(), (std::vector<std::string>{"OUTPUT CH1,ON\n", "OUTPUT CH2,ON\n"}));
}

// No replies are scripted, so the voltage query fails.
TEST(drv_latest_data_wire, failed_voltage_query_gives_zeros_fresh_time_and_failure)
{
    drv_wire_fixture_t f("N605X");
    plib_latest_data_t rec;
    // The 9.0 values show the failure overwrote the record with zeros rather than leaving old
    // data.
    rec.voltage = rec.current = rec.power = 9.0;
    auto now_ms = [] {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count()));
    };
    std::uint32_t before = now_ms();
    EXPECT_NE(f.drv().get_latest_data(PLIB_CH_2, rec), 0u);
    EXPECT_EQ(rec.voltage, 0.0);
    EXPECT_EQ(rec.current, 0.0);
    EXPECT_EQ(rec.power, 0.0);
    // The unsigned 32-bit subtraction keeps the check valid if the millisecond count wraps. A time
    // stamp earlier than before wraps to a huge value and fails.
    EXPECT_LE(rec.time_ms - before, now_ms() - before);

    f.dev().on("MEASURE:VOLTAGE? CH2\n", "10\n");
    f.dev().on("MEASURE:CURRENT? CH2\n", "0.5\n");
    EXPECT_EQ(f.drv().get_latest_data(PLIB_CH_2, rec), 0u);
    EXPECT_EQ(rec.voltage, 10.0);
    EXPECT_EQ(rec.current, 0.5);
    // Once the replies exist, the power is derived from them: 10 V times 0.5 A gives 5.
    EXPECT_EQ(rec.power, 5.0);
}

TEST(drv_session, open_and_close_through_the_facade)
{
    const std::string res = "TEST0::FACADE::INSTR";
    auto dev = visa_test::register_device(res);
    remote_main_t remote;
    drv_if_t drv(&remote, "R730X");
    // Opening a resource with no registered device fails and leaves the session at 0.
    EXPECT_NE(drv.open("TEST0::NOT_REGISTERED::INSTR"), 0);
    EXPECT_EQ(drv.get_session(), 0u);
    ASSERT_EQ(drv.open(res), 0);
    EXPECT_NE(drv.get_session(), 0u);
    EXPECT_EQ(dev->open_sessions(), 1);
    EXPECT_EQ(drv.set_output(PLIB_CH_1, PLIB_SWITCH_ON), 0u);
    // For R730X the command text carries no channel, even though CH1 was named.
    EXPECT_EQ(dev->writes(), std::vector<std::string>{"SOURCE:OUTPUT ON\n"});
    EXPECT_EQ(drv.close(), 0);
    EXPECT_EQ(drv.get_session(), 0u);
    EXPECT_EQ(dev->open_sessions(), 0);
    visa_test::unregister_device(res);
}

}  // namespace

namespace {

// A reply longer than one read is refused, and its tail does not become the
// answer to the next query.
TEST(drv_wire_overlong, tail_of_an_overlong_reply_is_dropped)
{
    drv_wire_fixture_t f("R710X");
    // The reply is 701 digits plus a newline, more than one read returns.
    f.dev().on("SOURCE:VOLTAGE?\n", "1" + std::string(700, '0') + "\n");
    f.dev().on("SOURCE:CURRENT?\n", "2.5\n");
    double v = -1, i = -1;
    // The overlong reply gives status 1 and leaves v at its sentinel.
    EXPECT_EQ(f.drv().get_voltage(PLIB_CH_1, v), 1u);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(f.drv().get_current(PLIB_CH_1, i), 0u);
    EXPECT_EQ(i, 2.5);
    // The current query gets its own 2.5, not the voltage reply's tail. The read count of four
    // fixes how many reads the refusal and the following query took.
    EXPECT_EQ(f.dev().read_count(), 4);
}

}  // namespace
