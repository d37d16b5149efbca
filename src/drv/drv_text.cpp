/*
 * Converts numbers to and from instrument wire text with std::to_chars and std::from_chars, which
 * ignore the process locale. Each parser skips leading blanks, steps over a lone '+' that
 * from_chars would refuse, and writes `out` only once a value has parsed. parse_trunc builds on
 * parse_double, and parse_text only trims line terminators.
 */
#include "drv/drv_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace drv_text {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char* skip_blanks(const char* p, const char* end)
{
    while (p != end && is_blank(*p))
        ++p;
    return p;
}

}  // namespace

std::string format(double value)
{
    if (!std::isfinite(value))
        return std::string();
    char buf[64];
    // The general form with precision 6 matches "%.6g": for example, 1234567.0 becomes
    // "1.23457e+06" and 2.0 becomes "2".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    if (res.ec != std::errc())
        return std::string();
    return std::string(buf, res.ptr);
}

std::string format(std::uint64_t value)
{
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

bool parse_double(const std::string& reply, double& out)
{
    const char* p = reply.data();
    const char* end = p + reply.size();
    p = skip_blanks(p, end);
    // from_chars refuses a leading '+', the instrument may send one.
    if (p != end && *p == '+' && p + 1 != end && *(p + 1) != '-')
        ++p;
    double v = 0.0;
    auto res = std::from_chars(p, end, v, std::chars_format::general);
    if (res.ec != std::errc() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool parse_int(const std::string& reply, int& out)
{
    const char* p = reply.data();
    const char* end = p + reply.size();
    p = skip_blanks(p, end);
    // The '+' is kept when a '-' follows it, so "+-5" fails to parse instead of reading as -5.
    if (p != end && *p == '+' && p + 1 != end && *(p + 1) != '-')
        ++p;
    int v = 0;
    auto res = std::from_chars(p, end, v, 10);
    if (res.ec != std::errc())
        return false;
    out = v;
    return true;
}

bool parse_hex(const std::string& reply, int& out)
{
    const char* p = reply.data();
    const char* end = p + reply.size();
    p = skip_blanks(p, end);
    if (p != end && *p == '+')
        ++p;
    // The "0x" prefix is dropped only when a hex digit follows it; "0xZ" reads as 0 and the rest
    // is ignored.
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        char c = p[2];
        bool hex_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hex_digit)
            p += 2;
    }
    // from_chars accepts a leading '-' even in base 16, so negatives are refused here.
    if (p != end && *p == '-')
        return false;
    int v = 0;
    auto res = std::from_chars(p, end, v, 16);
    if (res.ec != std::errc())
        return false;
    out = v;
    return true;
}

bool parse_trunc(const std::string& reply, int& out)
{
    double v = 0.0;
    if (!parse_double(reply, v))
        return false;
    double t = std::trunc(v);
    // The range check comes before the cast, because converting an out-of-range double to int is
    // undefined. For example, "1.000" gives 1 and "-2.7" gives -2.
    if (t < static_cast<double>(std::numeric_limits<int>::min()) ||
        t > static_cast<double>(std::numeric_limits<int>::max()))
        return false;
    out = static_cast<int>(t);
    return true;
}

bool parse_text(const std::string& reply, std::string& out)
{
    std::string::size_type n = reply.size();
    // "OK\r\n" trims to "OK"; a reply made only of CR and LF trims to n 0 and is refused.
    while (n > 0 && (reply[n - 1] == '\n' || reply[n - 1] == '\r'))
        --n;
    if (n == 0)
        return false;
    out.assign(reply, 0, n);
    return true;
}

}  // namespace drv_text
