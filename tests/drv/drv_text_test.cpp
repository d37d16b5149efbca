// Number text of commands and replies.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "drv/drv_text.h"

namespace {

struct fmt_row_t {
    double value;
    const char* text;
};

class drv_format_t : public ::testing::TestWithParam<fmt_row_t> {};

// The expected texts follow printf's %g with six significant digits: 12.3456789 becomes 12.3457,
// and 1234567 becomes 1.23457e+06.
TEST_P(drv_format_t, general_six_digits)
{
    EXPECT_EQ(drv_text::format(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    rule, drv_format_t,
    ::testing::Values(fmt_row_t{3.456, "3.456"}, fmt_row_t{12.3456789, "12.3457"},
                      fmt_row_t{0.00001, "1e-05"}, fmt_row_t{1234567, "1.23457e+06"},
                      fmt_row_t{2, "2"}, fmt_row_t{0, "0"}, fmt_row_t{12.5, "12.5"},
                      fmt_row_t{0.0001, "0.0001"}, fmt_row_t{0.000123456, "0.000123456"},
                      fmt_row_t{999999, "999999"}, fmt_row_t{999999.5, "1e+06"},
                      fmt_row_t{1e6, "1e+06"}, fmt_row_t{123456.7, "123457"},
                      fmt_row_t{-1.5, "-1.5"}, fmt_row_t{1e-100, "1e-100"},
                      fmt_row_t{0.1 + 0.2, "0.3"}, fmt_row_t{3.2, "3.2"}));

TEST(drv_format, non_finite_values_have_no_text)
{
    EXPECT_EQ(drv_text::format(std::nan("")), "");
    EXPECT_EQ(drv_text::format(std::numeric_limits<double>::infinity()), "");
    // The unsigned 64-bit overload prints whole numbers with no exponent.
    EXPECT_EQ(drv_text::format(std::uint64_t{0}), "0");
    EXPECT_EQ(drv_text::format(std::uint64_t{65535}), "65535");
}

struct parse_row_t {
    const char* reply;
    bool ok;
    double value;
};

class drv_parse_double_t : public ::testing::TestWithParam<parse_row_t> {};

TEST_P(drv_parse_double_t, reads_leading_number)
{
    const parse_row_t& r = GetParam();
    // -7 is a sentinel: a refused reply must leave v untouched.
    double v = -7.0;
    EXPECT_EQ(drv_text::parse_double(r.reply, v), r.ok) << r.reply;
    EXPECT_EQ(v, r.ok ? r.value : -7.0) << r.reply;
}

// Only the leading number is read. Leading blanks are skipped and trailing text such as V is
// ignored, and "12,5" reads as 12 because the comma ends the number. nan, inf, the overflowing
// 1e999 and a doubled sign are refused.
INSTANTIATE_TEST_SUITE_P(
    replies, drv_parse_double_t,
    ::testing::Values(parse_row_t{"12.5\n", true, 12.5}, parse_row_t{"  3.25\r\n", true, 3.25},
                      parse_row_t{"+2.5\n", true, 2.5}, parse_row_t{"-0.5\n", true, -0.5},
                      parse_row_t{"1.2E-1\n", true, 0.12}, parse_row_t{"5V\n", true, 5.0},
                      parse_row_t{"0\n", true, 0.0}, parse_row_t{"", false, 0},
                      parse_row_t{"\n", false, 0}, parse_row_t{"abc\n", false, 0},
                      parse_row_t{"nan\n", false, 0}, parse_row_t{"inf\n", false, 0},
                      parse_row_t{"1e999\n", false, 0}, parse_row_t{"+-1\n", false, 0},
                      parse_row_t{"12,5\n", true, 12.0}));

TEST(drv_parse, integers_hex_truncation_and_text)
{
    int v = -1;
    EXPECT_TRUE(drv_text::parse_int(" 42\n", v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(drv_text::parse_int("x\n", v));
    // A value beyond int's range is refused and leaves the earlier 42 in place.
    EXPECT_FALSE(drv_text::parse_int("99999999999\n", v));
    EXPECT_EQ(v, 42);

    // Hex is accepted with or without a 0x prefix and in either letter case.
    EXPECT_TRUE(drv_text::parse_hex("0C\n", v));
    EXPECT_EQ(v, 0x0C);
    EXPECT_TRUE(drv_text::parse_hex("0x30\n", v));
    EXPECT_EQ(v, 0x30);
    EXPECT_TRUE(drv_text::parse_hex("ff", v));
    EXPECT_EQ(v, 0xff);
    EXPECT_TRUE(drv_text::parse_hex("0x\n", v));  // "0" then an unused "x"
    EXPECT_EQ(v, 0);
    v = 5;
    EXPECT_FALSE(drv_text::parse_hex("-1\n", v));
    EXPECT_FALSE(drv_text::parse_hex("G1\n", v));
    EXPECT_FALSE(drv_text::parse_hex("", v));
    // Nine hex digits exceed 32 bits, so the reply is refused and the 5 set before stays.
    EXPECT_FALSE(drv_text::parse_hex("FFFFFFFFF\n", v));
    EXPECT_EQ(v, 5);

    // Truncation goes toward zero: 1.9 gives 1 and -0.9 gives 0.
    EXPECT_TRUE(drv_text::parse_trunc("1.9\n", v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(drv_text::parse_trunc("-0.9\n", v));
    EXPECT_EQ(v, 0);
    // 1e300 is out of int's range, so it is refused and v keeps its 0.
    EXPECT_FALSE(drv_text::parse_trunc("1e300\n", v));
    EXPECT_EQ(v, 0);

    std::string t = "keep";
    // Trailing LF or CR LF is stripped from the text. A reply that is empty or holds only a line
    // end is refused, and t keeps its last value.
    EXPECT_TRUE(drv_text::parse_text("MASTER\n", t));
    EXPECT_EQ(t, "MASTER");
    EXPECT_TRUE(drv_text::parse_text("CV\r\n", t));
    EXPECT_EQ(t, "CV");
    EXPECT_TRUE(drv_text::parse_text("SLAVE", t));
    EXPECT_EQ(t, "SLAVE");
    EXPECT_FALSE(drv_text::parse_text("\n", t));
    EXPECT_FALSE(drv_text::parse_text("", t));
    EXPECT_EQ(t, "SLAVE");
}

}  // namespace

namespace {

// Arbitrary bytes from an instrument never throw and never report a value
// that is not finite.
TEST(drv_parse, arbitrary_bytes_are_handled)
{
    // A fixed seed and linear congruential step make the 20000 replies the same on every run, so a
    // failure can be reproduced.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>((seed >> 16) & 0xFF);
    };
    // Characters that look like numbers, signs, exponents, line ends and infinity or NaN words.
    // They are used on even rounds, while odd rounds use raw bytes.
    const char alphabet[] = "0123456789abcdefxX+-.eE \t\r\n,;INFnan";
    for (int round = 0; round < 20000; ++round) {
        std::string reply;
        // Reply lengths run from 0 to 23 characters, so empty replies are covered too.
        int len = static_cast<unsigned char>(next()) % 24;
        for (int k = 0; k < len; ++k) {
            char c = next();
            // sizeof alphabet - 1 leaves out the terminating NUL.
            reply += (round % 2) ? c : alphabet[static_cast<unsigned char>(c) % (sizeof alphabet - 1)];
        }
        double d = 0;
        int i = 0;
        std::string t;
        if (drv_text::parse_double(reply, d)) {
            ASSERT_TRUE(std::isfinite(d)) << reply;
        }
        // parse_int and parse_trunc have no result check: the call must only return without
        // throwing.
        drv_text::parse_int(reply, i);
        if (drv_text::parse_hex(reply, i)) {
            ASSERT_GE(i, 0) << reply;
        }
        drv_text::parse_trunc(reply, i);
        if (drv_text::parse_text(reply, t)) {
            ASSERT_FALSE(t.empty());
        }
    }
}

}  // namespace
