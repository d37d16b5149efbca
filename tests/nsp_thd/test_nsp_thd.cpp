/*
 * Tests the message-passing layer. A msg_t subclass overrides handler (and optionally
 * handler_second) for its argument types. send blocks until the service thread has run the handler
 * and returns its status, or rethrows its exception. post queues a copy of the arguments and
 * returns. post_if_idle is dropped while a post of the same object is queued or running. A
 * msg_manager_t holds the queue, and service_thread_entry drains it on a named thread until the
 * stop flag is set and interrupt wakes it. The tests cover arrival order, one-at-a-time dispatch,
 * CPU use while waiting, stop and reopen, freeing of post copies, and aborts on misuse.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nsp_src/lib/thd/lib_thd_common.h"
#include "nsp_src/lib/thd/lib_thd_msg.h"
#include "nsp_src/lib/thd/lib_thd_msg_manager.h"

using namespace nsp::thd;
using namespace std::chrono_literals;

namespace {

// Adds its two inputs into the third; the second handler subtracts.
class add_msg_t : public msg_t<const int, const int, int> {
public:
    // calls counts handler runs, and delay_ms stretches each run. The fields are atomic because
    // the service thread writes them while the test reads them.
    std::atomic<int> calls{0};
    // in_handler counts handlers inside at once. A nonzero old value from fetch_add means two ran
    // together, which bumps overlap.
    std::atomic<int> in_handler{0};
    std::atomic<int> overlap{0};
    std::atomic<int> delay_ms{0};
    // thread_name is written on the service thread. The test reads it only after send returns,
    // which waits for the handler.
    std::string thread_name;

protected:
    // Returns the sum as the status when it is negative, and 0 otherwise. For example, (-9, 2)
    // gives out = -7 and status -7.
    int handler(const int* a, const int* b, int* out) override
    {
        if (in_handler.fetch_add(1) != 0) {
            overlap.fetch_add(1);
        }
        ++calls;
        thread_name = get_thread_name();
        if (delay_ms.load() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
        }
        *out = *a + *b;
        in_handler.fetch_sub(1);
        return *out < 0 ? *out : 0;
    }
    // Reached through send_second. It writes the difference, always returns 7, and leaves calls
    // unchanged.
    int handler_second(const int* a, const int* b, int* out) override
    {
        *out = *a - *b;
        return 7;
    }
};

// Counts live instances, so that heap copies of posts can be checked.
struct tracked_t {
    // live counts instances: every constructor adds one and the destructor takes one away. Back at
    // 0, every copy made for a post has been destroyed.
    static std::atomic<int> live;
    std::string text;
    explicit tracked_t(std::string t) : text(std::move(t)) { ++live; }
    tracked_t(const tracked_t& o) : text(o.text) { ++live; }
    tracked_t(tracked_t&& o) noexcept : text(std::move(o.text)) { ++live; }
    ~tracked_t() { --live; }
};
// live is shared by all tests, so each test that checks it must end with every post dispatched or
// freed.
std::atomic<int> tracked_t::live{0};

class post_msg_t : public msg_t<const tracked_t, int> {
public:
    std::vector<std::string> seen;  // service thread only until joined
    std::atomic<int> calls{0};
    // While hold is set, the handler spins, so the post counts as running and the test can probe
    // post_if_idle.
    std::atomic<bool> hold{false};

protected:
    int handler(const tracked_t* t, int* n) override
    {
        while (hold.load()) {
            std::this_thread::sleep_for(1ms);
        }
        seen.push_back(t->text + ":" + std::to_string(*n));
        ++calls;
        return 0;
    }
};

// Overrides no handler, so dispatching it aborts, as the death test expects.
class bare_msg_t : public msg_t<int> {};

// Wraps a manager, two messages and a service thread. With start set, it registers the messages
// and starts the thread at once. The destructor stops the thread and joins it before the members
// are destroyed.
class service_t {
public:
    msg_manager_t mngr;
    add_msg_t add;
    post_msg_t post;
    std::atomic<bool> stop{false};
    std::thread th;

    explicit service_t(bool start = true)
    {
        if (start) {
            register_all();
            run();
        }
    }
    void register_all()
    {
        mngr.register_msg(&add);
        mngr.register_msg(&post);
    }
    // The arguments are the thread name "svc" and a time-out of 50. std::ref is needed because
    // std::thread would otherwise copy the manager and the stop flag.
    void run() { th = std::thread(service_thread_entry, std::ref(mngr), "svc", 50u, std::ref(stop)); }
    ~service_t()
    {
        // stop is set before interrupt, so the woken thread sees the flag and ends.
        stop = true;
        mngr.interrupt();
        if (th.joinable()) {
            th.join();
        }
    }
};

// Returns the thread's CPU time in ms, or -1 if its clock cannot be obtained. For example, 1 s and
// 500000 ns give 1000.5.
double thread_cpu_ms(pthread_t th)
{
    clockid_t cid;
    if (pthread_getcpuclockid(th, &cid) != 0) {
        return -1;
    }
    timespec ts{};
    clock_gettime(cid, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

TEST(nsp_thd_msg, send_runs_handler_on_service_thread)
{
    service_t svc;
    int out = 0;
    EXPECT_EQ(svc.add.send(2, 3, out), 0);
    EXPECT_EQ(out, 5);
    // The handler ran on the service thread, which service_thread_entry named "svc".
    EXPECT_EQ(svc.add.thread_name, "svc");
    // A negative status arrives unchanged.
    EXPECT_EQ(svc.add.send(-9, 2, out), -7);
    EXPECT_EQ(out, -7);
    // 10 - 4 = 6, with handler_second's fixed status 7.
    EXPECT_EQ(svc.add.send_second(10, 4, out), 7);
    EXPECT_EQ(out, 6);
    // Only the two send calls ran handler. send_second does not count.
    EXPECT_EQ(svc.add.calls.load(), 2);
}

TEST(nsp_thd_msg, send_before_registration_waits_then_completes)
{
    // Not started: the send below waits until the other thread registers the messages and starts
    // the service after 60 ms.
    service_t svc(false);
    std::thread later([&] {
        std::this_thread::sleep_for(60ms);
        svc.register_all();
        svc.run();
    });
    int out = 0;
    EXPECT_EQ(svc.add.send(20, 22, out), 0);
    EXPECT_EQ(out, 42);
    later.join();
}

TEST(nsp_thd_msg, disabled_object_returns_zero_without_queueing)
{
    service_t svc;
    // While the manager is disabled, send returns 0 without running the handler, leaving out at
    // -1, and post_if_idle refuses.
    svc.mngr.set_enabled(false);
    int out = -1;
    EXPECT_EQ(svc.add.send(-5, 1, out), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(svc.add.calls.load(), 0);
    EXPECT_FALSE(svc.post.post_if_idle(tracked_t("x"), 1));
    svc.mngr.set_enabled(true);
    // -5 + 1 = -4 is negative, so it comes back as the status.
    EXPECT_EQ(svc.add.send(-5, 1, out), -4);
    EXPECT_EQ(svc.add.calls.load(), 1);
}

TEST(nsp_thd_msg, concurrent_callers_are_served_one_at_a_time)
{
    service_t svc;
    // A 1 ms handler widens the window in which a second caller could get in.
    svc.add.delay_ms = 1;
    constexpr int threads = 4;
    constexpr int calls = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i) {
                int out = 0;
                // t * 1000 + i is unique per thread and call because i stays below 25, so a result
                // delivered to the wrong caller shows as out != a + 1.
                const int a = t * 1000 + i;
                svc.add.send(a, 1, out);
                if (out != a + 1) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& c : callers) {
        c.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(svc.add.overlap.load(), 0);
    // 4 threads × 25 calls = 100 handler runs.
    EXPECT_EQ(svc.add.calls.load(), threads * calls);
}

TEST(nsp_thd_msg, calls_and_posts_from_many_threads_mix_safely)
{
    std::atomic<int> wrong{0};
    {
        service_t svc;
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    int out = 0;
                    const int a = t * 100000 + i;
                    // Even i uses send and odd i uses send_second, so both handlers interleave
                    // with other threads' calls.
                    if (i % 2 == 0) {
                        svc.add.send(a, 3, out);
                        // The bool adds 1 on a wrong result.
                        wrong += out != a + 3;
                    } else {
                        wrong += svc.add.send_second(a, 3, out) != 7 || out != a - 3;
                    }
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Each post copies the temporary into its queued record. The record's copy is
                // destroyed after dispatch.
                svc.post.post(tracked_t("m"), i);
                if (i % 50 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
        for (auto& th : threads) {
            th.join();
        }
        int out = 0;
        // The send is queued after all 500 posts, so all of them have run once it returns.
        svc.add.send(0, 0, out);  // behind every post
        EXPECT_EQ(svc.post.calls.load(), 500);
        EXPECT_EQ(svc.add.overlap.load(), 0);
    }
    // These are checked after svc is destroyed and its thread joined, so no post copy can still be
    // alive.
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(tracked_t::live.load(), 0);
}

TEST(nsp_thd_msg, many_fast_calls_keep_results_apart)
{
    // Calls in a row: the service catches each next one in its short spin.
    service_t svc;
    for (int i = 0; i < 20000; ++i) {
        int out = 0;
        ASSERT_EQ(svc.add.send(i, i, out), 0);
        ASSERT_EQ(out, 2 * i);
    }
}

TEST(nsp_thd_msg, calls_with_both_threads_on_one_cpu)
{
    // Caller and service share a CPU: waits must yield or block, never
    // spin the other side out.
    cpu_set_t one;
    // one holds only CPU 0. all saves the current mask so it can be restored.
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    cpu_set_t all;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
    // Pins the test thread. The service thread started afterwards inherits the same single CPU.
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    {
        service_t svc;  // its thread inherits the single CPU
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 5000; ++i) {
            int out = 0;
            ASSERT_EQ(svc.add.send(i, 1, out), 0);
            ASSERT_EQ(out, i + 1);
        }
        // 5000 round trips must take under 20 s, so neither side may spin while the other needs
        // the CPU.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
        svc.add.delay_ms = 50;  // a slow handler: the caller must let it run
        int out = 0;
        EXPECT_EQ(svc.add.send(2, 2, out), 0);
        EXPECT_EQ(out, 4);
    }
    // Restores the original mask so later tests are not pinned. The result is not checked.
    pthread_setaffinity_np(pthread_self(), sizeof all, &all);
}

TEST(nsp_thd_msg, long_call_and_idle_service_use_no_cpu)
{
    service_t svc;
    int out = 0;
    // The first send returns only after the service thread has run a handler, so it is up before
    // CPU time is measured.
    svc.add.send(1, 1, out);  // the service thread is running now

    const double svc_before = thread_cpu_ms(svc.th.native_handle());
    std::this_thread::sleep_for(400ms);
    const double svc_idle = thread_cpu_ms(svc.th.native_handle()) - svc_before;
    EXPECT_GE(svc_idle, 0.0);
    // Under 40 ms of CPU in 400 ms, below 10%, counts as sleeping.
    EXPECT_LT(svc_idle, 40.0) << "idle service thread spun";

    // The handler now sleeps 400 ms, and the caller must block rather than poll for it.
    svc.add.delay_ms = 400;
    const double me_before = thread_cpu_ms(pthread_self());
    svc.add.send(1, 1, out);
    const double me_wait = thread_cpu_ms(pthread_self()) - me_before;
    EXPECT_LT(me_wait, 40.0) << "caller spun while the handler slept";
}

TEST(nsp_thd_msg, recv_one_times_out_and_zero_means_a_day)
{
    msg_manager_t mngr;
    const auto t0 = std::chrono::steady_clock::now();
    // With nothing registered, recv_one(30) returns after at least 30 ms.
    mngr.recv_one(30);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);

    EXPECT_EQ(msg_manager_t::default_timeout_ms, 8640000u);
    add_msg_t add;
    mngr.register_msg(&add);
    std::atomic<bool> returned{false};
    std::thread rx([&] {
        // recv_one(0) keeps waiting until a record arrives. The send below is dispatched by this
        // call, which then returns.
        mngr.recv_one(0);
        returned = true;
    });
    std::this_thread::sleep_for(200ms);
    // 200 ms later the receiver is still waiting.
    EXPECT_FALSE(returned.load());
    int out = 0;
    EXPECT_EQ(add.send(1, 2, out), 0);
    rx.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(out, 3);
}

TEST(nsp_thd_msg, interrupt_ends_the_wait_once)
{
    msg_manager_t mngr;
    std::thread rx([&] { mngr.recv_one(0); });
    std::this_thread::sleep_for(50ms);
    mngr.interrupt();
    rx.join();  // would wait a day otherwise
    // An interrupt with no waiter is kept. The next recv_one returns at once and consumes it, so
    // recv_one(20) then waits its full 20 ms.
    mngr.interrupt();
    const auto t0 = std::chrono::steady_clock::now();
    mngr.recv_one(0);  // pending interrupt: returns at once
    mngr.recv_one(20);  // consumed: times out normally
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
}

TEST(nsp_thd_msg, posts_run_in_order_and_own_their_copies)
{
    {
        service_t svc;
        for (int i = 0; i < 3; ++i) {
            svc.post.post(tracked_t("p"), i);
        }
        int out = 0;
        svc.add.send(0, 0, out);  // queued behind the posts
        EXPECT_EQ(svc.post.calls.load(), 3);
        // seen is read here without a lock, after the send has returned, because the service
        // thread has finished the posts by then.
        EXPECT_THAT(svc.post.seen, ::testing::ElementsAre("p:0", "p:1", "p:2"));
    }
    EXPECT_EQ(tracked_t::live.load(), 0);
}

TEST(nsp_thd_msg, post_if_idle_is_dropped_while_one_is_queued_or_running)
{
    service_t svc;
    // hold keeps post a inside its handler.
    svc.post.hold = true;
    ASSERT_TRUE(svc.post.post_if_idle(tracked_t("a"), 1));
    // Wait until the service has taken it (and is held inside the handler).
    while (svc.mngr.queued() != 0) {
        std::this_thread::sleep_for(1ms);
    }
    // posts_pending counts this object's posts that are queued or running, so a counts while held.
    EXPECT_EQ(svc.post.posts_pending(), 1);
    EXPECT_FALSE(svc.post.post_if_idle(tracked_t("b"), 2));  // running
    svc.post.post(tracked_t("c"), 3);                         // a plain post still queues
    EXPECT_FALSE(svc.post.post_if_idle(tracked_t("d"), 4));  // queued
    svc.post.hold = false;
    int out = 0;
    svc.add.send(0, 0, out);
    EXPECT_EQ(svc.post.posts_pending(), 0);
    // b and d were dropped, while a and c ran in order.
    EXPECT_THAT(svc.post.seen, ::testing::ElementsAre("a:1", "c:3"));
    // posts_pending is back at 0, so post_if_idle accepts again.
    EXPECT_TRUE(svc.post.post_if_idle(tracked_t("e"), 5));
    svc.add.send(0, 0, out);
    EXPECT_THAT(svc.post.seen, ::testing::ElementsAre("a:1", "c:3", "e:5"));
    // The copies of the dropped posts were destroyed too.
    EXPECT_EQ(tracked_t::live.load(), 0);
}

namespace {

// Throws on its first run.
class post_throws_once_msg_t : public msg_t<> {
public:
    std::atomic<int> runs{0};

protected:
    int handler() override
    {
        // fetch_add returns the old count, so only the first run throws.
        if (runs.fetch_add(1) == 0) {
            throw std::runtime_error("first step failed");
        }
        return 0;
    }
};

}  // namespace

TEST(nsp_thd_msg, post_if_idle_accepts_again_after_a_handler_threw)
{
    msg_manager_t mngr;
    post_throws_once_msg_t trig;
    add_msg_t add;
    mngr.register_msg(&trig);
    mngr.register_msg(&add);
    std::atomic<bool> stop{false};
    std::thread th(service_thread_entry, std::ref(mngr), "thr", 0u, std::ref(stop));
    int out = 0;
    ASSERT_TRUE(trig.post_if_idle());
    // This send is queued after the trig post, so on return trig has run and thrown.
    add.send(0, 0, out);
    // The pending count fell even though the handler threw. Otherwise post_if_idle would refuse
    // forever.
    EXPECT_EQ(trig.posts_pending(), 0);
    EXPECT_TRUE(trig.post_if_idle());
    add.send(0, 0, out);
    EXPECT_EQ(trig.runs.load(), 2);
    stop = true;
    mngr.interrupt();
    th.join();
}

namespace {

// Logs its input, posted or called; input 0 waits while hold is set.
class log_msg_t : public msg_t<const int> {
public:
    std::atomic<bool> hold{false};
    std::atomic<bool> holding{false};
    std::mutex mutex;
    std::vector<int> log;

protected:
    int handler(const int* v) override
    {
        // Only input 0 waits. holding tells the test the service thread is inside the handler.
        while (*v == 0 && hold.load()) {
            holding = true;
            std::this_thread::sleep_for(1ms);
        }
        std::lock_guard<std::mutex> lk(mutex);
        log.push_back(*v);
        // The returned log size is this input's place in dispatch order.
        return static_cast<int>(log.size());
    }
};

}  // namespace

// Posts and calls from different threads run in the order they were queued:
// a call waits for the records before it, and for nothing queued after it.
TEST(nsp_thd_msg, posts_and_calls_run_in_arrival_order)
{
    msg_manager_t mngr;
    log_msg_t msg;
    mngr.register_msg(&msg);
    std::atomic<bool> stop{false};
    std::thread th(service_thread_entry, std::ref(mngr), "order", 0u, std::ref(stop));

    msg.hold = true;
    msg.post(0);
    while (!msg.holding.load()) {
        std::this_thread::sleep_for(1ms);
    }
    msg.post(1);
    int call_ret = 0;
    std::thread caller([&] { call_ret = msg.send(2); });
    // Two records wait, post 1 and the call 2, because post 0 was already taken.
    while (mngr.queued() != 2) {
        std::this_thread::sleep_for(1ms);
    }
    // Posts 3 and 4 are queued after the call, so the caller does not wait for them.
    msg.post(3);
    msg.post(4);
    msg.hold = false;
    caller.join();
    EXPECT_EQ(call_ret, 3);  // third in the log: after 0 and 1 only
    // 5 is the sixth entry, after 0 through 4.
    EXPECT_EQ(msg.send(5), 6);
    {
        std::lock_guard<std::mutex> lk(msg.mutex);
        EXPECT_THAT(msg.log, ::testing::ElementsAre(0, 1, 2, 3, 4, 5));
    }
    stop = true;
    mngr.interrupt();
    th.join();
}

TEST(nsp_thd_msg, undispatched_posts_are_freed_with_the_manager)
{
    {
        msg_manager_t mngr;
        post_msg_t post;
        mngr.register_msg(&post);
        // No service thread runs, so both posts stay queued until the manager is destroyed.
        post.post(tracked_t("lost"), 1);
        post.post(tracked_t("lost"), 2);
        EXPECT_EQ(mngr.queued(), 2u);
        // At least the two queued copies are alive. The temporaries died at the end of their
        // statements.
        EXPECT_GE(tracked_t::live.load(), 2);
    }
    EXPECT_EQ(tracked_t::live.load(), 0);
}

TEST(nsp_thd_msg, short_record_raises_out_of_range)
{
    add_msg_t add;
    int ret = 0;
    std::condition_variable cond;
    msg_sync_state_t sync;
    msg_data_t rec;
    rec.header.pret = &ret;
    rec.header.pdata_cond = &cond;
    rec.header.pmsg_addr = &add;
    rec.header.psync = &sync;
    int a = 1;
    // add_msg_t takes three arguments but the record holds two pointers. dispatch checks the count
    // and throws out_of_range.
    rec.data = {&a, &a};
    EXPECT_THROW(add.dispatch(rec), std::out_of_range);
}

TEST(nsp_thd_msg_death, programming_errors_report_expression_and_file)
{
    // The threadsafe style runs each death test in a fresh process, which the service threads
    // started here need.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            service_t svc(false);
            bare_msg_t bare;
            svc.mngr.register_msg(&bare);
            svc.run();
            int v = 0;
            bare.send(v);
        },
        "handler not overridden.*lib_thd_msg");
    // A record with no return pointer aborts on the assertion that names pret.
    EXPECT_DEATH(
        {
            add_msg_t add;
            msg_data_t rec;
            rec.header.pmsg_addr = &add;
            add.dispatch(rec);
        },
        "msg_data.header.pret != nullptr.*lib_thd_msg");
    // With mode set to 7, dispatch aborts on the assertion that the mode is MSG_MODE_SYNC.
    EXPECT_DEATH(
        {
            add_msg_t add;
            msg_data_t rec;
            rec.header.mode = 7;
            add.dispatch(rec);
        },
        "msg_data.header.mode == MSG_MODE_SYNC.*lib_thd_msg");
    // The name must stay under 16 characters, the Linux limit including the terminating byte. 15
    // is the longest accepted.
    EXPECT_DEATH(set_thread_name("sixteen_chars_xx"), "name.size\\(\\) < 16.*lib_thd_common");
}

TEST(nsp_thd_common, thread_names)
{
    std::string seen;
    std::thread th([&] {
        set_thread_name("fifteen_chars_x");
        seen = get_thread_name();
    });
    th.join();
    EXPECT_EQ(seen, "fifteen_chars_x");
}

TEST(nsp_thd_common, scheduling_attributes)
{
    std::string printed;
    int ret = -1;
    int prio = -1;
    std::thread th([&] {
        // Runs in its own thread so the main thread's scheduling stays unchanged.
        ret = set_priority(SCHED_OTHER, 0);
        prio = get_priority();
        ::testing::internal::CaptureStdout();
        display_thread_sched_attr();
        printed = ::testing::internal::GetCapturedStdout();
    });
    th.join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(prio, 0);
    EXPECT_EQ(printed, "    policy=SCHED_OTHER, priority=0\n");
}

TEST(nsp_thd_common, remote_entry_names_thread_and_stops)
{
    msg_manager_t mngr;
    add_msg_t add;
    mngr.register_msg(&add);
    std::atomic<bool> stop{false};
    // remote_thread_entry takes no name or time-out. It names its thread "remote".
    std::thread th(remote_thread_entry, std::ref(mngr), std::ref(stop));
    int out = 0;
    add.send(1, 1, out);
    EXPECT_EQ(add.thread_name, "remote");
    std::this_thread::sleep_for(20ms);  // asleep by now
    const auto t0 = std::chrono::steady_clock::now();
    stop = true;
    mngr.interrupt();
    th.join();
    // stop plus interrupt must end the sleeping thread promptly.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// An idle service sleeps until it has work or is stopped: it does not wake
// to look at its stop flag, whatever time-out its starter passed.
TEST(nsp_thd_common, idle_service_thread_does_not_wake_periodically)
{
    msg_manager_t mngr;
    add_msg_t add;
    mngr.register_msg(&add);
    std::atomic<bool> stop{false};
    std::thread th(service_thread_entry, std::ref(mngr), "idle", 100u, std::ref(stop));
    int out = 0;
    add.send(1, 1, out);
    std::this_thread::sleep_for(50ms);  // past the short spin: asleep
    // service_sleeps counts the service's trips to sleep. It is unchanged over 450 ms although a
    // 100 ms time-out was passed, so the thread never woke.
    const std::uint64_t sleeps = mngr.stats().service_sleeps;
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(mngr.stats().service_sleeps, sleeps);
    EXPECT_EQ(add.send(2, 2, out), 0);  // work still wakes it
    EXPECT_EQ(out, 4);
    stop = true;
    mngr.interrupt();
    th.join();
}

namespace {

// Throws for a negative input; records what it ran.
class throwing_msg_t : public msg_t<int> {
public:
    std::atomic<int> runs{0};

protected:
    int handler(int* v) override
    {
        // runs is counted before the throw, so failed runs count too.
        ++runs;
        if (*v < 0) {
            throw std::runtime_error("negative " + std::to_string(*v));
        }
        return *v * 2;
    }
};

}  // namespace

TEST(nsp_thd_msg, handler_exception_reaches_the_caller_and_the_service_goes_on)
{
    msg_manager_t mngr;
    throwing_msg_t msg;
    mngr.register_msg(&msg);
    std::atomic<bool> stop{false};
    std::thread th(service_thread_entry, std::ref(mngr), "thr", 20u, std::ref(stop));
    int v = -3;
    try {
        // The handler throws on the service thread, and send rethrows the exception in the caller.
        msg.send(v);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& ex) {
        EXPECT_STREQ(ex.what(), "negative -3");
    }
    // A failing post is reported by the service thread, which lives on.
    msg.post(-1);
    v = 21;
    // 21 × 2 = 42. The send queued after the post returns only once the post's failure has been
    // handled.
    EXPECT_EQ(msg.send(v), 42);
    // Three runs: -3, -1 and 21.
    EXPECT_EQ(msg.runs.load(), 3);
    stop = true;
    mngr.interrupt();
    th.join();
}

TEST(nsp_thd_msg, call_in_flight_at_stop_is_run_before_the_thread_ends)
{
    service_t svc(false);
    // The messages are registered but no thread is started, so the caller's send stays queued.
    svc.register_all();
    int out = 0;
    int ret = -100;
    std::thread caller([&] { ret = svc.add.send(4, 5, out); });
    while (svc.mngr.queued() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    // The service is told to stop before it ever looked at the call.
    svc.stop = true;
    svc.mngr.interrupt();
    // The thread starts with stop set and an interrupt pending, yet it runs the queued call before
    // it ends: 4 + 5 = 9 with status 0.
    svc.run();
    caller.join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(out, 9);
}

TEST(nsp_thd_msg, stopped_service_rejects_calls_and_posts_until_restarted)
{
    service_t svc;
    svc.stop = true;
    svc.mngr.interrupt();
    // Once the thread has ended, the manager reports itself closed.
    svc.th.join();
    EXPECT_TRUE(svc.mngr.is_closed());
    int out = -1;
    EXPECT_EQ(svc.add.send(1, 1, out), msg_ret_stopped);  // at once, not a hang
    EXPECT_EQ(out, -1);
    EXPECT_EQ(svc.add.calls.load(), 0);
    EXPECT_FALSE(svc.post.post_if_idle(tracked_t("late"), 1));
    // A plain post to a closed manager is dropped, and its copy is freed right away.
    svc.post.post(tracked_t("late"), 2);
    EXPECT_EQ(svc.post.posts_pending(), 0);
    EXPECT_EQ(tracked_t::live.load(), 0);

    svc.stop = false;
    svc.mngr.open();  // before the thread: the next call waits for it
    svc.run();
    EXPECT_EQ(svc.add.send(1, 1, out), 0);
    EXPECT_EQ(out, 2);
}

namespace {

// A periodic step slower than its period, like an acquisition step of a
// slow instrument.
class slow_step_msg_t : public msg_t<> {
public:
    std::atomic<int> runs{0};
    // A 60 ms step against a 50 ms trigger period: every step overruns the period.
    std::atomic<int> ms{60};

protected:
    int handler() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms.load()));
        ++runs;
        return 0;
    }
};

}  // namespace

TEST(nsp_thd_msg, call_is_not_starved_by_a_trigger_slower_than_its_period)
{
    msg_manager_t mngr;
    slow_step_msg_t step;
    add_msg_t add;
    mngr.register_msg(&step);
    mngr.register_msg(&add);
    std::atomic<bool> stop{false};
    std::thread th(service_thread_entry, std::ref(mngr), "slow", 100u, std::ref(stop));

    // Triggers every 50 ms for at most 4 s, or until the call came back.
    std::atomic<bool> call_done{false};
    std::thread trigger([&] {
        const auto end = std::chrono::steady_clock::now() + 4s;
        while (!call_done.load() && std::chrono::steady_clock::now() < end) {
            // post_if_idle lets at most one step be pending, so triggers arriving during a step
            // are dropped instead of piling up ahead of the call.
            step.post_if_idle();
            std::this_thread::sleep_for(50ms);
        }
    });
    // After three runs the step is being triggered steadily before the call is timed.
    while (step.runs.load() < 3) {
        std::this_thread::sleep_for(5ms);
    }
    const auto t0 = std::chrono::steady_clock::now();
    int out = 0;
    EXPECT_EQ(add.send(2, 3, out), 0);
    const auto took_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    call_done = true;
    trigger.join();
    EXPECT_EQ(out, 5);
    // Two step times (120 ms) on an idle machine; generous for a loaded one.
    EXPECT_LT(took_ms, 1000) << "the call waited behind the triggers";
    stop = true;
    mngr.interrupt();
    th.join();
}
