// The simulated firmware without any network: commands, load model, lists
// and timers on a clock the test drives, bootloader packets, command line.
#include "sim_instrument.h"
#include "sim_options.h"
#include "sim_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <locale>

using namespace kvr_sim;
using namespace std::chrono_literals;

namespace {

// Builds one simulated instrument of the named model with every channel's load set to the same
// resistance, 10 ohm by default; the model must be one sim_find_model knows, since its result is
// dereferenced.
struct fixture_t {
    explicit fixture_t(const std::string& model, double load = 10)
        : cfg(make_cfg(model, load)), inst(*sim_find_model(model), cfg, 0)
    {
    }
    static sim_instrument_config_t make_cfg(const std::string& model, double load)
    {
        sim_instrument_config_t c;
        c.model = model;
        c.address = "127.0.0.2";
        for (double& l : c.load_ohm)
            l = load;
        return c;
    }
    // runs the command lines (separated by '\n') at time `at`; returns the last reply
    std::string run(const std::string& lines, sim_time_t at)
    {
        std::string last = "<none>";
        std::size_t k = 0;
        // The <= bound also runs the empty piece after a final line feed, and an empty input runs
        // as one empty command.
        while (k <= lines.size()) {
            std::size_t e = lines.find('\n', k);
            if (e == std::string::npos)
                e = lines.size();
            auto r = inst.execute(std::string_view(lines).substr(k, e - k), at);
            // Each reply must end in a line feed, which is stripped so that tests compare bare
            // values.
            last = r.reply ? r.reply->substr(0, r.reply->size() - 1) : "<none>";
            if (r.reply) {
                EXPECT_EQ(r.reply->back(), '\n');
            }
            k = e + 1;
        }
        return last;
    }
    std::string run(const std::string& lines) { return run(lines, now); }
    sim_instrument_config_t cfg;
    sim_instrument_t inst;
    // Fixture time starts 1000 h after the clock's epoch, and tests add offsets to it to move the
    // simulated clock.
    sim_time_t now = sim_time_t{} + 1000h;
};

std::vector<std::string> fields(const std::string& s)
{
    return sim_split_args(s);
}

// Lays out a bootloader packet: 8-byte magic, data length in 4 bytes, kind in 2 bytes, a byte that
// is 16 for kind 16 and 1 otherwise, a zero byte, then packet number and checksum in 4 bytes each,
// then the data. Multi-byte fields are written low byte first. The header is 8+4+2+1+1+4+4 = 24
// bytes, and the length field starts at offset 8.
std::string packet(const char* magic, std::uint16_t kind, std::uint32_t number, std::string_view data,
                   std::uint32_t sum)
{
    std::string p(magic, 8);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p.push_back(static_cast<char>(v >> (8 * i)));
    };
    u32(static_cast<std::uint32_t>(data.size()));
    p.push_back(static_cast<char>(kind));
    p.push_back(static_cast<char>(kind >> 8));
    p.push_back(static_cast<char>(kind == 16 ? 16 : 1));
    p.push_back(0);
    u32(number);
    u32(sum);
    p.append(data);
    return p;
}

} // namespace

TEST(sim_text, numbers_are_general_with_six_digits)
{
    // General format with six significant digits: 12.3456789 gives 12.3457, 1234567 gives
    // 1.23457e+06, and negative zero loses its sign.
    EXPECT_EQ(sim_format_number(12.5), "12.5");
    EXPECT_EQ(sim_format_number(12.3456789), "12.3457");
    EXPECT_EQ(sim_format_number(0.00001), "1e-05");
    EXPECT_EQ(sim_format_number(1234567), "1.23457e+06");
    EXPECT_EQ(sim_format_number(2), "2");
    EXPECT_EQ(sim_format_number(-0.0), "0");
    // Two upper-case hex digits, padded with a leading zero.
    EXPECT_EQ(sim_format_hex2(0x30), "30");
    EXPECT_EQ(sim_format_hex2(0x0C), "0C");
    EXPECT_EQ(sim_format_hex2(0), "00");
}

TEST(sim_text, parsing_is_whole_token_and_strict)
{
    // The whole token must be a finite number, so a comma decimal, a trailing unit, nan and empty
    // text are refused.
    EXPECT_EQ(sim_parse_double("12.5"), 12.5);
    EXPECT_EQ(sim_parse_double("+1e-05"), 1e-05);
    EXPECT_FALSE(sim_parse_double("12,5"));
    EXPECT_FALSE(sim_parse_double("12.5V"));
    EXPECT_FALSE(sim_parse_double("nan"));
    EXPECT_FALSE(sim_parse_double(""));
    EXPECT_EQ(sim_parse_uint("50"), 50u);
    EXPECT_FALSE(sim_parse_uint("-1"));
    EXPECT_FALSE(sim_parse_uint("99999999999"));
    // Channel names ignore case and come back zero-based, so "ch2" on a three-channel model gives
    // 1, while CH0 and CH4 fall outside 1 to 3.
    EXPECT_EQ(sim_parse_channel("ch2", 3), 1);
    EXPECT_FALSE(sim_parse_channel("CH4", 3));
    EXPECT_FALSE(sim_parse_channel("CH0", 3));
    EXPECT_EQ(sim_parse_switch("on"), true);
    EXPECT_EQ(sim_parse_switch("0"), false);
    EXPECT_FALSE(sim_parse_switch("TRUE"));
}

namespace {
// A comma decimal point and a dot thousands separator grouped in threes, the reverse of the
// classic locale.
struct comma_numpunct_t : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};
} // namespace

TEST(sim_text, comma_decimal_locale_changes_nothing)
{
    // the C library's locale when one is installed, the C++ one always
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    // Installs the first of these C library locales that the system has, if it has any.
    for (const char* n : names)
        if (std::setlocale(LC_ALL, n))
            break;
    std::locale::global(std::locale(std::locale::classic(), new comma_numpunct_t));
    fixture_t f("N605X");
    // 12.5 V on 10 ohm would need 1.25 A, so the 0.25 A limit holds the channel at 0.25 × 10 = 2.5
    // V.
    f.run("SOURCE:VOLTAGE CH1,12.5\nSOURCE:CURRENT CH1,1234.5");
    f.run("SOURCE:CURRENT CH1,0.25\nOUTPUT:CHANNEL:STATE CH1,ON");
    EXPECT_EQ(f.run("SOURCE:VOLTAGE? CH1"), "12.5");
    EXPECT_EQ(f.run("MEASURE:CURRENT? CH1"), "0.25");
    EXPECT_EQ(f.run("MEASURE:VOLTAGE? CH1"), "2.5");
    // Both locales are restored so that later tests run under the classic one.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
}

TEST(sim_identification, every_model_reports_the_fields_identification_parses)
{
    for (const auto& m : sim_models()) {
        SCOPED_TRACE(m.name);
        fixture_t f(m.name);
        auto idn = fields(f.run("*IDN?"));
        // The reply must split into exactly four comma fields.
        ASSERT_EQ(idn.size(), 4u);
        // The field is upper-cased before searching, so "KVR" must be absent in any case.
        EXPECT_EQ(sim_upper(idn[0]).find("KVR"), std::string::npos);  // manufacturer
        EXPECT_EQ(idn[1], "KVR" + m.name);
        EXPECT_LE(idn[1].size(), 10u);   // a model token
        EXPECT_GT(idn[2].size(), 10u);   // a serial token
        EXPECT_NE(idn[2].find("KVR"), std::string::npos);
        // More than two dots, so the version has at least four parts.
        EXPECT_GT(std::count(idn[3].begin(), idn[3].end(), '.'), 2);
        EXPECT_EQ(f.run("IDN-QRVL-PRI?"), "KVR" + m.name);
        EXPECT_EQ(f.run("*CPU?"), "STM32F407VGT6");
        // J310C does not answer the product id by default; the next test turns that around.
        if (m.name == "J310C") {
            EXPECT_EQ(f.run("SYSTEM:PRODUCT:ID?"), "<none>");
        } else {
            const int id = std::stoi(f.run("system:product:id?"));
            const bool in_range = (id >= 60 && id <= 559) || (id >= 600 && id <= 659) ||
                                  (id >= 800 && id <= 899) || (id >= 1300 && id <= 1399);
            EXPECT_TRUE(in_range) << id;
        }
    }
}

TEST(sim_identification, product_id_answer_is_configurable)
{
    sim_instrument_config_t c = fixture_t::make_cfg("J310X", 10);
    // answers_product_id overrides the model's default either way, and J310C then answers 61.
    c.answers_product_id = false;
    sim_instrument_t quiet(*sim_find_model("J310X"), c, 0);
    // execute returns a result whose optional reply is empty when the instrument says nothing.
    EXPECT_FALSE(quiet.execute("SYSTEM:PRODUCT:ID?", sim_time_t{}).reply);
    c = fixture_t::make_cfg("J310C", 10);
    c.answers_product_id = true;
    sim_instrument_t old(*sim_find_model("J310C"), c, 0);
    EXPECT_EQ(old.execute("SYSTEM:PRODUCT:ID?", sim_time_t{}).reply, "61\n");
}

TEST(sim_identification, unknown_and_foreign_commands_get_no_reply)
{
    fixture_t n("N605X"), h("H210X"), m("M410X");
    for (const char* cmd : {"FOO:BAR?", "SYSTEM:STATUS?", "*RST", "VOLTAGE?", "SOURCE:OUTPUT?"})
        EXPECT_EQ(n.run(cmd), "<none>") << cmd;
    // H210X and M410X also stay silent for command forms that other families accept.
    EXPECT_EQ(h.run("SOURCE:VOLTAGE? CH1"), "<none>");
    EXPECT_EQ(m.run("SYSTEM:STATUS?"), "<none>");
    // Extra arguments and blank lines get no reply either.
    EXPECT_EQ(n.run("*IDN? extra"), "<none>");
    EXPECT_EQ(n.run("   "), "<none>");
}

TEST(sim_identification, slow_firmware_loses_commands_that_come_too_soon)
{
    sim_instrument_config_t c = fixture_t::make_cfg("J310C", 10);
    // A command less than 20 ms after the previous one is lost, and a lost command still restarts
    // the interval. The one at 10 ms is lost, and the one at 25 ms, only 15 ms after it, is lost
    // too. At 50 ms, 25 ms later, the query reads back the 5, which the lost 6 never replaced.
    c.min_interval_ms = 20;
    sim_instrument_t inst(*sim_find_model("J310C"), c, 0);
    const sim_time_t t0 = sim_time_t{} + 1h;
    inst.execute("CH1:VOLTAGE 5", t0);
    inst.execute("CH1:VOLTAGE 6", t0 + 10ms);                   // lost
    EXPECT_FALSE(inst.execute("CH1:VOLTAGE?", t0 + 25ms).reply);  // 15 ms after the lost one: lost too
    EXPECT_EQ(inst.execute("CH1:VOLTAGE?", t0 + 50ms).reply, "5\n");
}

// Set points, load resistance and output state, followed by the voltage and current the
// measurement must give.
struct load_case_t {
    double vset, iset, load;
    bool on;
    double v, i;
};

class sim_load_model : public ::testing::TestWithParam<load_case_t> {};

TEST_P(sim_load_model, measurement_obeys_set_points_and_limits)
{
    const auto c = GetParam();
    // R710X commands here carry no channel argument.
    fixture_t f("R710X", c.load);
    f.run("SOURCE:VOLTAGE " + sim_format_number(c.vset) + "\nSOURCE:CURRENT " + sim_format_number(c.iset));
    f.run(c.on ? "SOURCE:OUTPUT ON" : "SOURCE:OUTPUT OFF");
    const double v = std::stod(f.run("MEASURE:VOLTAGE?"));
    const double i = std::stod(f.run("MEASURE:CURRENT?"));
    EXPECT_NEAR(v, c.v, 1e-4);
    EXPECT_NEAR(i, c.i, 1e-4);
    EXPECT_LE(i, c.iset + 1e-9);
    EXPECT_LE(v, c.vset + 1e-9);
}

// 12 V on 10 ohm draws 1.2 A, under the 5 A limit, so the channel is in constant voltage. A 0.5 A
// limit gives 0.5 × 10 = 5 V, constant current. A 1.2 A limit sits exactly on the edge. An output
// switched off or a 0 V set point measures zero.
INSTANTIATE_TEST_SUITE_P(cases, sim_load_model,
                         ::testing::Values(load_case_t{12, 5, 10, true, 12, 1.2},     // CV
                                           load_case_t{12, 0.5, 10, true, 5, 0.5},    // CC
                                           load_case_t{12, 1.2, 10, true, 12, 1.2},   // edge
                                           load_case_t{12, 5, 0, true, 12, 0},        // open circuit
                                           load_case_t{12, 5, 10, false, 0, 0},       // output off
                                           load_case_t{0, 5, 10, true, 0, 0}));

TEST(sim_set_points, out_of_range_values_are_refused)
{
    fixture_t f("N605X");
    f.run("SOURCE:VOLTAGE CH1,5");
    // Each of these is refused and leaves 5 V: above the 40 V maximum, negative, an extra
    // argument, not a number, a channel N605X lacks, and a value too large for a double.
    for (const char* bad : {"SOURCE:VOLTAGE CH1,40.01", "SOURCE:VOLTAGE CH1,-1", "SOURCE:VOLTAGE CH1,5,1",
                            "SOURCE:VOLTAGE CH1,abc", "SOURCE:VOLTAGE CH4,1", "SOURCE:VOLTAGE CH1,1e999"})
        f.run(bad);
    EXPECT_EQ(f.run("SOURCE:VOLTAGE? CH1"), "5");
    f.run("SOURCE:VOLTAGE CH1,40");
    EXPECT_EQ(f.run("SOURCE:VOLTAGE? CH1"), "40");
    fixture_t m("M420X");
    m.run("SOURCE:CURRENT CH4,1.2");   // CH4 of M420X stops at 1 A
    EXPECT_EQ(m.run("SOURCE:CURRENT? CH4"), "1");
    m.run("SOURCE:VOLTAGE CH2,30");
    EXPECT_EQ(m.run("SOURCE:VOLTAGE? CH2"), "30");
}

TEST(sim_timer, five_groups_run_endlessly_and_output_switching_pauses)
{
    fixture_t f("H210X");
    // Group 1 gives 5 V for 2 s and group 2 gives 8 V for 3 s, a 5 s round. Group 6 is refused,
    // since a 6 s round would put 9 V at 5.5 s. At 1 s group 1 runs, at 2.5 s group 2, and at 5.5
    // s group 1 of the second round.
    f.run("TIMER:SET CH1,1,5,1,2\nTIMER:SET CH1,2,8,1,3\nTIMER:SET CH1,6,9,1,1");
    EXPECT_EQ(f.run("SYSTEM:STATUS?"), "00");
    f.run("TIMER CH1,ON", f.now);
    EXPECT_EQ(f.run("SYSTEM:STATUS?"), "50");  // output and timer
    EXPECT_EQ(f.run("MEASURE:VOLTAGE?", f.now + 1s), "5");
    EXPECT_EQ(f.run("MEASURE:VOLTAGE?", f.now + 2500ms), "8");
    EXPECT_EQ(f.run("MEASURE:VOLTAGE?", f.now + 5500ms), "5");    // second round
    f.run("OUTPUT CH1,OFF", f.now + 6s);                           // pause in group 1
    // Switching the output off turns 50 into 40, so the timer alone shows as 40.
    EXPECT_EQ(f.run("SYSTEM:STATUS?", f.now + 6s), "40");
    EXPECT_EQ(f.run("MEASURE:VOLTAGE?", f.now + 60s), "0");
    f.run("OUTPUT CH1,ON", f.now + 100s);                          // 1 s of group 1 left
    // The pause came 1 s into the round's group 1, so after resuming at 100 s group 1 runs until
    // 101 s and group 2 follows.
    EXPECT_EQ(f.run("MEASURE:VOLTAGE?", f.now + 100500ms), "5");
    EXPECT_EQ(f.run("MEASURE:VOLTAGE?", f.now + 101500ms), "8");
    f.run("TIMER CH1,OFF", f.now + 102s);
    EXPECT_EQ(f.run("SYSTEM:STATUS?", f.now + 102s), "00");
    f.run("MODE:SET 4W\nOUTPUT CH1,ON", f.now + 102s);
    EXPECT_EQ(f.run("SYSTEM:STATUS?", f.now + 102s), "30");
    // VOLTAGE? reads the set point, which the groups never moved from 0.
    EXPECT_EQ(f.run("VOLTAGE?"), "0");  // groups leave the set-point alone
}

TEST(sim_timer, empty_groups_do_not_start_and_j310c_has_none)
{
    fixture_t h("H220X");
    // H220X has no groups set, so its timer does not start.
    h.run("TIMER CH1,ON");
    EXPECT_EQ(h.run("SYSTEM:STATUS?"), "00");
    fixture_t j("J310C");
    // J310C has no timer, so setting a group and starting it changes nothing.
    j.run("TIMER:SET CH2,1,5,1,2\nTIMER CH2,ON");
    EXPECT_EQ(j.run("SYSTEM:STATUS?"), "00");
    fixture_t x("J310X-E");
    x.run("TIMER:SET CH2,1,5,1,2\nTIMER CH2,ON\nOUTPUT:TRACK 1");
    EXPECT_EQ(x.run("SYSTEM:STATUS?"), "AC");  // CH2 output + CH2 timer + series
    EXPECT_EQ(x.run("MEASURE:VOLTAGE? CH2", x.now + 1s), "5");
    // The CH2 timer drives only CH2.
    EXPECT_EQ(x.run("MEASURE:VOLTAGE? CH1", x.now + 1s), "0");
}

TEST(sim_list, m000x_cycles_end_the_list_and_switch_the_output_off)
{
    fixture_t f("M430X");
    // Two 1 s steps at 5 V and 10 V, run for two cycles without continuous mode, so the list would
    // end at 4 s. At 3.6 s it pauses with 0.4 s of the last step left.
    f.run("LIST:SET CH2,1,5,1,1\nLIST:SET CH2,2,10,1,1\nLIST:CONTINUOUS CH2,OFF\nLIST:CYCLES CH2,2");
    f.run("LIST:RUN CH2,ON", f.now);
    EXPECT_EQ(f.run("LIST:RUN? CH2"), "1");
    EXPECT_EQ(f.run("SOURCE:OUTPUT? CH2"), "1");
    EXPECT_EQ(f.run("MEASURE:VOLTAGE? CH2", f.now + 500ms), "5");
    EXPECT_EQ(f.run("MEASURE:VOLTAGE? CH2", f.now + 3500ms), "10");
    f.run("LIST:WAIT CH2,ON", f.now + 3600ms);
    EXPECT_EQ(f.run("LIST:RUN? CH2", f.now + 50s), "1");  // paused still counts as running
    EXPECT_EQ(f.run("MEASURE:VOLTAGE? CH2", f.now + 50s), "10");
    f.run("LIST:WAIT CH2,OFF", f.now + 50s);
    // Resumed at 50 s, the list ends at 50.4 s, between these two reads, and switches CH2 off.
    EXPECT_EQ(f.run("LIST:RUN? CH2", f.now + 50300ms), "1");
    EXPECT_EQ(f.run("LIST:RUN? CH2", f.now + 50500ms), "0");
    EXPECT_EQ(f.run("SOURCE:OUTPUT? CH2", f.now + 50500ms), "0");
}

TEST(sim_list, m000x_coupled_channels_start_and_stop_together)
{
    fixture_t f("M410X");
    f.run("LIST:SET CH1,1,5,1,1\nLIST:SET CH3,1,6,1,1\nLIST:SET CH4,1,7,1,1");
    // CH1 and CH3 are coupled and CH4 is not, so starting CH3 starts CH1 and stopping CH1 stops
    // CH3.
    f.run("LIST:COUP CH1,ON\nLIST:COUP CH3,ON\nLIST:CONTINUOUS CH1,ON\nLIST:CONTINUOUS CH3,ON");
    f.run("LIST:RUN CH3,ON");
    EXPECT_EQ(f.run("LIST:RUN? CH1"), "1");
    EXPECT_EQ(f.run("LIST:RUN? CH3"), "1");
    EXPECT_EQ(f.run("LIST:RUN? CH4"), "0");
    EXPECT_EQ(f.run("LIST:RUN? CH1", f.now + 1h), "1");  // continuous
    f.run("LIST:RUN CH1,OFF");
    EXPECT_EQ(f.run("LIST:RUN? CH3"), "0");
    // After clearing, CH4 has no steps and will not run.
    f.run("LIST:CLEAR CH4\nLIST:RUN CH4,ON");
    EXPECT_EQ(f.run("LIST:RUN? CH4"), "0");  // nothing to run
}

TEST(sim_list, n000x_follows_the_driver_sequences)
{
    fixture_t f("N605X");
    // download as the driver does: steps, cycles, priority, then each step
    f.run("LIST:STEP CH2,2\nLIST:CYCLES CH2,1\nSOURCE:PRIORITY CH2,CV\n"
          "LIST:VOLTAGE CH2,1,10\nLIST:CURRENT CH2,1,2\nLIST:WIDTH CH2,1,2\nLIST:DELAY CH2,1,1\n"
          "LIST:SLOPE:MODE CH2,1,FAST\n"
          "LIST:VOLTAGE CH2,2,20\nLIST:CURRENT CH2,2,3\nLIST:WIDTH CH2,2,4\nLIST:DELAY CH2,2,0\n"
          "LIST:SLOPE:MODE CH2,2,SLOPE\nLIST:VOLTAGE:RISE:SLOPE CH2,2,5\nLIST:VOLTAGE:FALL:SLOPE CH2,2,1");
    // start: list mode on, then the channel's output
    f.run("LIST:STATE ON\nOUTPUT:CHANNEL:STATE CH2,ON", f.now);
    // Running means list mode on and CH2's output on at the same time.
    auto running = [&](sim_time_t t) {
        return f.run("LIST:STATE?", t) == "1" && f.run("OUTPUT:CHANNEL:STATE? CH2", t) == "1";
    };
    EXPECT_TRUE(running(f.now));
    EXPECT_EQ(f.run("MEASURE:VOLTAGE? CH2", f.now + 500ms), "0");    // delay of step 1
    EXPECT_EQ(f.run("MEASURE:VOLTAGE? CH2", f.now + 1500ms), "10");
    EXPECT_EQ(f.run("MEASURE:VOLTAGE? CH2", f.now + 4s), "15");      // rising 5 V/s from 10
    EXPECT_EQ(f.run("MEASURE:VOLTAGE? CH2", f.now + 5500ms), "20");
    EXPECT_EQ(f.run("MEASURE:CURRENT? CH2", f.now + 5500ms), "2");   // 20 V on 10 ohm
    // pause and continue are instrument-wide
    f.run("LIST:WAIT:STATE ON", f.now + 6s);
    // The pause at 6 s came 1 s before the cycle's end, so after resuming at 100 s the list ends
    // at 101 s.
    EXPECT_TRUE(running(f.now + 100s));
    f.run("LIST:WAIT:STATE OFF", f.now + 100s);
    EXPECT_TRUE(running(f.now + 100900ms));
    EXPECT_FALSE(running(f.now + 101100ms));   // one cycle done: output off
    // a channel switched on by the Home panel leaves list mode
    f.run("OUTPUT:CHANNEL:STATE CH2,ON\nLIST:STATE OFF", f.now + 102s);
    EXPECT_EQ(f.run("LIST:STATE?", f.now + 102s), "0");
    // CH2's static set point was never set, so it stays 0.
    EXPECT_EQ(f.run("MEASURE:VOLTAGE? CH2", f.now + 200s), "0");   // static set-point 0
    // stop: list mode on, output off
    f.run("LIST:STATE ON\nOUTPUT:CHANNEL:STATE CH2,OFF", f.now + 201s);
    EXPECT_FALSE(running(f.now + 201s));
}

TEST(sim_list, n000x_enables_roles_and_priorities)
{
    fixture_t f("N604X");
    // CH2 opted out of OUTPUT:ALL, so only CH1 switches on.
    f.run("OUTPUT:SET:ON:STATE CH2,OFF\nSOURCE:OUTPUT:ALL ON");
    EXPECT_EQ(f.run("OUTPUT:CHANNEL:STATE? CH1"), "1");
    EXPECT_EQ(f.run("OUTPUT:CHANNEL:STATE? CH2"), "0");
    f.run("SOURCE:OUTPUT:ALL OFF");
    EXPECT_EQ(f.run("OUTPUT:CHANNEL:STATE? CH1"), "0");
    // With CH1's list output disabled, list mode leaves CH1 at its static 3 V instead of the 7 V
    // step.
    f.run("LIST:OUTPUT:ENABLE CH1,OFF\nLIST:STEP CH1,1\nLIST:WIDTH CH1,1,1\nLIST:VOLTAGE CH1,1,7\n"
          "SOURCE:VOLTAGE CH1,3\nLIST:STATE ON\nOUTPUT:CHANNEL:STATE CH1,ON");
    EXPECT_EQ(f.run("MEASURE:VOLTAGE? CH1", f.now + 500ms), "3");  // list disabled: static output
    for (const char* role : {"M_SERIES", "M_PAREL_1", "M_INDEPEN"}) {
        f.run(std::string("SYSTEM:DEVICE:ROLE CH1,") + role);
        EXPECT_EQ(f.run("SYSTEM:DEVICE:ROLE? CH1"), role);
    }
    f.run("SYSTEM:DEVICE:ROLE CH1,M_PAREL_2");   // three-channel models only
    // A refused role leaves the last accepted one in place.
    EXPECT_EQ(f.run("SYSTEM:DEVICE:ROLE? CH1"), "M_INDEPEN");
    f.run("SYSTEM:DEVICE:ROLE CH2,M_SERIES");    // always CH1
    EXPECT_EQ(f.run("SYSTEM:DEVICE:ROLE? CH1"), "M_INDEPEN");
    f.run("SOURCE:PRIORITY CH2,CC");
    EXPECT_EQ(f.run("SOURCE:PRIORITY? CH2"), "CC");
    EXPECT_EQ(f.run("SOURCE:PRIORITY? CH1"), "CV");
    fixture_t one("N601X");
    // N601X ignores the opt-out, so OUTPUT:ALL still switches CH1 on.
    one.run("OUTPUT:SET:ON:STATE CH1,OFF\nSOURCE:OUTPUT:ALL ON");   // no enable on one channel
    EXPECT_EQ(one.run("OUTPUT:CHANNEL:STATE? CH1"), "1");
    one.run("SYSTEM:DEVICE:ROLE CH1,S_PAREL");
    EXPECT_EQ(one.run("SYSTEM:DEVICE:ROLE? CH1"), "S_PAREL");
}

TEST(sim_list, r000x_list_ends_with_list_state_and_output_off)
{
    fixture_t f("R730X");
    // List commands on R730X carry no channel: one 1 s step run for three cycles, 3 s in all.
    f.run("SOURCE:LIST:STEP 1\nSOURCE:LIST:CYCLES 3\nSOURCE:PRIORITY CH1,CC\n"
          "SOURCE:LIST:VOLTAGE 1,12\nSOURCE:LIST:CURRENT 1,1\nSOURCE:LIST:WIDTH 1,1\n"
          "SOURCE:LIST:DELAY 1,0\nSOURCE:LIST:SLOPE:MODE 1,SLOPE\n"
          "SOURCE:LIST:CURRENT:RISE:SLOPE 1,0.001\nSOURCE:LIST:CURRENT:FALL:SLOPE 1,0.002");
    EXPECT_EQ(f.run("SOURCE:PRIORITY?"), "CC");
    f.run("SOURCE:LIST:STATE ON\nSOURCE:OUTPUT ON", f.now);
    EXPECT_EQ(f.run("SOURCE:LIST:STATE?"), "1");
    // current ramps at 0.001 A/ms from 0: 0.5 A after 500 ms
    EXPECT_EQ(f.run("MEASURE:CURRENT? CH1", f.now + 500ms), "<none>");  // no channel on R000X
    EXPECT_EQ(f.run("MEASURE:CURRENT?", f.now + 500ms), "0.5");
    // The three cycles end at 3 s, between these two reads, and the output is switched off as
    // well.
    EXPECT_EQ(f.run("SOURCE:LIST:STATE?", f.now + 2900ms), "1");
    EXPECT_EQ(f.run("SOURCE:LIST:STATE?", f.now + 3100ms), "0");
    EXPECT_EQ(f.run("SOURCE:OUTPUT?", f.now + 3100ms), "0");
    // INF cycles keep the list running without end.
    f.run("SOURCE:LIST:CYCLES INF\nSOURCE:LIST:STATE ON\nSOURCE:OUTPUT ON", f.now + 4s);
    EXPECT_EQ(f.run("SOURCE:LIST:STATE?", f.now + 1000s), "1");
    f.run("SOURCE:LIST:STATE OFF\nSOURCE:OUTPUT OFF", f.now + 1000s);
    EXPECT_EQ(f.run("SOURCE:LIST:STATE?", f.now + 1000s), "0");
    f.run("SYSTEM:DEVICE:ROLE SLAVE");
    EXPECT_EQ(f.run("SYSTEM:DEVICE:ROLE?"), "SLAVE");
    f.run("SYSTEM:DEVICE:ROLE M_SERIES");
    // M_SERIES is refused on R730X, so the role stays SLAVE.
    EXPECT_EQ(f.run("SYSTEM:DEVICE:ROLE?"), "SLAVE");
}

TEST(sim_bootloader, accepts_good_packets_and_refuses_bad_ones)
{
    fixture_t f("J310X");
    // *UPGRADE asks for a restart into the bootloader on J310X, but not on M410X.
    EXPECT_TRUE(f.inst.execute("*UPGRADE", f.now).restart_to_bootloader);
    fixture_t m("M410X");
    EXPECT_FALSE(m.inst.execute("*UPGRADE", m.now).restart_to_bootloader);  // no upgrade on M000X

    // packets are ignored by the application firmware
    EXPECT_FALSE(f.inst.packet(packet("UPGRADE1", 2, 0, "", 0), f.now).reply);
    f.inst.enter_bootloader();
    // The bootloader answers *IDN? with its own text instead of the model's.
    EXPECT_NE(f.run("*IDN?").find("RID Az Udo"), std::string::npos);
    EXPECT_EQ(f.run("*IDN?").find("KVRJ310X,"), std::string::npos);

    // A kind 2 start packet is answered with the magic echoed and status byte 1 at offset 24,
    // right after the 24-byte header.
    auto start = f.inst.packet(packet("UPGRADE1", 2, 0, "", 0), f.now).reply;
    ASSERT_TRUE(start);
    ASSERT_GE(start->size(), 25u);
    EXPECT_EQ(start->substr(0, 8), "UPGRADE1");
    EXPECT_EQ((*start)[24], 1);
    // Announces an 8-byte image, which announced_length reports later.
    f.run("FILE:LEN 8");
    // Sends a kind 1 status query for packet n with its checksum and returns the status byte, or
    // -1 when the reply is missing or too short.
    auto status = [&](std::uint32_t n, std::uint32_t sum) {
        auto r = f.inst.packet(packet("UPGRADE1", 1, n, "", sum), f.now).reply;
        return r && r->size() >= 25 ? static_cast<int>((*r)[24]) : -1;
    };
    const std::string a = "\x01\x02\x03\x04", b = std::string("\xff\xfe\x0a\x00", 4);
    // A kind 16 data packet gets no reply; its outcome comes from the status query that follows.
    EXPECT_FALSE(f.inst.packet(packet("UPGRADE1", 16, 0, a, sim_checksum(a)), f.now).reply);
    EXPECT_EQ(status(0, sim_checksum(a)), 1);
    EXPECT_EQ(sim_checksum(a), 0xFFFFFFF6u);
    // corrupted: the checksum does not cover the data
    f.inst.packet(packet("UPGRADE1", 16, 1, b, sim_checksum(b) + 1), f.now);
    EXPECT_EQ(status(1, sim_checksum(b) + 1), 0);
    // refused on purpose twice, then accepted
    f.inst.refuse_packets(2);
    f.inst.packet(packet("UPGRADE1", 16, 1, b, sim_checksum(b)), f.now);
    EXPECT_EQ(status(1, sim_checksum(b)), 0);
    EXPECT_EQ(status(1, sim_checksum(b)), 0);
    EXPECT_EQ(status(1, sim_checksum(b)), 1);
    // a status for another packet than the last one is not an acknowledgement
    EXPECT_EQ(status(7, sim_checksum(b)), 0);
    // Only a and the accepted copy of b reach the image, 8 bytes in all.
    EXPECT_EQ(f.inst.image(), (std::vector<std::uint8_t>{1, 2, 3, 4, 0xff, 0xfe, 0x0a, 0}));
    EXPECT_EQ(f.inst.announced_length(), 8);
    // a data packet shorter than its header says is refused
    std::string shortp = packet("UPGRADE1", 16, 2, a, sim_checksum(a));
    // Offset 8 is the low byte of the length field, so the header claims 5 bytes while only 4
    // follow.
    shortp[8] = 5;
    f.inst.packet(shortp, f.now);
    EXPECT_EQ(status(2, sim_checksum(a)), 0);

    // *GOTOMAIN returns to the application, which identifies as the model again.
    f.run("*GOTOMAIN");
    EXPECT_EQ(f.inst.mode(), sim_mode_t::application);
    EXPECT_EQ(fields(f.run("*IDN?"))[1], "KVRJ310X");
    EXPECT_EQ(f.inst.image().size(), 8u);  // kept for the test to fetch
}

TEST(sim_bootloader, j310c_uses_its_own_magic)
{
    fixture_t f("J310C");
    f.inst.enter_bootloader();
    // J310C's start packet uses its own magic, which the reply echoes.
    auto r = f.inst.packet(packet("USBTMC01", 2, 0, "", 0), f.now).reply;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->substr(0, 8), "USBTMC01");
    const std::string d(2048, '\x5a');
    f.inst.packet(packet("USBTMC01", 16, 0, d, sim_checksum(d)), f.now);
    r = f.inst.packet(packet("USBTMC01", 1, 0, "", sim_checksum(d)), f.now).reply;
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[24], 1);
    // a data packet with the other magic than the start packet is not accepted
    f.inst.packet(packet("UPGRADE1", 16, 1, d, sim_checksum(d)), f.now);
    r = f.inst.packet(packet("USBTMC01", 1, 1, "", sim_checksum(d)), f.now).reply;
    EXPECT_EQ((*r)[24], 0);
}

// Command-line arguments and whether parsing must succeed for them.
struct option_case_t {
    std::vector<std::string> args;
    bool ok;
};

class sim_command_line : public ::testing::TestWithParam<option_case_t> {};

TEST_P(sim_command_line, accepts_good_and_rejects_bad_arguments)
{
    sim_options_t o;
    std::string err;
    // err is streamed so that a wrong result shows the parser's message, and a refusal must always
    // carry one.
    EXPECT_EQ(sim_parse_options(GetParam().args, o, err), GetParam().ok) << err;
    if (!GetParam().ok) {
        EXPECT_FALSE(err.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, sim_command_line,
    ::testing::Values(
        option_case_t{{"-i", "N605X,127.0.0.2"}, true},
        option_case_t{{"-i", "N605X,127.0.0.2,serial=KVR5XAAA1234567,load=8,load2=open,delay=20,refuse=3"}, true},
        option_case_t{{"-i", "J310C,127.0.0.2,min-interval=20"}, true},
        option_case_t{{"-i", "J310C,127.0.0.2,min-interval=-1"}, false},
        option_case_t{{"-i", "H210X-C,127.0.0.3,product-id=no,cpu=STM32F207VET6,stall", "--restart-ms", "100"},
                      true},
        option_case_t{{"--help"}, true},
        option_case_t{{}, false},
        option_case_t{{"-i", "N999X,127.0.0.2"}, false},
        option_case_t{{"-i", "N605X,10.0.0.2"}, false},
        option_case_t{{"-i", "N605X,127.0.0.2", "-i", "H210X,127.0.0.2"}, false},
        option_case_t{{"-i", "N605X,127.0.0.2,load=-3"}, false},
        option_case_t{{"-i", "N605X,127.0.0.2,colour=red"}, false},
        option_case_t{{"-i", "N605X"}, false},
        option_case_t{{"-i", "N605X,127.0.0.2", "--restart-ms"}, false},
        option_case_t{{"-i", "N605X,127.0.0.2", "--scpi-port", "70000"}, false},
        option_case_t{{"-i", "N605X,127.0.0.2", "--bogus"}, false}));

TEST(sim_command_line, help_documents_every_option)
{
    const std::string u = sim_usage();
    // The usage text must name each of these long options, -i keys and -i flags.
    for (const char* o : {"--instrument", "--restart-ms", "--manufacturer", "--portmap-port", "--vxi11-port",
                          "--scpi-port", "--idle-ms", "--no-control", "--exit-on-stdin-eof", "--quiet",
                          "--list-models", "--help", "serial=", "version=", "cpu=", "product-id=", "load=",
                          "delay=", "refuse=", "min-interval=", "vanish", "garbage", "stall", "drop", "empty"})
        EXPECT_NE(u.find(o), std::string::npos) << o;
}
