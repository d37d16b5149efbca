// A desktop session may run the program under a comma-decimal locale (Qt
// installs the user's one process-wide). Command text and reply parsing must
// not follow it.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "drv/drv_text.h"
#include "drv_wire_fixture.h"

// glibc keeps the locale search path that setlocale builds from LOCPATH
// for the life of the process; that memory is not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__argz_add_sep\nleak:_nl_find_locale\n";
}

namespace {

struct comma_numpunct_t : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Installs de_DE.UTF-8 for C and C++ (the machine's, else the one compiled
// into the build tree); without either, only a C++ comma locale.
class comma_locale_t : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_c_locale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (!m_c_locale) {
            setenv("LOCPATH", ARBEL_TEST_LOCPATH, 1);
            m_c_locale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        }
        if (m_c_locale)
            std::locale::global(std::locale("de_DE.UTF-8"));
        else
            std::locale::global(std::locale(std::locale::classic(), new comma_numpunct_t));
    }
    void TearDown() override
    {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }

    bool m_c_locale = false;
};

TEST_F(comma_locale_t, locale_really_uses_a_comma)
{
    std::ostringstream os;
    os << 2.5;
    EXPECT_EQ(os.str(), "2,5");
    if (!m_c_locale) {
        std::printf("note: no de_DE C locale available; printf paths not exercised\n");
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", 2.5);
    EXPECT_STREQ(buf, "2,5");
    EXPECT_EQ(std::strtod("2,5", nullptr), 2.5);
}

TEST_F(comma_locale_t, number_text_stays_with_a_point)
{
    EXPECT_EQ(drv_text::format(12.5), "12.5");
    EXPECT_EQ(drv_text::format(1234567.0), "1.23457e+06");
    EXPECT_EQ(drv_text::format(0.00001), "1e-05");
    double v = 0;
    ASSERT_TRUE(drv_text::parse_double("3.25\n", v));
    EXPECT_EQ(v, 3.25);
    // Under the comma locale strtod would read 2,5 as 2.5: the instrument
    // never sends that form, so it stays 2.
    ASSERT_TRUE(drv_text::parse_double("2,5\n", v));
    EXPECT_EQ(v, 2.0);
}

TEST_F(comma_locale_t, driver_wire_text_stays_with_a_point)
{
    drv_wire_fixture_t f("N605X");
    f.dev().on("SOURCE:VOLTAGE? CH1\n", "3.25\n");
    f.dev().on("SOURCE:PRIORITY? CH1\n", "CV\n");
    EXPECT_EQ(f.drv().set_voltage(PLIB_CH_1, 12.5), 0u);
    double got = 0;
    EXPECT_EQ(f.drv().get_voltage(PLIB_CH_1, got), 0u);
    EXPECT_EQ(got, 3.25);
    cfg_list_step_t s;
    s.step = 2;
    s.voltage = 1.25;
    s.current = 0.5;
    s.time = 0.75;
    s.delay = 0.125;
    s.mode = PLIB_RESPONSE_MODE_SLOPE;
    s.rise_slope = 0.1;
    s.fall_slope = 1234.5;
    EXPECT_EQ(f.drv().set_list_step(PLIB_CH_1, s), 0u);
    EXPECT_EQ(f.dev().writes(),
              (std::vector<std::string>{"SOURCE:VOLTAGE CH1,12.5\n", "SOURCE:VOLTAGE? CH1\n",
                                        "LIST:VOLTAGE CH1,2,1.25\n", "LIST:CURRENT CH1,2,0.5\n",
                                        "LIST:WIDTH CH1,2,0.75\n", "LIST:DELAY CH1,2,0.125\n",
                                        "LIST:SLOPE:MODE CH1,2,SLOPE\n", "SOURCE:PRIORITY? CH1\n",
                                        "LIST:VOLTAGE:RISE:SLOPE CH1,2,0.1\n",
                                        "LIST:VOLTAGE:FALL:SLOPE CH1,2,1234.5\n"}));
}

}  // namespace
