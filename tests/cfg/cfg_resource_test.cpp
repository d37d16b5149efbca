/*
 * Checks how cfg_resource_mngr_t keeps saved instrument resources and searches for more. Its
 * static parse turns file text into a sorted set of unique lines and serialize turns the set back
 * into text. The manager reads its file when it is built and writes it only when it is destroyed.
 * It runs the search function it was given away from the caller. The tests pass it a search whose
 * answers and call count they control, then poll until the results of each background search show.
 */
#include "cfg/cfg_resource_mngr.h"

#include "nsp_src/lib/lib_timer/lib_timer.h"
#include "support/test_files.h"
#include "support/test_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Fixes the polling step of arbel_test::wait_for at 5 ms and sets a 5 s default limit, so each
// test only states its condition.
template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    return arbel_test::wait_for(pred, limit, 5ms);
}

// A search that answers a fixed list and counts its calls.
struct fake_search_t {
    // A shared_ptr, so the closure built by fn() and the test bump and read the same counter,
    // whichever of them lives longer.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::vector<std::string> names;
    cfg_resource_mngr_t::scan_fn_t fn() const
    {
        auto c = calls;
        // Copied when fn() is called: names set later never reach a closure already handed out, so
        // tests fill names before calling fn().
        auto n = names;
        return [c, n] {
            ++*c;
            return n;
        };
    }
};

} // namespace

TEST(cfg_resource_ini, lines_become_a_sorted_unique_set)
{
    const struct {
        const char* name;
        std::string text;
        std::set<std::string> entries;
    } cases[] = {
        {"duplicate", "TCPIP0::1.2.3.4::inst0::INSTR\nTCPIP0::1.2.3.4::inst0::INSTR\n",
         {"TCPIP0::1.2.3.4::inst0::INSTR"}},
        {"order", "b\na\n", {"a", "b"}},
        {"empty line kept", "a\n\nb\n", {"", "a", "b"}},
        {"no final newline", "a\nb", {"a", "b"}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"binary skipped", std::string("a\n\x01\x02\xff\x00z\nb\n", 11), {"a", "b"}},
        {"long line skipped", "a\n" + std::string(5000, 'x') + "\nb\n", {"a", "b"}},
        {"empty file", "", {}},
    };
    // SCOPED_TRACE tags a failure with the case name, since every case runs through the same
    // EXPECT.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cfg_resource_mngr_t::parse(c.text), c.entries);
    }
    // Each entry is written in set order followed by a newline, so the empty entry sorts first and
    // gives a leading blank line.
    EXPECT_EQ(cfg_resource_mngr_t::serialize({"", "a", "b"}), "\na\nb\n");

    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += "r" + std::to_string(i) + "\n";
    // 5000 distinct lines come back as exactly max_entries entries, so parse stops adding once the
    // cap is reached.
    EXPECT_EQ(cfg_resource_mngr_t::parse(many).size(), cfg_resource_mngr_t::max_entries);
}

TEST(cfg_resource_mngr, file_read_at_start_and_written_at_end)
{
    test_tmp_dir_t dir("cfg_resource");
    const std::string ini = dir.path("resource.ini");
    // The file holds a duplicate, a blank line and unsorted entries, so the list below shows
    // dedup, kept blank and sort order together.
    test_write_all(ini, "TCPIP0::10.0.0.2::inst0::INSTR\n\nTCPIP0::10.0.0.1::inst0::INSTR\n"
                        "TCPIP0::10.0.0.2::inst0::INSTR\n");
    fake_search_t search;
    {
        cfg_resource_mngr_t m(ini, search.fn());
        std::vector<std::string> out;
        m.list(out);
        EXPECT_EQ(out, (std::vector<std::string>{"", "TCPIP0::10.0.0.1::inst0::INSTR",
                                                 "TCPIP0::10.0.0.2::inst0::INSTR"}));
        EXPECT_TRUE(m.add("TCPIP0::10.0.0.3::inst0::INSTR"));
        EXPECT_FALSE(m.add("TCPIP0::10.0.0.3::inst0::INSTR"));
        // A newline inside a resource is refused, because serialize separates entries with
        // newlines and would split it into two.
        EXPECT_FALSE(m.add("TCPIP0::a\nb::inst0::INSTR"));
        EXPECT_TRUE(m.remove("TCPIP0::10.0.0.1::inst0::INSTR"));
        EXPECT_FALSE(m.remove("TCPIP0::10.0.0.1::inst0::INSTR"));
        // The file changes only at the end.
        EXPECT_NE(test_read_all(ini).find("10.0.0.1"), std::string::npos);
    }
    // Written once the manager is destroyed: .1 removed, .3 added, blank line still first.
    EXPECT_EQ(test_read_all(ini), "\nTCPIP0::10.0.0.2::inst0::INSTR\nTCPIP0::10.0.0.3::inst0::INSTR\n");
}

TEST(cfg_resource_mngr, missing_or_unusable_file_starts_empty)
{
    test_tmp_dir_t dir("cfg_resource");
    fake_search_t search;
    {
        cfg_resource_mngr_t m(dir.path("resource.ini"), search.fn());
        std::vector<std::string> out;
        m.list(out);
        EXPECT_TRUE(out.empty());
    }
    // Destroying a manager that found no file leaves an empty file behind.
    EXPECT_EQ(test_read_all(dir.path("resource.ini")), "");
    // A folder where the file should be: nothing read, nothing written.
    ::mkdir(dir.path("d.ini").c_str(), 0755);
    cfg_resource_mngr_t m(dir.path("d.ini"), search.fn());
    // With a folder in that place, save reports failure instead of writing.
    EXPECT_FALSE(m.save());
}

TEST(cfg_resource_mngr, search_runs_once_per_request_and_lists_both_sets)
{
    test_tmp_dir_t dir("cfg_resource");
    test_write_all(dir.path("resource.ini"), "TCPIP0::127.0.0.9::inst0::INSTR\n");
    fake_search_t search;
    search.names = {"USB0::0x1::0x2::SN::INSTR", "TCPIP0::127.0.0.9::inst0::INSTR"};
    cfg_resource_mngr_t m(dir.path("resource.ini"), search.fn());
    std::atomic<int> finished{0};
    // Called once for each finished search. The counts below compare it with scan_count.
    m.install_scan_finished([&] { ++finished; });

    // The first search follows the first use.
    ASSERT_TRUE(wait_for([&] { return m.scan_count() == 1; }));
    EXPECT_EQ(*search.calls, 1);
    EXPECT_TRUE(wait_for([&] { return finished == 1; }));

    std::vector<std::string> out;
    m.list(out);
    // Saved first, then found: a saved resource that answers appears twice.
    EXPECT_EQ(out, (std::vector<std::string>{"TCPIP0::127.0.0.9::inst0::INSTR", "TCPIP0::127.0.0.9::inst0::INSTR",
                                             "USB0::0x1::0x2::SN::INSTR"}));

    // Not periodic: no further search without a request.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m.scan_count(), 1u);

    // Two requests back to back give one search.
    out.clear();
    // Fills out with the current list and asks for a search. A second request made while the first
    // is still pending is merged into it, so scan_count reaches 2 and stays there.
    m.list_and_rescan(out);
    EXPECT_EQ(out.size(), 3u);
    m.list_and_rescan(out);
    ASSERT_TRUE(wait_for([&] { return m.scan_count() == 2; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m.scan_count(), 2u);
    EXPECT_EQ(finished, 2);
}

TEST(cfg_resource_mngr, failed_search_empties_the_found_set)
{
    test_tmp_dir_t dir("cfg_resource");
    auto fail = std::make_shared<std::atomic<bool>>(false);
    // The search throws once fail is set. The failed search still counts in scan_count, and it
    // empties the found list.
    cfg_resource_mngr_t m(dir.path("resource.ini"), [fail]() -> std::vector<std::string> {
        if (*fail)
            throw std::runtime_error("no VISA");
        return {"USB0::0x1::0x2::SN::INSTR"};
    });
    ASSERT_TRUE(wait_for([&] { return m.scan_count() == 1; }));
    std::vector<std::string> out;
    m.list(out);
    EXPECT_EQ(out.size(), 1u);
    *fail = true;
    m.list_and_rescan(out);
    ASSERT_TRUE(wait_for([&] { return m.scan_count() == 2; }));
    out.clear();
    m.list(out);
    EXPECT_TRUE(out.empty());
}

TEST(cfg_resource_mngr, slow_search_never_holds_up_the_timer_thread)
{
    test_tmp_dir_t dir("cfg_resource");
    std::atomic<bool> release{false};
    std::atomic<std::thread::id> search_thread{};
    // Blocks until the test sets release. This holds a search under way while the timer thread is
    // checked.
    cfg_resource_mngr_t m(dir.path("resource.ini"), [&]() -> std::vector<std::string> {
        search_thread = std::this_thread::get_id();
        wait_for([&] { return release.load(); }, 10000ms);
        return {};
    });

    // Another timer task keeps firing while the search blocks.
    std::atomic<int> ticks{0};
    std::atomic<std::thread::id> timer_thread{};
    const std::uint32_t id = lib_timer_t::instance().add_timer(
        [&](int) {
            timer_thread = std::this_thread::get_id();
            ++ticks;
        },
        10, lib_timer_t::infinite, true);
    ASSERT_TRUE(wait_for([&] { return search_thread.load() != std::thread::id{}; }));
    const int before = ticks;
    // Ten ticks of 10 ms timer task arrive while the search is blocked, so the search is not
    // running on the timer thread.
    EXPECT_TRUE(wait_for([&] { return ticks >= before + 10; }, 3000ms));
    // Lists answer while the search is under way.
    std::vector<std::string> out;
    m.list(out);
    EXPECT_NE(search_thread.load(), timer_thread.load());
    // Releasing the search lets it return and be counted before m and the locals its search
    // captures go out of scope.
    release = true;
    lib_timer_t::instance().remove_timer(id);
    ASSERT_TRUE(wait_for([&] { return m.scan_count() == 1; }));
}

TEST(cfg_resource_mngr, concurrent_use_while_searching)
{
    test_tmp_dir_t dir("cfg_resource");
    std::atomic<int> n{0};
    // Each search returns a new name, so successive found sets differ.
    cfg_resource_mngr_t m(dir.path("resource.ini"), [&] {
        return std::vector<std::string>{"USB0::0x1::0x2::S" + std::to_string(++n) + "::INSTR"};
    });
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        int i = 0;
        while (!stop) {
            std::vector<std::string> out;
            m.list_and_rescan(out);
            // Adds and removes cycle over seven addresses three apart, so some calls succeed and
            // others hit a duplicate or a missing entry. For example, when i is 0 the call adds .0
            // and removes .3, which is not there yet.
            m.add("TCPIP0::127.0.0." + std::to_string(i % 7) + "::inst0::INSTR");
            m.remove("TCPIP0::127.0.0." + std::to_string((i + 3) % 7) + "::inst0::INSTR");
            ++i;
            std::this_thread::sleep_for(1ms);
        }
    });
    // Passes once three searches finish while the loop keeps changing the list. A deadlock would
    // show as a time-out here.
    EXPECT_TRUE(wait_for([&] { return m.scan_count() >= 3; }));
    stop = true;
    gui.join();
}
