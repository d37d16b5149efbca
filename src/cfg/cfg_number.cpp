/*
 * Converts numbers to and from text without depending on the locale, using std::to_chars and
 * std::from_chars. Every parser trims the text first, then requires the conversion to consume all
 * of what remains. Each parser writes to out only on success.
 */
#include "cfg/cfg_number.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

std::string_view cfg_trim(std::string_view text)
{
    // Text made only of these blanks trims to an empty view, which every parser rejects.
    const char* ws = " \t\r\n";
    const auto b = text.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    const auto e = text.find_last_not_of(ws);
    return text.substr(b, e - b + 1);
}

std::string cfg_number_to_text(double v)
{
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    // If the conversion fails, "0" is returned rather than an empty string.
    if (r.ec != std::errc())
        return "0";
    return std::string(buf.data(), r.ptr);
}

std::string cfg_number_to_fixed(double v, int decimals)
{
    // Large enough for any double in fixed notation with a few decimals.
    std::array<char, 400> buf{};
    // A large decimals count can overflow the buffer; the result is then "0".
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                 std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return "0";
    return std::string(buf.data(), r.ptr);
}

bool cfg_text_to_double(std::string_view text, double& out)
{
    text = cfg_trim(text);
    // from_chars does not accept a leading '+', so it is removed here; "+2.5" reads as 2.5.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // An overflowing value such as "1e999" fails with a range error, and "inf" parses but is
    // refused as not finite.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool cfg_text_to_int(std::string_view text, std::int64_t& out)
{
    text = cfg_trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    std::int64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return false;
    out = v;
    return true;
}

bool cfg_text_to_uint(std::string_view text, std::uint64_t& out)
{
    text = cfg_trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // After the '+' is removed a '-' is refused explicitly, so "+-5" and "-0" both fail.
    if (text.empty() || text.front() == '-')
        return false;
    std::uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return false;
    out = v;
    return true;
}

bool cfg_text_to_hex(std::string_view text, std::uint64_t& out)
{
    text = cfg_trim(text);
    // Only one prefix is removed: "0x0x1" leaves "0x1", which stops at the 'x' and fails the
    // full-length check.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return false;
    std::uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return false;
    out = v;
    return true;
}

bool cfg_text_to_bool(std::string_view text, bool& out)
{
    text = cfg_trim(text);
    // Only these three spellings of each word are accepted; "yes" or "tRuE" falls through to the
    // integer parse and fails.
    if (text == "true" || text == "TRUE" || text == "True") {
        out = true;
        return true;
    }
    if (text == "false" || text == "FALSE" || text == "False") {
        out = false;
        return true;
    }
    std::int64_t v = 0;
    // Any integer is accepted as a flag: "0" gives false, while "1" and "-3" give true.
    if (!cfg_text_to_int(text, v))
        return false;
    out = v != 0;
    return true;
}

double cfg_clamp(double value, double lower, double upper)
{
    // The lower bound is tested first, so it wins even when it exceeds upper: cfg_clamp(5, 10, 3)
    // gives 10. Normal cases: cfg_clamp(5, 0, 3) gives 3, and cfg_clamp(-1, 0, 3) gives 0.
    if (std::isnan(value) || lower >= value)
        return lower;
    if (upper <= value)
        return upper;
    return value;
}
