/*
 * Turns per-channel statistics into the Home page's two text lines. ui_home_format_stats fills the
 * min/max/mean line with fixed three-decimal ranges. It fills the totals line with SI-prefixed
 * energy and charge plus the elapsed time. When the statistics are invalid, every field gets the
 * dash.
 */
#include "ui/operate/home/ui_operate_home_stats.h"

#include <cmath>

const QString ui_home_no_value = QString::fromUtf8("\u2014");

QString ui_home_format_si(double value, const QString& unit)
{
    if (!std::isfinite(value))
        return ui_home_no_value + " " + unit;
    if (value == 0)
        return "0 " + unit;
    struct prefix_t {
        double scale;
        const char* text;
    };
    // Checked from largest to smallest. The first prefix whose threshold the magnitude reaches
    // wins. Anything below the µ threshold keeps µ, which is preset before the loop.
    static const prefix_t prefixes[] = {{1e3, "k"}, {1, ""}, {1e-3, "m"}, {1e-6, "\u00b5"}};
    const double mag = std::fabs(value);
    const prefix_t* p = &prefixes[3];
    for (const prefix_t& q : prefixes) {
        // Rounded to three digits first, so 999.95 m reads "1.00" and not "1000 m".
        if (mag >= q.scale * 0.9995) {
            p = &q;
            break;
        }
    }
    const double scaled = value / p->scale;
    const double smag = std::fabs(scaled);
    // Keeps three significant digits: 0.006944 Wh picks m, giving 6.944 with 2 decimals, "6.94
    // mWh". 13.89 gets 1 decimal ("13.9") and 138.9 gets 0 ("139"). Values past 999.95 k stay in
    // k, e.g. "2000 kWh".
    const int decimals = smag >= 99.95 ? 0 : (smag >= 9.995 ? 1 : 2);
    return QString::number(scaled, 'f', decimals) + " " + QString::fromUtf8(p->text) + unit;
}

QString ui_home_format_elapsed(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return ui_home_no_value;
    // Fractions are dropped: 83.7 s becomes 83, "0:01:23". Hours are neither padded nor wrapped.
    const long long s = static_cast<long long>(std::floor(seconds));
    return QString("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

QString ui_home_format_range(double min, double max, double mean, const QString& unit)
{
    return QString("%1/%2/%3 %4")
        .arg(min, 0, 'f', 3)
        .arg(max, 0, 'f', 3)
        .arg(mean, 0, 'f', 3)
        .arg(unit);
}

ui_home_stats_text_t ui_home_format_stats(const ui_bundle::ui_channel_stats_t& s)
{
    ui_home_stats_text_t t;
    if (!s.valid) {
        // All three %1 markers take the same dash.
        t.values = QString("min/max/mean  V %1  I %1  P %1").arg(ui_home_no_value);
        t.totals = QString("%1 Wh  %1 Ah  %1").arg(ui_home_no_value);
        return t;
    }
    // The multi-argument arg() fills %1..%3 in one pass, so text already inserted is not
    // substituted again.
    t.values = QString("min/max/mean  V %1  I %2  P %3")
                   .arg(ui_home_format_range(s.v_min, s.v_max, s.v_mean, "V"),
                        ui_home_format_range(s.i_min, s.i_max, s.i_mean, "A"),
                        ui_home_format_range(s.p_min, s.p_max, s.p_mean, "W"));
    t.totals = QString("%1  %2  %3")
                   .arg(ui_home_format_si(s.energy_wh, "Wh"), ui_home_format_si(s.charge_ah, "Ah"),
                        ui_home_format_elapsed(s.elapsed_s));
    return t;
}
