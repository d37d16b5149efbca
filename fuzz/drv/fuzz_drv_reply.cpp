// Instrument replies are outside input: every reply parser of the driver
// layer must take any bytes, keep its output untouched on refusal and agree
// with the formatter on numbers.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "drv/drv_text.h"
#include "plib/plib.h"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The formatter promises "%.6g" of the C locale; the fuzzer runs in it.
void check_format(double v)
{
    std::string text = drv_text::format(v);
    if (!std::isfinite(v)) {
        check(text.empty(), "non-finite formats empty");
        return;
    }
    char expect[64];
    std::snprintf(expect, sizeof expect, "%.6g", v);
    check(text == expect, "format matches %.6g");

    double back = 0.0;
    check(drv_text::parse_double(text, back), "formatted number parses");
    // Six significant digits: within half a unit of the sixth digit, plus
    // the rounding of the parse itself.
    double tol = std::fabs(v) * 5e-6;
    double lo = std::nextafter(v - tol, -std::numeric_limits<double>::infinity());
    double hi = std::nextafter(v + tol, std::numeric_limits<double>::infinity());
    check(back >= lo && back <= hi, "round trip within 6 significant digits");
    // Subnormals are spaced wider than six digits resolve.
    if (std::isnormal(v) || v == 0.0)
        check(drv_text::format(back) == text, "second round trip is stable");
}

template <typename T>
void check_enum_text(const std::string& text, T (*to_enum)(const std::string&),
                     std::string (*to_text)(T))
{
    T e = to_enum(text);
    check(to_enum(to_text(e)) == e, "enum text round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);

    constexpr double d_sentinel = -12345.5;
    constexpr int i_sentinel = -777;

    double d = d_sentinel;
    bool d_ok = drv_text::parse_double(reply, d);
    if (d_ok) {
        check(std::isfinite(d), "parsed double is finite");
        check_format(d);
    } else {
        check(d == d_sentinel, "refused double leaves output");
    }

    int i = i_sentinel;
    if (!drv_text::parse_int(reply, i))
        check(i == i_sentinel, "refused int leaves output");

    int h = i_sentinel;
    if (drv_text::parse_hex(reply, h))
        check(h >= 0, "status word is not negative");
    else
        check(h == i_sentinel, "refused hex leaves output");

    int t = i_sentinel;
    if (drv_text::parse_trunc(reply, t)) {
        check(d_ok && static_cast<double>(t) == std::trunc(d), "trunc agrees with double");
    } else {
        check(t == i_sentinel, "refused trunc leaves output");
        check(!d_ok || std::fabs(d) >= 2147483647.0, "trunc refuses only out-of-range numbers");
    }

    std::string text = "untouched";
    if (drv_text::parse_text(reply, text)) {
        check(!text.empty(), "text not empty");
        check(text.back() != '\n' && text.back() != '\r', "terminator removed");
        check(reply.compare(0, text.size(), text) == 0, "text is a prefix of the reply");
        for (std::size_t k = text.size(); k < reply.size(); ++k)
            check(reply[k] == '\n' || reply[k] == '\r', "only terminators dropped");
        check_enum_text(text, plib_text_to_out_mode, plib_out_mode_to_text);
        check_enum_text(text, plib_text_to_priority, plib_priority_to_text);
        check_enum_text(text, plib_text_to_switch, plib_switch_to_text);
        check_enum_text(text, plib_text_to_sense, plib_sense_to_text);
        check_enum_text(text, plib_text_to_response_mode, plib_response_mode_to_text);
    } else {
        check(text == "untouched", "refused text leaves output");
        for (char c : reply)
            check(c == '\n' || c == '\r', "only a bare terminator is refused");
    }

    // The raw bytes as a double (NaN, infinities, subnormals included).
    if (size >= sizeof(double)) {
        double raw = 0.0;
        std::memcpy(&raw, data, sizeof raw);
        check_format(raw);
        std::uint64_t u = 0;
        std::memcpy(&u, data, sizeof u);
        std::string ut = drv_text::format(u);
        check(ut == std::to_string(u), "integer format");
    }

    // A parsed status word survives the driver's own hex notation.
    if (h != i_sentinel) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%X\n", static_cast<unsigned>(h));
        int h2 = i_sentinel;
        check(drv_text::parse_hex(buf, h2) && h2 == h, "hex round trip");
    }
    return 0;
}
