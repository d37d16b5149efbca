// Running time across the 32-bit wrap, the in-memory series and the plot
// windows cut from them.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "acq/acq_ch.h"
#include "acq/acq_slice.h"

namespace {

// A store of one channel with samples at the given times (ms) and value i.
acq_store_t store_at(const std::vector<double>& times)
{
    // Builds a one-channel store in which each sample's voltage is its index; append takes arrays
    // with one time and one data record per channel, so with one channel it gets plain pointers.
    acq_store_t s(1, 100);
    for (std::size_t i = 0; i < times.size(); ++i) {
        plib_latest_data_t d;
        d.voltage = static_cast<double>(i);
        s.append(&times[i], &d);
    }
    return s;
}

// Keeps the second member of each pair; in the slice test these come out in seconds counted from
// the first sample, so the sample stored at 11000 ms reads 1.
std::vector<double> times_of(const plib_sample_vector_t& v)
{
    std::vector<double> t;
    for (const auto& p : v) {
        t.push_back(p.second);
    }
    return t;
}

}  // namespace

TEST(acq_clock, runs_on_across_the_32_bit_wrap)
{
    acq_clock_t c;
    // 0xFFFFFE0C is 2^32 - 500; after the wrap the raw 500 is read as 2^32 + 500, so the running
    // time rises by 1000 ms instead of dropping back to 500.
    EXPECT_EQ(c.feed(0xFFFFFE0Cu), 4294966796.0);  // 500 ms before the wrap
    EXPECT_EQ(c.feed(0x000001F4u), 4294967796.0);  // 500 ms after it: +1000
    EXPECT_EQ(c.feed(0x000003E8u), 4294968296.0);
}

TEST(acq_clock, a_step_back_of_the_wall_clock_never_runs_time_backwards)
{
    acq_clock_t c;
    c.feed(100000);
    // A raw reading below the last one is held at the last running value, and later steps count
    // from the new raw base: 99000 to 99500 adds 500 to 100000.
    EXPECT_EQ(c.feed(99000), 100000.0);   // clock set back 1 s
    EXPECT_EQ(c.feed(99500), 100500.0);   // then runs on from there
}

TEST(acq_store, shares_the_axis_and_keeps_each_channels_own_time)
{
    acq_store_t s(3, 10);
    const double t1[] = {1000, 1003, 1007};
    const double t2[] = {1500, 1502, 1509};
    plib_latest_data_t d[3];
    d[1].voltage = 5;
    d[2].current = 2;
    s.append(t1, d);
    s.append(t2, d);
    EXPECT_EQ(s.size(), 2u);
    // time_ms takes the channel, then the index; each channel keeps the time given for it in each
    // append, while size counts appends shared by all channels.
    EXPECT_EQ(s.time_ms(0, 1), 1500);
    EXPECT_EQ(s.time_ms(1, 1), 1502);
    EXPECT_EQ(s.time_ms(2, 0), 1007);
    EXPECT_EQ(s.series(1, PLIB_SERIES_VOLTAGE)[1], 5);
    EXPECT_EQ(s.series(2, PLIB_SERIES_CURRENT)[0], 2);
    // The span is the channel's last time minus its first: (1509 - 1007) ms = 0.502 s.
    EXPECT_DOUBLE_EQ(s.span_s(2), 0.502);
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.span_s(0), 0);
}

TEST(acq_store, holds_720001_samples_at_most)
{
    acq_store_t s(1);
    // The default capacity of 720001 points covers 720000 intervals, which is 360000 s at 0.5 s;
    // can_append turns false once it is reached.
    EXPECT_EQ(s.capacity(), 720001u);
    plib_latest_data_t d;
    for (std::size_t i = 0; s.can_append(); ++i) {
        const double t = static_cast<double>(i) * 500;
        s.append(&t, &d);
    }
    EXPECT_EQ(s.size(), 720001u);
}

TEST(acq_slice, windows_of_the_series)
{
    // Samples every 0.5 s from 0 to 4.5 s.
    std::vector<double> t;
    for (int i = 0; i < 10; ++i) {
        t.push_back(10000 + 500.0 * i);
    }
    const acq_store_t s = store_at(t);
    struct row_t {
        const char* name;
        double start, end;
        bool touched;
        std::vector<double> times;
    };
    const row_t rows[] = {
        {"all but the newest", 0, 100, true, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4}},
        {"inner window drops its newest", 1, 2, true, {1}},
        {"window of three periods", 1, 2.5, true, {1, 1.5}},
        {"start between samples", 0.7, 3, true, {1, 1.5, 2, 2.5}},
        {"start at the last sample", 4.5, 10, true, {}},
        {"start beyond the data", 4.6, 10, false, {}},
    };
    for (const row_t& r : rows) {
        // Preloaded with one pair so a call that returns false can be seen to leave the output
        // untouched, while a call that returns true must replace it entirely.
        plib_sample_vector_t out{{-1, -1}};
        const bool touched = s.slice(0, PLIB_SERIES_VOLTAGE, r.start, r.end, out);
        EXPECT_EQ(touched, r.touched) << r.name;
        if (r.touched) {
            EXPECT_EQ(times_of(out), r.times) << r.name;
        } else {
            EXPECT_EQ(out.size(), 1u) << r.name;
        }
    }
    plib_sample_vector_t out;
    acq_store_t empty(1);
    EXPECT_FALSE(empty.slice(0, PLIB_SERIES_VOLTAGE, 0, 1, out));
}

TEST(acq_slice, binary_search_agrees_with_a_linear_scan)
{
    std::mt19937 rng(7);
    std::vector<double> t{0};
    // Steps of 0 to 699 ms include zero, so equal times occur; the fixed seed gives every run the
    // same data.
    for (int i = 0; i < 2000; ++i) {
        t.push_back(t.back() + static_cast<double>(rng() % 700));  // repeats included
    }
    auto at = [&](std::size_t i) { return t[i]; };
    for (int k = 0; k < 500; ++k) {
        const double start = static_cast<double>(rng() % 800000) / 1000.0;
        const double end = start + 0.001 + static_cast<double>(rng() % 100000) / 1000.0;
        plib_sample_vector_t a, b;
        // The two calls differ only in the boolean argument, and both the returned flag and the
        // output pairs must be identical for each random window.
        const bool ta = acq_slice_window(t.size(), at, at, 1000.0, start, end, true, a);
        const bool tb = acq_slice_window(t.size(), at, at, 1000.0, start, end, false, b);
        ASSERT_EQ(ta, tb);
        ASSERT_EQ(a, b) << start << " " << end;
    }
}
