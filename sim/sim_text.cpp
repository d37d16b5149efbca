/*
 * ASCII-only text helpers for a simulated SCPI-style parser. They fold case and trim blanks, split
 * comma-separated argument lists, and format numbers and hex bytes. The parsers are strict: each
 * accepts only a whole token and returns nullopt rather than a partial result. Nothing here
 * consults the locale; case folding touches only the letters a to z.
 */
#include "sim_text.h"

#include <charconv>
#include <cmath>

namespace kvr_sim {

std::string sim_upper(std::string_view s)
{
    std::string r(s);
    // Only a to z are changed; bytes above 127 pass through as they are.
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string_view sim_trim(std::string_view s)
{
    // Only these four count as blanks, so a vertical tab or form feed stays in the result.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string> sim_split_args(std::string_view s)
{
    std::vector<std::string> out;
    s = sim_trim(s);
    if (s.empty())
        return out;
    for (;;) {
        auto pos = s.find(',');
        // When no comma remains, pos is npos and substr takes the rest. Empty pieces are kept:
        // "A,,B" gives "A", "", "B", and "A," gives "A" and "".
        out.emplace_back(sim_trim(s.substr(0, pos)));
        if (pos == std::string_view::npos)
            break;
        s.remove_prefix(pos + 1);
    }
    return out;
}

std::string sim_format_number(double v)
{
    // The comparison is also true for -0.0, and assigning 0 drops the sign.
    if (v == 0)
        v = 0; // no "-0"
    char buf[64];
    // General notation at 6 significant digits: 1234567 becomes "1.23457e+06" and 0.5 becomes
    // "0.5".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

std::string sim_format_hex2(unsigned v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string r;
    // A do-while loop, so 0 still yields one digit and then pads to "00". Two digits is a minimum,
    // not a limit: 0x1F3 gives "1F3".
    do {
        r.insert(r.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v);
    if (r.size() < 2)
        r.insert(r.begin(), '0');
    return r;
}

std::optional<double> sim_parse_double(std::string_view s)
{
    // std::from_chars rejects a leading '+', so one is removed; a lone "+" then counts as empty.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Rejects trailing text ("1.5V"), out-of-range values, and parsed infinities or NaNs.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<std::uint32_t> sim_parse_uint(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    std::uint32_t v = 0;
    // An unsigned from_chars accepts no sign, so "-1" and "+1" fail, and anything above 4294967295
    // is out of range.
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

bool sim_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

std::optional<bool> sim_parse_switch(std::string_view s)
{
    // "1" and "0" must match exactly: "01" and "ON " are rejected, so callers trim first.
    if (sim_iequal(s, "ON") || s == "1")
        return true;
    if (sim_iequal(s, "OFF") || s == "0")
        return false;
    return std::nullopt;
}

std::optional<int> sim_parse_channel(std::string_view s, int channels)
{
    // Exactly three characters means a single digit, so "CH10" is rejected. For example, "ch2"
    // with 4 channels gives 1, and "CH0" gives nullopt.
    if (s.size() != 3 || !sim_iequal(s.substr(0, 2), "CH"))
        return std::nullopt;
    int n = s[2] - '0';
    if (n < 1 || n > channels)
        return std::nullopt;
    return n - 1;
}

} // namespace kvr_sim
