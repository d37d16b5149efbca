// arbelctl's number and JSON text, under a comma-decimal locale as a
// desktop session may have set it.
#include "cli_text.h"
#include "cli_commands.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Each test runs under a comma-decimal locale when one is installed, so any number text that
// follows the C library's locale shows up as a failure.
class cli_text : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Any comma-decimal locale will do; tests still run where none is installed.
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"})
            if (std::setlocale(LC_ALL, name) != nullptr)
                break;
    }
    // Back to "C" so later tests in the process see the usual locale.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(cli_text, numbers_read_and_written_with_a_point)
{
    // Only a plain number with a point is accepted; commas, units, leading spaces, empty text,
    // nan, inf and values too large for a double are refused.
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"12.5", true, 12.5}, {"+3", true, 3},    {"1e-3", true, 0.001}, {"0", true, 0},
        {"12,5", false, 0},   {"", false, 0},     {"5V", false, 0},      {" 5", false, 0},
        {"nan", false, 0},    {"inf", false, 0},  {"1e999", false, 0},   {"-2.25", true, -2.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // v starts at -1 and is compared only when parsing succeeds.
        double v = -1;
        EXPECT_EQ(cli::parse_number(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    EXPECT_EQ(cli::format_number(12.5), "12.5");
    // Six significant digits, switching to exponent form for large values, always with a point.
    EXPECT_EQ(cli::format_number(1234567.0), "1.23457e+06");
    EXPECT_EQ(cli::format_fixed(2.0415, 3), "2.042");
    EXPECT_EQ(cli::json_number(0.1), "0.1");
    // JSON has no infinity, so a non-finite value becomes null.
    EXPECT_EQ(cli::json_number(1.0 / 0.0), "null");
}

TEST_F(cli_text, integers_within_bounds)
{
    long long v = 0;
    EXPECT_TRUE(cli::parse_integer("42", 1, 100, v));
    EXPECT_EQ(v, 42);
    // 0 lies below the lower bound 1, "4.2" is not an integer and the 20-digit value overflows
    // long long.
    EXPECT_FALSE(cli::parse_integer("0", 1, 100, v));
    EXPECT_FALSE(cli::parse_integer("4.2", 1, 100, v));
    EXPECT_FALSE(cli::parse_integer("99999999999999999999", 1, 100, v));
}

TEST_F(cli_text, json_strings_escape_what_json_needs)
{
    EXPECT_EQ(cli::json_string("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(cli::json_string("\xC3"), "\"\\u00c3\"");
}

TEST(cli_modes, work_modes_follow_the_home_panel)
{
    // The list depends on both the model and the second argument; H210X gets none.
    EXPECT_EQ(cli::work_modes_of("R710X", 1), (std::vector<std::string>{"MASTER", "SLAVE"}));
    EXPECT_EQ(cli::work_modes_of("N605X", 3), (std::vector<std::string>{"M_INDEPEN", "M_SERIES", "M_PAREL_1", "M_PAREL_2"}));
    EXPECT_EQ(cli::work_modes_of("N604X", 2), (std::vector<std::string>{"M_INDEPEN", "M_SERIES", "M_PAREL_1"}));
    EXPECT_EQ(cli::work_modes_of("M420X", 4), (std::vector<std::string>{"INDEPENDENT", "PARALLEL", "SERIES"}));
    EXPECT_TRUE(cli::work_modes_of("H210X", 1).empty());
}

}  // namespace
