// The window of a series that the plot asks for.  Samples are found by
// binary search when the times never decrease, so the cost follows the
// window, not the amount stored.
#pragma once

#include <cstddef>

#include "plib/plib_acq.h"

// First index in [lo, hi) whose predicate holds, for a predicate that is
// false up to some index and true from there on.
template <typename Pred>
std::size_t acq_first_true(std::size_t lo, std::size_t hi, bool monotonic, Pred pred)
{
    if (!monotonic) {
        for (; lo < hi; ++lo) {
            if (pred(lo)) {
                return lo;
            }
        }
        return hi;
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// Window [start, end) in seconds from the first sample, times divided by
// `scale` (1000 for milliseconds).  The newest sample inside the window is
// left out, as the plot expects.  Returns false (out untouched) when the
// series is empty or no sample is at or after start.
template <typename TimeAt, typename ValueAt>
bool acq_slice_window(std::size_t n, TimeAt time_at, ValueAt value_at, double scale, double start, double end,
                      bool monotonic, plib_sample_vector_t& out)
{
    if (n == 0) {
        return false;
    }
    const double t0 = time_at(0);
    const std::size_t s =
        acq_first_true(0, n, monotonic, [&](std::size_t i) { return (time_at(i) - t0) / scale >= start; });
    if (s == n) {
        return false;
    }
    const double ts = time_at(s);
    const double span = end - start;
    const std::size_t e =
        acq_first_true(s, n, monotonic, [&](std::size_t i) { return (time_at(i) - ts) / scale >= span; });
    const std::size_t stop = e == n ? n - 1 : (e > 0 ? e - 1 : 0);
    out.clear();
    if (stop > s) {
        out.reserve(stop - s);
        for (std::size_t i = s; i < stop; ++i) {
            out.emplace_back(value_at(i), (time_at(i) - t0) / scale);
        }
    }
    return true;
}
