#pragma once
// Thins a window of a series down to what a plot of a given pixel width can
// show: at most two points per pixel column, the lowest and the highest of
// the column in the order they occur, so a one-sample spike stays visible.
// Plain C++, no Qt: the plot feeds it from the engine's slice or straight
// from a loaded file's arrays.

#include <cmath>
#include <cstddef>
#include <vector>

struct ui_wave_point_t {
    double x;
    double y;
};

// Samples first..last-1 (times never decreasing) of a window [x0, x1]
// drawn on `columns` pixel columns.  time_at(i) and value_at(i) give sample
// i.  Appends to out; samples outside [x0, x1] fall into the edge columns.
template <typename TimeAt, typename ValueAt>
void ui_wave_decimate(std::size_t first, std::size_t last, TimeAt time_at, ValueAt value_at, double x0, double x1,
                      int columns, std::vector<ui_wave_point_t>& out)
{
    if (last <= first) {
        return;
    }
    const std::size_t n = last - first;
    if (columns < 1 || !(x1 > x0) || n <= 2 * static_cast<std::size_t>(columns)) {
        out.reserve(out.size() + n);
        for (std::size_t i = first; i < last; ++i) {
            out.push_back({time_at(i), value_at(i)});
        }
        return;
    }
    out.reserve(out.size() + 2 * static_cast<std::size_t>(columns));
    const double per_x = columns / (x1 - x0);
    auto column_of = [&](double x) {
        const double c = std::floor((x - x0) * per_x);
        return c < 0 ? 0L : (c >= columns ? static_cast<long>(columns) - 1 : static_cast<long>(c));
    };
    std::size_t i = first;
    while (i < last) {
        const long col = column_of(time_at(i));
        std::size_t lo = i;
        std::size_t hi = i;
        double vlo = value_at(i);
        double vhi = vlo;
        std::size_t j = i + 1;
        for (; j < last && column_of(time_at(j)) == col; ++j) {
            const double v = value_at(j);
            if (v < vlo) {
                vlo = v;
                lo = j;
            } else if (v > vhi) {
                vhi = v;
                hi = j;
            }
        }
        if (lo == hi) {
            out.push_back({time_at(lo), vlo});
        } else if (lo < hi) {
            out.push_back({time_at(lo), vlo});
            out.push_back({time_at(hi), vhi});
        } else {
            out.push_back({time_at(hi), vhi});
            out.push_back({time_at(lo), vlo});
        }
        i = j;
    }
}
