// Number text and line splitting of the record file and the list CSV.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "acq/acq_text.h"

namespace {

// The string is built from the length acq_put_fixed3 returns, so the buffer needs no terminator.
std::string fixed3(double x)
{
    char buf[acq_fixed3_max];
    return std::string(buf, acq_put_fixed3(buf, x));
}

std::string shortest(double x)
{
    char buf[acq_shortest_max];
    return std::string(buf, acq_put_shortest(buf, x));
}

// Each line is a view into text, so it is copied into out before the next call; when cut is given,
// it gets one truncated() flag per line.
std::vector<std::string> lines_of(const std::string& text, std::size_t max_line, std::vector<bool>* cut = nullptr)
{
    acq_line_reader_t r(text.data(), text.size(), max_line);
    std::vector<std::string> out;
    std::string_view line;
    while (r.next(line)) {
        out.emplace_back(line);
        if (cut != nullptr) {
            cut->push_back(r.truncated());
        }
    }
    return out;
}

}  // namespace

TEST(acq_text, fixed_three_decimals)
{
    // Values are rounded to three decimals: 12.3456 gives 12.346 and 2.0004 gives 2.000, and a
    // small negative keeps its minus sign.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.000"},       {12.3456, "12.346"}, {-0.0021, "-0.002"}, {0.5, "0.500"},
        {1e6, "1000000.000"}, {2.0004, "2.000"},   {-1.25, "-1.250"},
    };
    for (const auto& [x, text] : cases) {
        EXPECT_EQ(fixed3(x), text) << x;
    }
    // The largest double has 309 integer digits; the buffer holds them.
    EXPECT_EQ(fixed3(std::numeric_limits<double>::max()).size(), 309u + 4u);
}

TEST(acq_text, shortest_form_reads_back_exactly)
{
    // Each value, down to the smallest subnormal 5e-324, must scan back to the identical double;
    // shortest also drops a zero fraction, so 2.0 prints as 2.
    for (double x : {0.1, 3600.001, 1e-05, 1234567.0, 359999.999, -0.002, 1e300, 5e-324}) {
        const std::string s = shortest(x);
        double back = 0;
        ASSERT_NE(acq_scan_double(s.data(), s.data() + s.size(), back), nullptr) << s;
        EXPECT_EQ(back, x) << s;
    }
    EXPECT_EQ(shortest(2.0), "2");
    EXPECT_EQ(shortest(0.5), "0.5");
}

TEST(acq_text, scanning_numbers_like_the_pattern_reader)
{
    struct row_t {
        const char* text;
        bool ok;
        double value;
        std::size_t used;
    };
    // used counts every character consumed: the two leading spaces in "  -2e3," make 6 and the
    // comma stops the scan, and an e with no exponent digits is left unread. Out-of-range 1e999
    // fails while inf is accepted.
    const row_t rows[] = {
        {"1.5", true, 1.5, 3},     {"  -2e3,", true, -2000, 6}, {"+7", true, 7, 2},   {"1.5e", true, 1.5, 3},
        {"", false, 0, 0},         {",1", false, 0, 0},         {"+-1", false, 0, 0}, {"abc", false, 0, 0},
        {"1e999", false, 0, 0},    {"inf", true, INFINITY, 3},
    };
    for (const row_t& r : rows) {
        const std::string s = r.text;
        double v = 0;
        const char* end = acq_scan_double(s.data(), s.data() + s.size(), v);
        EXPECT_EQ(end != nullptr, r.ok) << s;
        if (r.ok && end != nullptr) {
            EXPECT_EQ(v, r.value) << s;
            EXPECT_EQ(static_cast<std::size_t>(end - s.data()), r.used) << s;
        }
    }
    int i = 0;
    const std::string big = "99999999999";
    // An int that does not fit fails outright; leading space is skipped and the scan stops at the
    // first non-digit.
    EXPECT_EQ(acq_scan_int(big.data(), big.data() + big.size(), i), nullptr);
    const std::string neg = " -12x";
    EXPECT_NE(acq_scan_int(neg.data(), neg.data() + neg.size(), i), nullptr);
    EXPECT_EQ(i, -12);
}

TEST(acq_text, atoi_rule)
{
    // Leading space is skipped, text after the digits is ignored and text without leading digits
    // gives 0; out-of-range values saturate at the int limits instead of failing.
    EXPECT_EQ(acq_atoi(" 2"), 2);
    EXPECT_EQ(acq_atoi("-3x"), -3);
    EXPECT_EQ(acq_atoi("x3"), 0);
    EXPECT_EQ(acq_atoi(""), 0);
    EXPECT_EQ(acq_atoi("99999999999999999999"), 2147483647);
    EXPECT_EQ(acq_atoi("-99999999999999999999"), -2147483647 - 1);
}

TEST(acq_text, numbers_ignore_a_comma_decimal_locale)
{
    // Tries several names for a comma-decimal locale, first as the system has them and then, when
    // the build defines ARBEL_TEST_LOCPATH, with LOCPATH pointing there; setlocale returns null
    // for a name it cannot load.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
    const char* set = nullptr;
    for (int pass = 0; pass < 2 && set == nullptr; ++pass) {
#ifdef ARBEL_TEST_LOCPATH
        if (pass == 1) {
            ::setenv("LOCPATH", ARBEL_TEST_LOCPATH, 1);  // the locale compiled into the build tree
        }
#endif
        for (const char* n : names) {
            if ((set = std::setlocale(LC_ALL, n)) != nullptr) {
                break;
            }
        }
    }
    if (set == nullptr) {
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    }
    EXPECT_EQ(fixed3(12.5), "12.500");
    EXPECT_EQ(shortest(0.25), "0.25");
    // Confirms the locale really switched, so the dots in the outputs above show that the helpers
    // ignore the locale's decimal point.
    EXPECT_EQ(std::localeconv()->decimal_point[0], ',');
    double v = 0;
    const std::string s = "3.75";
    EXPECT_NE(acq_scan_double(s.data(), s.data() + s.size(), v), nullptr);
    EXPECT_EQ(v, 3.75);
    // Restores the C locale so later tests in the same process run under it.
    std::setlocale(LC_ALL, "C");
}

TEST(acq_line_reader, splits_lines_and_line_ends)
{
    // CRLF and LF both end a line, an empty line is kept, a last line without newline is returned,
    // a final newline adds no empty line, and an embedded NUL stays in its line.
    EXPECT_EQ(lines_of("a\nb\r\n\nlast", 100), (std::vector<std::string>{"a", "b", "", "last"}));
    EXPECT_EQ(lines_of("a\n", 100), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(lines_of("", 100).empty());
    std::string nul("x\0y\nz", 5);
    EXPECT_EQ(lines_of(nul, 100), (std::vector<std::string>{std::string("x\0y", 3), "z"}));
}

TEST(acq_line_reader, cuts_overlong_lines_with_bounded_memory)
{
    // A 300000-character line against a limit of 1000 yields its first 1000 characters with
    // truncated() true; the rest is skipped up to the next line, and a cut last line without
    // newline behaves the same.
    const std::string huge(300000, 'x');
    std::vector<bool> cut;
    const auto lines = lines_of("ok\n" + huge + "\nnext\n" + huge, 1000, &cut);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "ok");
    EXPECT_EQ(lines[1], std::string(1000, 'x'));
    EXPECT_EQ(lines[2], "next");
    EXPECT_EQ(lines[3], std::string(1000, 'x'));
    EXPECT_EQ(cut, (std::vector<bool>{false, true, false, true}));
}
