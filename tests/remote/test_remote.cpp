/*
 * Exercises remote_main_t against recording devices from the VISA test backend. Most tests use a
 * fixture that registers a device under a name built from the test name, opens one session on it
 * and installs a disconnect callback that counts notifications. The tests check that bytes pass
 * unchanged both ways and that each service keeps its own write and read counters of consecutive
 * failures, notifying once either reaches six. They also cover a read that fills the buffer,
 * resource search and availability checks, and the case where the resource manager cannot be
 * opened. A final test checks that the ticket lock serves waiters in arrival order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "remote/remote_main.h"
#include "visa/visa.h"
#include "visa/visa_test_backend.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// One registered recording device and an open session on it.
class remote_fixture_t : public ::testing::Test {
protected:
    // Putting the test name into the resource name keeps each test's device apart from those other
    // tests register.
    const std::string m_name = std::string("TEST0::") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "::INSTR";
    // Shared handle used to script replies and failures and to inspect what the service wrote and
    // read.
    std::shared_ptr<visa_test::recording_device_t> m_dev = visa_test::register_device(m_name);
    remote_main_t m_remote;
    std::uint32_t m_session = 0;
    std::atomic<int> m_notified{0};

    void SetUp() override
    {
        // Without a working resource manager every operation fails, so a fatal failure here stops
        // the test before its body runs.
        ASSERT_EQ(m_remote.rm_status(), VI_SUCCESS);
        ASSERT_EQ(m_remote.open(m_name, m_session), VI_SUCCESS);
        ASSERT_NE(m_session, 0u);
        // Every notification the fixture sees must be a disconnect.
        m_remote.install_notify([this](plib_remote_notify_t kind) {
            EXPECT_EQ(kind, PLIB_REMOTE_NOTIFY_DISCONNECT);
            ++m_notified;
        });
    }
    void TearDown() override
    {
        // The session is closed before its device is unregistered.
        m_remote.close(m_session);
        visa_test::unregister_device(m_name);
    }
};

}  // namespace

TEST_F(remote_fixture_t, write_read_and_query_pass_bytes_unchanged)
{
    EXPECT_EQ(m_remote.write(m_session, "OUTPUT:CHANNEL:STATE CH1,ON\n"), VI_SUCCESS);
    // on() answers one exact written command, while queue_reply further down supplies the next
    // read whatever was written.
    m_dev->on("*IDN?\n", "KVR,N605X,SN1,1.0\n");
    std::string reply = "old";
    EXPECT_EQ(m_remote.query(m_session, "*IDN?\n", reply, 0), VI_SUCCESS);
    EXPECT_EQ(reply, "KVR,N605X,SN1,1.0\n");  // terminator kept; callers trim
    m_dev->queue_reply("1.5\n");
    EXPECT_EQ(m_remote.read(m_session, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "1.5\n");
    m_dev->on("MEAS?\n", "2\n");
    EXPECT_EQ(m_remote.query(m_session, "MEAS?\n", reply, 20), VI_SUCCESS);
    EXPECT_EQ(reply, "2\n");
    // Writes made inside query are recorded alongside the plain write, and the three reads are the
    // two queries plus the one read.
    EXPECT_THAT(m_dev->writes(), ElementsAre("OUTPUT:CHANNEL:STATE CH1,ON\n", "*IDN?\n", "MEAS?\n"));
    EXPECT_EQ(m_dev->read_count(), 3);
}

TEST_F(remote_fixture_t, query_whose_write_fails_does_not_read)
{
    m_dev->fail_writes(1, VI_ERROR_IO);
    m_dev->queue_reply("never read\n");
    std::string reply = "kept";
    // Query stops at the failed write: nothing is read, the reply keeps its old value and only the
    // write counter moves.
    EXPECT_EQ(m_remote.query(m_session, "*IDN?\n", reply, 0), VI_ERROR_IO);
    EXPECT_EQ(m_dev->read_count(), 0);
    EXPECT_EQ(reply, "kept");
    EXPECT_EQ(m_remote.write_failures(), 1);
    EXPECT_EQ(m_remote.read_failures(), 0);
}

TEST_F(remote_fixture_t, failed_read_replaces_reply_with_what_arrived)
{
    std::string reply = "stale";
    // Unlike the failed write in query, a failed read overwrites the reply, here with the empty
    // data that arrived.
    EXPECT_EQ(m_remote.read(m_session, reply), VI_ERROR_TMO);  // nothing queued
    EXPECT_EQ(reply, "");
}

TEST_F(remote_fixture_t, six_failed_reads_in_a_row_notify_once)
{
    std::string reply;
    // Five failures stay below the limit of six, and the success that follows resets the read
    // counter to 0.
    m_dev->fail_reads(5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m_remote.read(m_session, reply), VI_ERROR_TMO);
    }
    m_dev->queue_reply("ok\n");
    EXPECT_EQ(m_remote.read(m_session, reply), VI_SUCCESS);
    EXPECT_EQ(m_notified.load(), 0);
    EXPECT_EQ(m_remote.read_failures(), 0);

    // The sixth consecutive failure notifies and restarts the count.
    m_dev->fail_reads(6);
    for (int i = 0; i < 6; ++i) {
        m_remote.read(m_session, reply);
    }
    EXPECT_EQ(m_notified.load(), 1);
    // The seventh starts again from one: five more do not notify.
    m_dev->fail_reads(6);
    for (int i = 0; i < 5; ++i) {
        m_remote.read(m_session, reply);
    }
    EXPECT_EQ(m_remote.read_failures(), 5);
    EXPECT_EQ(m_notified.load(), 1);
    m_remote.read(m_session, reply);
    EXPECT_EQ(m_notified.load(), 2);
}

TEST_F(remote_fixture_t, writes_and_reads_count_separately)
{
    std::string reply;
    // Interleaved write and read failures leave each counter at 3, so neither reaches six.
    m_dev->fail_writes(3);
    m_dev->fail_reads(3);
    for (int i = 0; i < 3; ++i) {
        m_remote.write(m_session, "X\n");
        m_remote.read(m_session, reply);
    }
    EXPECT_EQ(m_remote.write_failures(), 3);
    EXPECT_EQ(m_remote.read_failures(), 3);
    EXPECT_EQ(m_notified.load(), 0);
    // Three more write failures bring the write counter to 6 and notify, even though reads failed
    // in between.
    m_dev->fail_writes(3);
    for (int i = 0; i < 3; ++i) {
        m_remote.write(m_session, "X\n");
    }
    EXPECT_EQ(m_notified.load(), 1);
}

TEST_F(remote_fixture_t, full_buffer_counts_as_failure_and_rest_is_not_read)
{
    const std::string longer(450, 'a');
    m_dev->queue_reply(longer + "\n");
    std::string reply;
    // The read fills read_buffer_size bytes without meeting the line feed and returns
    // VI_SUCCESS_MAX_CNT, which counts as a failure; the rest stays on the device.
    EXPECT_EQ(m_remote.read(m_session, reply), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(reply, std::string(remote_main_t::read_buffer_size, 'a'));
    EXPECT_EQ(m_remote.read_failures(), 1);
    EXPECT_EQ(m_dev->read_count(), 1);
    // A reply that ends on the line feed within the limit is a success.
    EXPECT_EQ(m_remote.read(m_session, reply), VI_SUCCESS);
    // 150 characters remain of the 450, so the first read took 300: read_buffer_size is 300.
    EXPECT_EQ(reply, std::string(150, 'a') + "\n");
    EXPECT_EQ(m_remote.read_failures(), 0);
}

TEST_F(remote_fixture_t, no_callback_means_no_notification_until_installed)
{
    m_remote.install_notify(nullptr);
    std::string reply;
    m_dev->fail_reads(8);
    // With no callback, seven failures push the counter to six, where it then holds.
    for (int i = 0; i < 7; ++i) {
        m_remote.read(m_session, reply);
    }
    EXPECT_EQ(m_remote.read_failures(), 6);  // held at the limit: cannot overflow
    m_remote.install_notify([this](plib_remote_notify_t) { ++m_notified; });
    // Once a callback is in place, the next failure finds the counter at the limit, notifies and
    // resets it to 0.
    m_remote.read(m_session, reply);
    EXPECT_EQ(m_notified.load(), 1);
    EXPECT_EQ(m_remote.read_failures(), 0);
}

TEST(remote, failure_counters_belong_to_one_service)
{
    const std::string name = "TEST0::COUNTERS::INSTR";
    auto dev = visa_test::register_device(name);
    // Two services, each opening its own session on one device.
    remote_main_t a;
    remote_main_t b;
    std::atomic<int> notified{0};
    a.install_notify([&](plib_remote_notify_t) { ++notified; });
    b.install_notify([&](plib_remote_notify_t) { ++notified; });
    std::uint32_t sa = 0;
    std::uint32_t sb = 0;
    ASSERT_EQ(a.open(name, sa), VI_SUCCESS);
    ASSERT_EQ(b.open(name, sb), VI_SUCCESS);
    dev->fail_reads(10);
    std::string reply;
    for (int i = 0; i < 5; ++i) {
        a.read(sa, reply);
        b.read(sb, reply);
    }
    // Ten failures in a row process-wide, but five per service: no notification.
    EXPECT_EQ(notified.load(), 0);
    EXPECT_EQ(a.read_failures(), 5);
    EXPECT_EQ(b.read_failures(), 5);
    a.close(sa);
    b.close(sb);
    visa_test::unregister_device(name);
}

TEST(remote, search_lists_only_resources_that_open)
{
    remote_main_t remote;
    // The vector is pre-filled so that the empty search can show it leaves the vector alone.
    std::vector<std::string> found{"kept"};
    // Nothing listed: the empty list is closed and its status returned.
    EXPECT_EQ(remote.find_resource(found), VI_SUCCESS);
    EXPECT_THAT(found, ElementsAre("kept"));

    auto a = visa_test::register_device("TEST0::A::INSTR");
    auto b = visa_test::register_device("TEST0::B::INSTR");
    auto c = visa_test::register_device("TEST0::C::INSTR");
    // Registered but not listed, so the search skips it, while resource_available still opens it
    // by name.
    auto hidden = visa_test::register_device("TEST0::HIDDEN::INSTR");
    a->set_listed(true);
    b->set_listed(true);
    c->set_listed(true);
    // Listed, but opening it fails, so the search drops it.
    b->fail_open(VI_ERROR_RSRC_NFOUND);
    found.clear();
    EXPECT_EQ(remote.find_resource(found), VI_SUCCESS);
    EXPECT_THAT(found, ElementsAre("TEST0::A::INSTR", "TEST0::C::INSTR"));
    EXPECT_EQ(a->open_sessions(), 0);  // the availability check closes again
    EXPECT_TRUE(remote.resource_available("TEST0::HIDDEN::INSTR"));
    EXPECT_FALSE(remote.resource_available("TEST0::B::INSTR"));
    // A name that is not a resource and a name nobody registered both report unavailable.
    EXPECT_FALSE(remote.resource_available("not a resource"));
    EXPECT_FALSE(remote.resource_available("TEST0::ABSENT::INSTR"));
    for (const char* n : {"TEST0::A::INSTR", "TEST0::B::INSTR", "TEST0::C::INSTR", "TEST0::HIDDEN::INSTR"}) {
        visa_test::unregister_device(n);
    }
}

TEST(remote, timeout_set_get_and_status_line)
{
    const std::string name = "TEST0::TMO::INSTR";
    auto dev = visa_test::register_device(name);
    remote_main_t remote;
    std::uint32_t s = 0;
    ASSERT_EQ(remote.open(name, s), VI_SUCCESS);

    ::testing::internal::CaptureStdout();
    // Each set_timeout prints one status line; the session that was never opened gets
    // VI_ERROR_INV_OBJECT and its text.
    EXPECT_EQ(remote.set_timeout(s, 7000), VI_SUCCESS);
    EXPECT_EQ(remote.set_timeout(0xDEAD, 7000), VI_ERROR_INV_OBJECT);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "_printf_vistatus: status = success\n"
              "_printf_vistatus: status = The given session reference is invalid.\n");
    int ms = 0;
    EXPECT_EQ(remote.get_timeout(s, ms), VI_SUCCESS);
    EXPECT_EQ(ms, 7000);
    EXPECT_EQ(remote.close(s), VI_SUCCESS);
    // A second close of the same session fails.
    EXPECT_NE(remote.close(s), VI_SUCCESS);
    visa_test::unregister_device(name);
}

TEST(remote, status_texts)
{
    EXPECT_EQ(remote_main_t::status_text(VI_ERROR_RSRC_NFOUND),
              "Insufficient location information or resource not present in the system.");
    EXPECT_EQ(remote_main_t::status_text(VI_ERROR_INTF_NUM_NCONFIG),
              "The interface type is valid, but the specified interface number is not configured.");
    // A code that status_text has no entry for gets the fallback text.
    EXPECT_EQ(remote_main_t::status_text(VI_ERROR_TMO), "unkown error");
}

TEST(remote, connect_record_is_kept)
{
    remote_main_t remote;
    remote_connect_record_t rec;
    rec.resource = "TCPIP0::127.0.0.5::inst0::INSTR";
    rec.opened_once = true;
    rec.session_open = true;
    rec.session = 17;
    remote.set_connect_record(rec);
    const auto got = remote.get_connect_record();
    EXPECT_EQ(got.resource, rec.resource);
    EXPECT_TRUE(got.opened_once);
    EXPECT_TRUE(got.session_open);
    EXPECT_EQ(got.session, 17u);
}

TEST(remote, without_resource_manager_every_operation_fails)
{
    ::testing::internal::CaptureStdout();
    // This constructor takes the function that opens the resource manager; this one reports
    // VI_ERROR_LIBRARY_NFOUND and leaves the handle at 0.
    remote_main_t remote([](std::uint32_t* rm) -> std::int32_t {
        *rm = 0;
        return VI_ERROR_LIBRARY_NFOUND;
    });
    const std::string banner = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(banner, HasSubstr("cannot open the VISA resource manager"));
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 1);
    EXPECT_EQ(remote.rm_status(), VI_ERROR_LIBRARY_NFOUND);

    std::vector<std::string> found;
    std::uint32_t s = 5;
    std::string reply = "x";
    int ms = 0;
    // Each call returns the stored resource-manager status, read still clears the reply, and the
    // search adds nothing.
    EXPECT_EQ(remote.find_resource(found), VI_ERROR_LIBRARY_NFOUND);
    EXPECT_EQ(remote.open("TEST0::ANY::INSTR", s), VI_ERROR_LIBRARY_NFOUND);
    EXPECT_EQ(remote.write(1, "X\n"), VI_ERROR_LIBRARY_NFOUND);
    EXPECT_EQ(remote.read(1, reply), VI_ERROR_LIBRARY_NFOUND);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(remote.query(1, "X?\n", reply, 0), VI_ERROR_LIBRARY_NFOUND);
    EXPECT_EQ(remote.get_timeout(1, ms), VI_ERROR_LIBRARY_NFOUND);
    EXPECT_EQ(remote.close(1), VI_ERROR_LIBRARY_NFOUND);
    EXPECT_FALSE(remote.resource_available("TEST0::ANY::INSTR"));
    EXPECT_TRUE(found.empty());
}

// The acquisition thread queries back to back; a disconnect waiting for the
// service must get its turn at the next release, not when the loop ends.
TEST(remote, callers_are_served_in_arrival_order)
{
    // remote_ticket_lock_t provides the lock and unlock that std::lock_guard needs.
    remote_ticket_lock_t order;
    std::atomic<bool> stop{false};
    std::atomic<int> holds{0};
    std::thread busy([&] {
        while (!stop.load()) {
            std::lock_guard<remote_ticket_lock_t> lk(order);
            ++holds;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The main thread waits until the busy thread has taken the lock twice, so that this caller
    // arrives while the loop is running.
    while (holds.load() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int before = holds.load();
    {
        std::lock_guard<remote_ticket_lock_t> lk(order);
        // At most the hold in progress and the one that may have taken its
        // ticket just before this caller.
        EXPECT_LE(holds.load() - before, 2);
    }
    const auto waited = std::chrono::steady_clock::now() - t0;
    stop = true;
    busy.join();
    // At most two 20 ms holds run before this caller gets the lock, about 40 ms, so 500 ms leaves
    // a wide margin.
    EXPECT_LT(waited, std::chrono::milliseconds(500));
}
