/*
 * Tests the process-wide timer singleton. add_timer takes a callback, a period in ms, a fire count
 * (or infinite) and an enabled flag, and returns an id. Callbacks run on the timer's thread, so
 * tests share results through atomics or a mutex and poll them with eventually. The singleton
 * outlives each test, so each test removes the timers it leaves in the table. Enabling or
 * restarting resets the elapsed time, a spent finite timer stays in the table, and an unknown id
 * aborts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nsp_src/lib/lib_timer/lib_timer.h"

using namespace std::chrono_literals;

namespace {

// Waits for conditions the timer thread makes true, with a generous bound.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms)
{
    // The deadline uses steady_clock, so changes to the wall clock do not shorten or stretch the
    // wait. The predicate is polled every 2 ms.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

lib_timer_t& timer()
{
    return lib_timer_t::instance();
}

}  // namespace

TEST(lib_timer, single_instance_and_increasing_ids)
{
    EXPECT_EQ(&lib_timer_t::instance(), &lib_timer_t::instance());
    // A 1000 ms disabled timer never fires during the test, so only the ids matter.
    const auto a = timer().add_timer([](int) {}, 1000, 1, false);
    const auto b = timer().add_timer([](int) {}, 1000, 1, false);
    EXPECT_GT(b, a);
    timer().remove_timer(a);
    const auto c = timer().add_timer([](int) {}, 1000, 1, false);
    // Id c was added after a was removed and still comes out above b.
    EXPECT_GT(c, b);  // identifiers are never reused
    timer().remove_timer(b);
    timer().remove_timer(c);
    timer().remove_timer(c);  // absent ids are ignored
}

TEST(lib_timer, disabled_timer_waits_until_enabled)
{
    std::atomic<int> fired{0};
    std::atomic<int> arg{-1};
    const auto id = timer().add_timer(
        [&](int a) {
            arg = a;
            ++fired;
        },
        20, lib_timer_t::infinite, false);
    EXPECT_FALSE(timer().is_enabled(id));
    // 120 ms is six 20 ms periods, and none of them fires while the timer is disabled.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(fired.load(), 0);

    timer().set_enabled(id, true);
    EXPECT_TRUE(timer().is_enabled(id));
    // Three fires at 20 ms take about 60 ms once enabled, far inside the 3 s bound.
    EXPECT_TRUE(eventually([&] { return fired.load() >= 3; }));
    EXPECT_EQ(arg.load(), 0);
    timer().set_enabled(id, false);
    EXPECT_FALSE(timer().is_enabled(id));
    timer().remove_timer(id);
}

TEST(lib_timer, enabling_restarts_the_period)
{
    std::atomic<int> fired{0};
    const auto id = timer().add_timer([&](int) { ++fired; }, 300, lib_timer_t::infinite, true);
    std::this_thread::sleep_for(200ms);  // 2/3 of the period accumulated
    timer().set_enabled(id, false);
    timer().set_enabled(id, true);
    std::this_thread::sleep_for(200ms);  // would have fired had elapsed been kept
    // Worked: 200 + 200 = 400 ms exceeds the 300 ms period. Zero fires shows the disable and
    // enable pair reset the elapsed time to 0, so the first fire is due 300 ms after the
    // re-enable.
    EXPECT_EQ(fired.load(), 0);
    EXPECT_TRUE(eventually([&] { return fired.load() == 1; }));
    timer().remove_timer(id);
}

TEST(lib_timer, finite_count_and_restart)
{
    std::atomic<int> fired{0};
    const auto id = timer().add_timer([&](int) { ++fired; }, 10, 3, true);
    EXPECT_TRUE(eventually([&] { return fired.load() == 3; }));
    // 100 ms is ten more periods, and the count stays at 3 because the timer is spent.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fired.load(), 3);
    EXPECT_TRUE(timer().is_enabled(id));  // spent, but stays in the table

    // Passing infinite as the period keeps 10 ms, and the count starts over at the original 3. The
    // total therefore climbs to 6 and stops there.
    timer().restart(id, lib_timer_t::infinite, true);
    EXPECT_TRUE(eventually([&] { return fired.load() == 6; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fired.load(), 6);
    timer().remove_timer(id);
}

TEST(lib_timer, restart_keeps_or_replaces_the_period)
{
    std::atomic<int> fired{0};
    const auto id = timer().add_timer([&](int) { ++fired; }, 250, lib_timer_t::infinite, false);
    timer().restart(id, lib_timer_t::infinite, true);  // keeps 250 ms
    // 120 ms is below the kept 250 ms period, so nothing has fired yet.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(fired.load(), 0);
    timer().restart(id, 10, true);
    EXPECT_TRUE(eventually([&] { return fired.load() >= 2; }));
    // A restart with false both replaces the period and leaves the timer disabled.
    timer().restart(id, 100000, false);
    EXPECT_FALSE(timer().is_enabled(id));
    timer().remove_timer(id);
}

TEST(lib_timer, removal_from_own_callback)
{
    std::atomic<int> fired{0};
    std::atomic<std::uint32_t> self{0};
    std::atomic<bool> ready{false};
    const auto id = timer().add_timer(
        [&](int) {
            // The 10 ms timer is added enabled and may fire before add_timer's result reaches
            // self. Spinning on ready keeps the callback from removing id 0.
            while (!ready.load()) {
                std::this_thread::yield();
            }
            ++fired;
            // Removing its own entry from inside its callback must return, and must leave no
            // further fire pending.
            timer().remove_timer(self.load());
        },
        10, lib_timer_t::infinite, true);
    self = id;
    ready = true;
    EXPECT_TRUE(eventually([&] { return fired.load() == 1; }));
    std::this_thread::sleep_for(100ms);
    // 100 ms is ten periods with no second fire, so the removal held.
    EXPECT_EQ(fired.load(), 1);
}

TEST(lib_timer, due_in_same_tick_run_in_added_order_and_removed_ones_are_skipped)
{
    std::mutex m;
    std::vector<std::string> order;
    std::atomic<std::uint32_t> victim{0};
    auto log = [&](const char* what) {
        std::lock_guard<std::mutex> lk(m);
        order.emplace_back(what);
    };
    // All three are added disabled and enabled by one restart each inside a
    // single callback-free window; equal periods make them fall due together.
    const auto a = timer().add_timer(
        [&](int) {
            log("a");
            timer().remove_timer(victim.load());  // c is due in this tick too
        },
        50, 1, false);
    const auto b = timer().add_timer([&](int) { log("b"); }, 50, 1, false);
    const auto c = timer().add_timer([&](int) { log("c"); }, 50, 1, false);
    victim = c;
    // Enabling inside a callback runs under no tick in between.
    std::atomic<bool> armed{false};
    const auto arm = timer().add_timer(
        [&](int) {
            timer().set_enabled(a, true);
            timer().set_enabled(b, true);
            timer().set_enabled(c, true);
            armed = true;
        },
        0, 1, true);
    ASSERT_TRUE(eventually([&] { return armed.load(); }));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(m);
        return order.size() >= 2;
    }));
    // The extra 100 ms gives c time to run if a's removal of it had not held.
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> lk(m);
        // a runs before b by order of adding. c, due in the same tick, is skipped because a
        // removed it.
        EXPECT_THAT(order, ::testing::ElementsAre("a", "b"));
    }
    // c is already gone. arm is spent but stays in the table, so it is removed too.
    timer().remove_timer(a);
    timer().remove_timer(b);
    timer().remove_timer(arm);
}

TEST(lib_timer, remove_from_another_thread_waits_for_running_callback)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    const auto id = timer().add_timer(
        [&](int) {
            // exchange returns the earlier value, so only the first run sleeps and later fires
            // return at once.
            if (inside.exchange(true)) {
                return;
            }
            std::this_thread::sleep_for(150ms);
            finished = true;
        },
        10, lib_timer_t::infinite, true);
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    // remove_timer must block until the running callback returns. Otherwise finished could still
    // be false here, and the callback would outlive the locals it captured.
    timer().remove_timer(id);
    EXPECT_TRUE(finished.load());  // the callback's captures may die now
}

TEST(lib_timer, throwing_callback_does_not_stop_the_timer)
{
    std::atomic<int> fired{0};
    // bad throws on both of its two fires. good must keep firing past them, reaching five fires at
    // 10 ms each.
    const auto bad = timer().add_timer([](int) { throw std::runtime_error("boom"); }, 10, 2, true);
    const auto good = timer().add_timer([&](int) { ++fired; }, 10, lib_timer_t::infinite, true);
    EXPECT_TRUE(eventually([&] { return fired.load() >= 5; }));
    timer().remove_timer(bad);
    timer().remove_timer(good);
}

TEST(lib_timer_death, unknown_id_is_a_programming_error)
{
    // The threadsafe style runs each death test in a fresh process, because the timer's thread is
    // already running in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The abort message must hold the failed expression and the file name.
    EXPECT_DEATH(lib_timer_t::instance().set_enabled(0xFFFFFF00u, true), "e != nullptr.*lib_timer");
    EXPECT_DEATH(lib_timer_t::instance().restart(0xFFFFFF00u, 10, true), "e != nullptr.*lib_timer");
    EXPECT_DEATH(lib_timer_t::instance().is_enabled(0xFFFFFF00u), "e != nullptr.*lib_timer");
}
