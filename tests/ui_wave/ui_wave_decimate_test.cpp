// The plot's thinning: at most two points per pixel column, extremes kept.

#include "ui/operate/wave/ui_wave_decimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace {

// Passes the index range 0 to `t.size()` with accessors that read `t` and `v`. `ui_wave_decimate`
// fills `out`, splitting `x0`..`x1` into `columns` columns.
std::vector<ui_wave_point_t> thin(const std::vector<double>& t, const std::vector<double>& v, double x0, double x1,
                                  int columns)
{
    std::vector<ui_wave_point_t> out;
    ui_wave_decimate(
        0, t.size(), [&](std::size_t i) { return t[i]; }, [&](std::size_t i) { return v[i]; }, x0, x1, columns, out);
    return out;
}

}  // namespace

TEST(ui_wave_decimate, few_samples_pass_unchanged)
{
    const std::vector<double> t{0, 1, 2, 3};
    const std::vector<double> v{5, 6, 7, 8};
    // 4 samples fit within 2 columns × 2 points each, so they come back as they are.
    const auto out = thin(t, v, 0, 100, 2);  // 4 samples <= 2 per column
    ASSERT_EQ(out.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i].x, t[i]);
        EXPECT_EQ(out[i].y, v[i]);
    }
    // An empty input gives an empty output.
    EXPECT_TRUE(thin({}, {}, 0, 1, 10).empty());
}

TEST(ui_wave_decimate, at_most_two_points_per_column_with_spikes_kept)
{
    // 720,000 samples over 500 s on 600 columns, one spike up and one down.
    const std::size_t n = 720000;
    std::vector<double> t(n), v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Each column is 500 / 600 s wide and holds 720000 / 600 = 1200 samples. The sine varies
        // only ±0.001 around 5 V.
        t[i] = i * (500.0 / n);
        v[i] = 5.0 + 0.001 * std::sin(i * 0.01);
    }
    v[123457] = 42.0;
    v[600001] = -3.0;
    const int columns = 600;
    const auto out = thin(t, v, 0, 500, columns);
    EXPECT_LE(out.size(), 2u * columns);
    // Every column holds samples, so each yields at least one point.
    EXPECT_GE(out.size(), static_cast<std::size_t>(columns));
    std::map<long, int> per_column;
    double top = -1e9, bottom = 1e9;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Works out each output point's column from its time, using the same width.
        per_column[static_cast<long>(std::floor(out[i].x * columns / 500))]++;
        top = std::max(top, out[i].y);
        bottom = std::min(bottom, out[i].y);
        if (i > 0) {
            EXPECT_LE(out[i - 1].x, out[i].x);  // still in time order
        }
    }
    for (const auto& [col, count] : per_column) {
        EXPECT_LE(count, 2) << col;
    }
    // Both spikes come through exactly, even though each is a single sample among 720000.
    EXPECT_EQ(top, 42.0);
    EXPECT_EQ(bottom, -3.0);
}

TEST(ui_wave_decimate, extremes_of_a_column_in_the_order_they_occur)
{
    struct row_t {
        const char* name;
        std::vector<double> v;
        std::vector<double> want;
    };
    // Each row expects the column's two extremes in time order; a flat column gives a single
    // point.
    const row_t rows[] = {
        {"falling", {4, 3, 2, 1, 0}, {4, 0}},
        {"rising", {0, 1, 2, 3, 4}, {0, 4}},
        {"peak in the middle", {1, 1, 9, 1, 1}, {1, 9}},
        {"dip in the middle", {1, 1, -9, 1, 1}, {1, -9}},
        {"flat", {2, 2, 2, 2, 2}, {2}},
    };
    for (const row_t& r : rows) {
        std::vector<double> t(r.v.size());
        for (std::size_t i = 0; i < t.size(); ++i) {
            // Times from 0 to 0.4 s, well inside the first column, which is 5 s wide.
            t[i] = 0.1 * i;  // all in the first of two columns
        }
        const auto out = thin(t, r.v, 0, 10, 2);
        std::vector<double> got;
        for (const auto& p : out) {
            got.push_back(p.y);
        }
        EXPECT_EQ(got, r.want) << r.name;
    }
}

TEST(ui_wave_decimate, samples_outside_the_window_land_in_the_edge_columns)
{
    std::vector<double> t, v;
    // Times and values from -50 to 149 on a 0..100 window of 10 columns.
    for (int i = -50; i < 150; ++i) {
        t.push_back(i);
        v.push_back(i);
    }
    const auto out = thin(t, v, 0, 100, 10);
    EXPECT_LE(out.size(), 20u);
    // The samples before and after the window are kept at the edges, so the first and last values
    // survive.
    EXPECT_EQ(out.front().y, -50);
    EXPECT_EQ(out.back().y, 149);
}
