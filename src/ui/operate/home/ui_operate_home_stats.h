#pragma once
// Text of the Home page's per-channel statistics line.  Pure functions: the
// page feeds them what the acquisition engine reports.

#include "ui/ui_bundle.h"

#include <QString>

// Value with an SI prefix (µ, m, none, k) and three significant digits:
// 0.006944 Wh -> "6.94 mWh".  Zero gives "0 <unit>", a value that is not a
// number the dash.
QString ui_home_format_si(double value, const QString& unit);
// Whole seconds as h:mm:ss ("0:01:23"); the dash for a negative or
// non-finite time.
QString ui_home_format_elapsed(double seconds);
// "min/max/mean" of one quantity with 3 decimals ("4.998/5.002/5.000 V").
QString ui_home_format_range(double min, double max, double mean, const QString& unit);

struct ui_home_stats_text_t {
    QString values;  // "V 4.998/5.002/5.000 V  I ... A  P ... W"
    QString totals;  // "6.94 mWh  1.39 mAh  0:00:10"
};
// The dash everywhere while the statistics are invalid.
ui_home_stats_text_t ui_home_format_stats(const ui_bundle::ui_channel_stats_t& stats);

// Shown where there is no value yet.
extern const QString ui_home_no_value;
