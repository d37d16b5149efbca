/*
 * Tests the configuration file layer: number-to-text conversion that is exact and independent of
 * the locale, saving and reading instrument settings as XML shaped by each model's capabilities,
 * tolerance of bad values and damaged files, and atomic file writes. sample_instrument builds
 * settings for a model, cfg_file_create starts a file, and cfg_file_save_instrument appends one
 * instrument per call. cfg_file_load parses the file, cfg_file_instruments lists its instrument
 * nodes, and cfg_file_read_instrument reads one node under the same capabilities. expect_same then
 * compares the result with a freshly built sample using exact equality. Files live in a per-test
 * temporary folder, and several tests also check that nothing but the intended file is left in it.
 */
#include "cfg/cfg_file_format.h"
#include "cfg/cfg_file_io.h"
#include "cfg/cfg_number.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// glibc keeps the locale search path that setlocale builds from LOCPATH
// for the life of the process; that is not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    // Each line is a "leak:" pattern that LeakSanitizer matches against the function frames of a
    // leak report's stack.
    return "leak:__argz_add_sep\nleak:_nl_find_locale\n";
}

namespace {

// Capability answers of one model of each series, as their drivers give them.
struct model_caps_t {
    const char* model;
    cfg_file_caps_t caps;
};

// Fills the channel list and the two series-wide flags, then calls per_ch once per channel, so the
// capabilities may differ between channels, as they do for M420X.
cfg_file_caps_t make_caps(std::vector<plib_ch_t> chs, bool out_mode, bool slope,
                          std::function<cfg_file_ch_caps_t(plib_ch_t)> per_ch)
{
    cfg_file_caps_t c;
    c.channels = chs;
    c.has_out_mode = out_mode;
    c.has_list_slope = slope;
    for (plib_ch_t ch : chs)
        c.ch[ch] = per_ch(ch);
    return c;
}

std::vector<model_caps_t> series_models()
{
    // Tests pick models by index (0 for H210X, 3 for N605X), so the order of this list matters.
    return {
        {"H210X", make_caps({PLIB_CH_1}, false, false,
                            [](plib_ch_t) { return cfg_file_ch_caps_t{true, false, false, false, false}; })},
        {"J310X", make_caps({PLIB_CH_1, PLIB_CH_2}, true, false,
                            [](plib_ch_t) { return cfg_file_ch_caps_t{}; })},
        {"M420X", make_caps({PLIB_CH_1, PLIB_CH_2, PLIB_CH_3, PLIB_CH_4}, true, false,
                            [](plib_ch_t ch) {
                                cfg_file_ch_caps_t c;
                                // Only CH2 and CH3 have sense; list coupling is on for every
                                // channel.
                                c.sense = ch == PLIB_CH_2 || ch == PLIB_CH_3;
                                c.list_coupling = true;
                                return c;
                            })},
        {"N605X", make_caps({PLIB_CH_1, PLIB_CH_2, PLIB_CH_3}, true, true,
                            [](plib_ch_t) { return cfg_file_ch_caps_t{false, true, true, true, false}; })},
        {"R710X", make_caps({PLIB_CH_1}, true, true,
                            [](plib_ch_t) { return cfg_file_ch_caps_t{false, true, false, false, false}; })},
    };
}

// Values chosen so that any rounding shows: more than four significant
// digits, binary fractions and numbers that have no short binary form.
cfg_file_instrument_t sample_instrument(const model_caps_t& m)
{
    cfg_file_instrument_t inst;
    inst.product_type = m.model;
    // The mode is set for every model, but expect_same compares it only when the model has
    // has_out_mode.
    inst.home.out_mode = PLIB_OUT_MODE_M_PAREL_2;
    inst.home.output_state = PLIB_SWITCH_ON;
    // Starts at 30.125, an exact binary fraction, and grows by 1/3 per channel, so later channels
    // hold values that have no short decimal form.
    double v = 30.125;
    for (plib_ch_t ch : m.caps.channels) {
        const cfg_file_ch_caps_t cc = m.caps.caps_of(ch);
        cfg_home_channel_t rec;
        rec.onoff = PLIB_SWITCH_ON;
        rec.sense = cc.sense ? PLIB_SENSE_4W : PLIB_SENSE_2W;
        rec.priority = cc.priority ? PLIB_PRIORITY_CC : PLIB_PRIORITY_CV;
        rec.voltage = v;
        // Differs per channel, and neither 0.1 nor 0.2 has an exact binary form, so any rounding
        // in the file breaks exact equality.
        rec.current = 0.1 + 0.2 * (ch + 1);
        rec.output_enable = cc.output_enable ? 1 : 0;
        rec.list_enable = cc.list_enable ? 1 : 0;
        rec.list_coupling = cc.list_coupling ? 1 : 0;
        inst.home.channels[ch] = rec;
        v += 1.0 / 3.0;

        // Two steps, matching the two built below; CH1 uses 0 cycles and the other channels 999.
        inst.list.params[ch] = cfg_file_list_param_t{true, 2, ch == PLIB_CH_1 ? 0 : 999};
        std::vector<cfg_file_list_step_t> steps;
        for (int i = 1; i <= 2; ++i) {
            cfg_file_list_step_t s;
            s.step = i;
            s.voltage = 12.3456789 * i;
            s.current = 1e-5 * i;
            s.time = 123456.0 * i;
            // The slope fields are set only for models with list slope; the layout test expects
            // the other models' steps to hold only step, voltage, current and time.
            if (m.caps.has_list_slope) {
                s.delay = 0.0004 * i;
                s.mode = PLIB_RESPONSE_MODE_SLOPE;
                s.rise_slope = 79.99999;
                s.fall_slope = 1.0 / 7.0;
            }
            steps.push_back(s);
        }
        inst.list.steps[ch] = steps;
    }
    // Alternating visibility patterns, so a swapped or shifted channel shows up as a mismatch.
    inst.wave.volt_visable = {{false, true, false, true}};
    inst.wave.curr_visable = {{true, false, true, false}};
    // Only channel 0 gets colours; the layout test expects 0x00123456 to be written as "0x123456"
    // and the high bits of 0xFE000001 to survive as "0xfe000001".
    inst.wave.volt_color[0] = 0x00123456;
    inst.wave.curr_color[0] = 0xFE000001;
    inst.wave.volt_div = 0.0625;
    // This value needs all 17 significant digits to read back as the same double.
    inst.wave.curr_div = 33.333333333333336;
    inst.wave.time_div = 99.99;
    inst.wave.interval_time = 0.75;
    inst.wave.position = 1;
    // The angle brackets, ampersand and quotes make the writer escape the text; the layout test
    // looks for the escaped form.
    inst.wave.file_path = "/tmp/rec <a&b> \"x\".csv";
    inst.wave.auto_stop_enable = true;
    inst.wave.auto_stop_mode = 1;
    inst.wave.auto_stop_time = 359999;
    inst.wave.auto_stop_points = 719999;
    return inst;
}

// Compares every field exactly; out_mode is compared only for models that have it, and wave
// entries only for the model's channels. at() throws if b lacks a channel that a has, and gtest
// reports that as a failure.
void expect_same(const cfg_file_instrument_t& a, const cfg_file_instrument_t& b, const cfg_file_caps_t& caps)
{
    EXPECT_EQ(a.product_type, b.product_type);
    EXPECT_EQ(a.home.output_state, b.home.output_state);
    if (caps.has_out_mode) {
        EXPECT_EQ(a.home.out_mode, b.home.out_mode);
    }
    // Sizes are checked first, so extra channels in b fail too.
    ASSERT_EQ(a.home.channels.size(), b.home.channels.size());
    for (const auto& [ch, r] : a.home.channels) {
        const cfg_home_channel_t& o = b.home.channels.at(ch);
        EXPECT_EQ(r.onoff, o.onoff);
        EXPECT_EQ(r.sense, o.sense);
        EXPECT_EQ(r.priority, o.priority);
        EXPECT_EQ(r.voltage, o.voltage);  // exact, not near
        EXPECT_EQ(r.current, o.current);
        EXPECT_EQ(r.output_enable, o.output_enable);
        EXPECT_EQ(r.list_enable, o.list_enable);
        EXPECT_EQ(r.list_coupling, o.list_coupling);
    }
    ASSERT_EQ(a.list.params.size(), b.list.params.size());
    for (const auto& [ch, p] : a.list.params) {
        EXPECT_EQ(p.use_onpc, b.list.params.at(ch).use_onpc);
        EXPECT_EQ(p.steps, b.list.params.at(ch).steps);
        EXPECT_EQ(p.cycles, b.list.params.at(ch).cycles);
    }
    ASSERT_EQ(a.list.steps.size(), b.list.steps.size());
    for (const auto& [ch, v] : a.list.steps) {
        const auto& w = b.list.steps.at(ch);
        ASSERT_EQ(v.size(), w.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].step, w[i].step);
            EXPECT_EQ(v[i].voltage, w[i].voltage);
            EXPECT_EQ(v[i].current, w[i].current);
            EXPECT_EQ(v[i].time, w[i].time);
            EXPECT_EQ(v[i].delay, w[i].delay);
            EXPECT_EQ(v[i].mode, w[i].mode);
            EXPECT_EQ(v[i].rise_slope, w[i].rise_slope);
            EXPECT_EQ(v[i].fall_slope, w[i].fall_slope);
        }
    }
    for (plib_ch_t ch : caps.channels) {
        EXPECT_EQ(a.wave.volt_visable[ch], b.wave.volt_visable[ch]);
        EXPECT_EQ(a.wave.curr_visable[ch], b.wave.curr_visable[ch]);
        EXPECT_EQ(a.wave.volt_color[ch], b.wave.volt_color[ch]);
        EXPECT_EQ(a.wave.curr_color[ch], b.wave.curr_color[ch]);
    }
    EXPECT_EQ(a.wave.volt_div, b.wave.volt_div);
    EXPECT_EQ(a.wave.curr_div, b.wave.curr_div);
    EXPECT_EQ(a.wave.time_div, b.wave.time_div);
    EXPECT_EQ(a.wave.interval_time, b.wave.interval_time);
    EXPECT_EQ(a.wave.position, b.wave.position);
    EXPECT_EQ(a.wave.file_path, b.wave.file_path);
    EXPECT_EQ(a.wave.auto_stop_enable, b.wave.auto_stop_enable);
    EXPECT_EQ(a.wave.auto_stop_mode, b.wave.auto_stop_mode);
    EXPECT_EQ(a.wave.auto_stop_time, b.wave.auto_stop_time);
    EXPECT_EQ(a.wave.auto_stop_points, b.wave.auto_stop_points);
}

} // namespace

// Each value is written as the shortest text that reads back as the same double: 123456.0 becomes
// "123456" without a fraction, and 1e-05 keeps its exponent form.
TEST(cfg_number, shortest_text_reads_back_exactly)
{
    const struct {
        double v;
        const char* text;
    } cases[] = {{30.125, "30.125"}, {123456.0, "123456"}, {0.1, "0.1"}, {3600, "3600"},
                 {12.345, "12.345"}, {0, "0"}, {-0.002, "-0.002"}, {1e-05, "1e-05"}};
    for (const auto& c : cases) {
        EXPECT_EQ(cfg_number_to_text(c.v), c.text);
        double back = -1;
        ASSERT_TRUE(cfg_text_to_double(cfg_number_to_text(c.v), back));
        EXPECT_EQ(back, c.v);
    }
    // A fixed seed keeps the 2000 random round trips the same on every run.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    for (int i = 0; i < 2000; ++i) {
        const double v = dist(rng);
        double back = 0;
        ASSERT_TRUE(cfg_text_to_double(cfg_number_to_text(v), back));
        ASSERT_EQ(back, v);
    }
}

TEST(cfg_number, parsers_take_whole_numbers_only)
{
    double d = 42;
    // Rejects empty or blank text, trailing junk, a comma decimal, nan and inf, overflow (1e999),
    // a doubled sign and hex; on failure d keeps its old value, 42.
    for (const char* bad : {"", " ", "abc", "1.5x", "1,5", "nan", "inf", "1e999", "--1", "0x10"}) {
        EXPECT_FALSE(cfg_text_to_double(bad, d)) << bad;
        EXPECT_EQ(d, 42);
    }
    // Surrounding whitespace, an exponent and a leading plus sign are all accepted.
    EXPECT_TRUE(cfg_text_to_double(" 12.35\n", d));
    EXPECT_EQ(d, 12.35);
    EXPECT_TRUE(cfg_text_to_double("1.235e+05", d));
    EXPECT_EQ(d, 123500);
    EXPECT_TRUE(cfg_text_to_double("+5.000", d));
    EXPECT_EQ(d, 5);

    std::uint64_t u = 0;
    // Hex is accepted with or without the 0x prefix; a prefix alone or a bad digit is rejected.
    EXPECT_TRUE(cfg_text_to_hex("0xff00ff00", u));
    EXPECT_EQ(u, 0xff00ff00u);
    EXPECT_TRUE(cfg_text_to_hex("FF", u));
    EXPECT_EQ(u, 0xffu);
    EXPECT_FALSE(cfg_text_to_hex("0x", u));
    EXPECT_FALSE(cfg_text_to_hex("0xg1", u));
    // A negative sign and values beyond 64 bits are rejected.
    EXPECT_FALSE(cfg_text_to_uint("-1", u));
    EXPECT_FALSE(cfg_text_to_uint("99999999999999999999999", u));

    bool b = false;
    // "true" and "0" are both accepted as booleans; other words are rejected.
    EXPECT_TRUE(cfg_text_to_bool("true", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(cfg_text_to_bool("0", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(cfg_text_to_bool("maybe", b));
}

TEST(cfg_number, clamp_rule)
{
    // Values are limited to [low, high] with the endpoints kept; NaN goes to the low bound, so 0.5
    // here.
    EXPECT_EQ(cfg_clamp(5, 10, 360000), 10);
    EXPECT_EQ(cfg_clamp(10, 10, 360000), 10);
    EXPECT_EQ(cfg_clamp(3605, 10, 360000), 3605);
    EXPECT_EQ(cfg_clamp(1e9, 10, 360000), 360000);
    EXPECT_EQ(cfg_clamp(std::nan(""), 0.5, 100), 0.5);
}

TEST(cfg_number, comma_decimal_locale_changes_nothing)
{
    // Tries a comma-decimal locale from the system, then from the locale folder given by
    // CFG_TEST_LOCPATH, and skips the test if neither is available.
    bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!comma) {
        setenv("LOCPATH", CFG_TEST_LOCPATH, 1);
        comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    if (!comma)
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    // Makes sure the C locale really uses a comma before checking that the conversions ignore it.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    std::locale::global(std::locale(""));

    EXPECT_EQ(cfg_number_to_text(30.125), "30.125");
    EXPECT_EQ(cfg_number_to_fixed(0.5, 1), "0.5");
    double d = 0;
    EXPECT_TRUE(cfg_text_to_double("30.125", d));
    EXPECT_EQ(d, 30.125);
    // A comma decimal is rejected even under a comma locale, so files never depend on the
    // machine's locale.
    EXPECT_FALSE(cfg_text_to_double("30,125", d));

    // A whole file written and read under that locale.
    cfg_file_caps_t caps;
    // Minimal capabilities, CH1 only, are enough to write and read a voltage.
    caps.channels = {PLIB_CH_1};
    cfg_file_instrument_t inst;
    inst.home.channels[PLIB_CH_1].voltage = 30.125;
    inst.wave.interval_time = 0.75;
    pugi::xml_document doc;
    // Written under the comma locale, turned into text, then parsed back from the buffer and read
    // with the same capabilities.
    cfg_file_append_instrument(doc.append_child("root"), inst, caps);
    const std::string text = cfg_file_to_text(doc);
    EXPECT_NE(text.find("<voltage>30.125</voltage>"), std::string::npos);
    pugi::xml_document back;
    ASSERT_TRUE(cfg_file_load_buffer(text.data(), text.size(), back));
    cfg_file_instrument_t read;
    cfg_file_read_instrument(cfg_file_instruments(back).at(0), caps, read);
    EXPECT_EQ(read.home.channels[PLIB_CH_1].voltage, 30.125);
    EXPECT_EQ(read.wave.interval_time, 0.75);

    // Restores both the C++ and C locales so that later tests in the process run under "C".
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
}

TEST(cfg_file, round_trip_is_exact_for_a_model_of_each_series)
{
    test_tmp_dir_t dir("cfg_format");
    const std::string path = dir.path("all.power");
    // One file holds all five models, each appended by its own save.
    ASSERT_TRUE(cfg_file_create(path));
    const auto models = series_models();
    for (const auto& m : models)
        ASSERT_TRUE(cfg_file_save_instrument(path, sample_instrument(m), m.caps)) << m.model;

    pugi::xml_document doc;
    ASSERT_TRUE(cfg_file_load(path, doc));
    // The file header carries the SoftwareVersion element, checked as "V1.0.2".
    EXPECT_STREQ(doc.child("root").child_value("SoftwareVersion"), "V1.0.2");
    const auto nodes = cfg_file_instruments(doc);
    ASSERT_EQ(nodes.size(), models.size());
    for (std::size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(models[i].model);
        EXPECT_EQ(cfg_file_product_type(nodes[i]), models[i].model);
        cfg_file_instrument_t back;
        // Each instrument is read with its own model's capabilities and compared with a fresh
        // sample.
        cfg_file_read_instrument(nodes[i], models[i].caps, back);
        expect_same(sample_instrument(models[i]), back, models[i].caps);
    }
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"all.power"});
}

TEST(cfg_file, layout_follows_the_capabilities)
{
    test_tmp_dir_t dir("cfg_format");
    const std::string path = dir.path("layout.power");
    ASSERT_TRUE(cfg_file_create(path));
    const auto models = series_models();
    ASSERT_TRUE(cfg_file_save_instrument(path, sample_instrument(models[0]), models[0].caps)); // H210X
    ASSERT_TRUE(cfg_file_save_instrument(path, sample_instrument(models[3]), models[3].caps)); // N605X
    const std::string text = test_read_all(path);
    // rfind(prefix, 0) == 0 means the text starts with the declaration, the root element and the
    // tab-indented version line.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n\t<SoftwareVersion>V1.0.2</SoftwareVersion>", 0), 0u);
    EXPECT_NE(text.find("<voltage>30.125</voltage>"), std::string::npos);
    // 123456.0 is written as "123456", without a fraction.
    EXPECT_NE(text.find("<time>123456</time>"), std::string::npos);
    EXPECT_NE(text.find("<volt_color>0x123456</volt_color>"), std::string::npos);
    EXPECT_NE(text.find("<curr_color>0xfe000001</curr_color>"), std::string::npos);
    EXPECT_NE(text.find("&lt;a&amp;b&gt;"), std::string::npos);

    pugi::xml_document doc;
    ASSERT_TRUE(cfg_file_load(path, doc));
    const auto nodes = cfg_file_instruments(doc);
    ASSERT_EQ(nodes.size(), 2u);
    // H210X: no work mode, sense but no priority or flags, plain list steps.
    pugi::xml_node h = nodes[0].child("home");
    // H210X has has_out_mode false, so its home has no out_mode element.
    EXPECT_FALSE(h.child("out_mode"));
    EXPECT_TRUE(h.child("channel").child("sense"));
    EXPECT_FALSE(h.child("channel").child("priority"));
    EXPECT_FALSE(h.child("channel").child("output_enable"));
    // The first step of the first channel in the list section.
    pugi::xml_node step = nodes[0].child("list").child("list_step").child("channel").child("step_data");
    std::vector<std::string> names;
    for (pugi::xml_node c : step.children())
        names.push_back(c.name());
    EXPECT_EQ(names, (std::vector<std::string>{"step", "voltage", "current", "time"}));
    // N605X: work mode, priority and the two flags, extended steps.
    h = nodes[1].child("home");
    EXPECT_STREQ(h.child_value("out_mode"), "M_PAREL_2");
    // N605X channels have sense and list coupling false, so neither element is written.
    EXPECT_FALSE(h.child("channel").child("sense"));
    EXPECT_STREQ(h.child("channel").child_value("priority"), "CC");
    EXPECT_STREQ(h.child("channel").child_value("output_enable"), "true");
    EXPECT_FALSE(h.child("channel").child("list_coupling"));
    step = nodes[1].child("list").child("list_step").child("channel").child("step_data");
    EXPECT_STREQ(step.child_value("response_mode"), "SLOPE");
    // One channel_data element per channel of the model, three for N605X.
    int wave_channels = 0;
    for (pugi::xml_node c = nodes[1].child("wave").child("channel_data"); c; c = c.next_sibling("channel_data"))
        ++wave_channels;
    EXPECT_EQ(wave_channels, 3);
}

TEST(cfg_file, files_with_rounded_numbers_still_read)
{
    test_tmp_dir_t dir("cfg_format");
    const std::string path = dir.path("old.power");
    // A hand-made file with numbers rounded to four significant digits and in exponent form; it is
    // read with N605X capabilities.
    test_write_all(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><SoftwareVersion>V1.0.2</SoftwareVersion>"
                         "<cfg_data><product_type>N605X</product_type><home><output_state>ON</output_state>"
                         "<out_mode>M_SERIES</out_mode><channel name=\"CH2\"><onoff>ON</onoff><priority>CC</priority>"
                         "<voltage>30.13</voltage><current>1.235e+05</current><output_enable>true</output_enable>"
                         "</channel></home><list><list_state><channel name=\"CH1\"><use_onpc>true</use_onpc>"
                         "<steps>2</steps><cycles>0</cycles></channel></list_state><list_step><channel name=\"CH1\">"
                         "<step_data><step>1</step><voltage>12.35</voltage><current>1</current><time>1.235e+05</time>"
                         "<delay>0</delay><response_mode>SLOPE</response_mode><rise_slope>1</rise_slope>"
                         "<fall_slope>2</fall_slope></step_data></channel></list_step></list><wave><channel_data>"
                         "<channel_name>CH3</channel_name><volt_visable>0</volt_visable><volt_color>0xff00ff00</volt_color>"
                         "<curr_visable>1</curr_visable><curr_color>0xff008040</curr_color></channel_data><global_data>"
                         "<plot_parameter><volt_div>5.000</volt_div><curr_div>1.000</curr_div><time_div>20.000</time_div>"
                         "<interval_time>0.5</interval_time></plot_parameter><record_settings><position>1</position>"
                         "<file_path>C:/rec.csv</file_path><auto_stop_enable>1</auto_stop_enable><auto_stop_mode>1</auto_stop_mode>"
                         "<auto_stop_time>300</auto_stop_time><auto_stop_points>10000</auto_stop_points></record_settings>"
                         "</global_data></wave></cfg_data></root>");
    pugi::xml_document doc;
    ASSERT_TRUE(cfg_file_load(path, doc));
    const auto caps = series_models()[3].caps;
    cfg_file_instrument_t inst;
    cfg_file_read_instrument(cfg_file_instruments(doc).at(0), caps, inst);
    EXPECT_EQ(inst.home.output_state, PLIB_SWITCH_ON);
    EXPECT_EQ(inst.home.out_mode, PLIB_OUT_MODE_M_SERIES);
    ASSERT_EQ(inst.home.channels.count(PLIB_CH_2), 1u);
    // Rounded values are taken exactly as written; "1.235e+05" reads as 123500.
    EXPECT_EQ(inst.home.channels[PLIB_CH_2].voltage, 30.13);
    EXPECT_EQ(inst.home.channels[PLIB_CH_2].current, 123500);
    EXPECT_EQ(inst.home.channels[PLIB_CH_2].priority, PLIB_PRIORITY_CC);
    EXPECT_EQ(inst.home.channels[PLIB_CH_2].output_enable, 1u);
    EXPECT_EQ(inst.list.params[PLIB_CH_1].cycles, 0);
    EXPECT_EQ(inst.list.steps[PLIB_CH_1].at(0).time, 123500);
    EXPECT_EQ(inst.list.steps[PLIB_CH_1].at(0).mode, PLIB_RESPONSE_MODE_SLOPE);
    // The wave entry named CH3 is stored at index 2.
    EXPECT_FALSE(inst.wave.volt_visable[2]);
    EXPECT_EQ(inst.wave.volt_color[2], 0xff00ff00u);
    EXPECT_EQ(inst.wave.volt_div, 5.0);
    EXPECT_EQ(inst.wave.file_path, "C:/rec.csv");
    EXPECT_EQ(inst.wave.auto_stop_mode, 1u);
}

TEST(cfg_file, bad_values_are_skipped_or_defaulted)
{
    test_tmp_dir_t dir("cfg_format");
    const std::string path = dir.path("bad.power");
    std::string steps;
    // 1500 steps for one channel, more than cfg_file_max_steps, so the reader must cap them.
    for (int i = 0; i < 1500; ++i)
        steps += "<step_data><step>" + std::to_string(i) + "</step><voltage>1</voltage></step_data>";
    // The product type is padded with spaces, and the expected result shows it trimmed.
    test_write_all(path, "<root><cfg_data><product_type> N605X </product_type><home><output_state>maybe</output_state>"
                         "<out_mode>TURBO</out_mode>"
                         "<channel name=\"CH9\"><voltage>1</voltage></channel>"
                         "<channel name=\"CHx\"><voltage>1</voltage></channel>"
                         "<channel><voltage>1</voltage></channel>"
                         "<channel name=\"CH4\"><voltage>1</voltage></channel>"
                         "<channel name=\"CH1\"><voltage>abc</voltage><current>1e999</current>"
                         "<output_enable>yes please</output_enable><priority>CC</priority></channel></home>"
                         "<list><list_state><channel name=\"CH1\"><steps>99999999999</steps><cycles>-5</cycles>"
                         "<use_onpc>2</use_onpc></channel></list_state>"
                         "<list_step><channel name=\"CH2\">" + steps + "</channel></list_step></list>"
                         "<wave><channel_data><channel_name>CH7</channel_name></channel_data>"
                         "<channel_data><channel_name>CH1</channel_name><volt_color>0x1ffffffff</volt_color>"
                         "<curr_color>purple</curr_color><volt_visable>1</volt_visable></channel_data>"
                         "<global_data><record_settings><position>7</position><auto_stop_mode>3</auto_stop_mode>"
                         "<auto_stop_time>-1</auto_stop_time><auto_stop_points>4294967296</auto_stop_points>"
                         "</record_settings></global_data></wave></cfg_data></root>");
    pugi::xml_document doc;
    ASSERT_TRUE(cfg_file_load(path, doc));
    const auto caps = series_models()[3].caps;  // N605X: CH1..CH3
    cfg_file_instrument_t inst;
    // Preset values show which bad inputs keep the previous value and which reset it.
    inst.home.out_mode = PLIB_OUT_MODE_M_INDEPEN;
    inst.wave.auto_stop_time = 1234;
    inst.wave.auto_stop_points = 5678;
    cfg_file_read_instrument(cfg_file_instruments(doc).at(0), caps, inst);
    EXPECT_EQ(inst.product_type, "N605X");
    // Unknown output_state text reads as OFF, while unknown out_mode text leaves the preset.
    EXPECT_EQ(inst.home.output_state, PLIB_SWITCH_OFF);
    EXPECT_EQ(inst.home.out_mode, PLIB_OUT_MODE_M_INDEPEN);  // unknown text keeps the mode
    ASSERT_EQ(inst.home.channels.size(), 1u);                // CH9, CHx, no name, CH4 skipped
    const cfg_home_channel_t& ch1 = inst.home.channels.at(PLIB_CH_1);
    // An unparsable voltage and an overflowing current both read as 0, and "yes please" is not a
    // boolean, so output_enable reads as 0.
    EXPECT_EQ(ch1.voltage, 0);
    EXPECT_EQ(ch1.current, 0);
    EXPECT_EQ(ch1.output_enable, 0u);
    EXPECT_EQ(ch1.priority, PLIB_PRIORITY_CC);
    // An out-of-range step count reads as 0, a negative cycle count as 1, and use_onpc "2" as
    // true.
    EXPECT_EQ(inst.list.params.at(PLIB_CH_1).steps, 0);
    EXPECT_EQ(inst.list.params.at(PLIB_CH_1).cycles, 1);
    EXPECT_TRUE(inst.list.params.at(PLIB_CH_1).use_onpc);
    EXPECT_EQ(inst.list.steps.at(PLIB_CH_2).size(), cfg_file_max_steps);
    EXPECT_EQ(inst.wave.volt_color[0], 0xFF00FF00u);  // out of range: kept
    EXPECT_EQ(inst.wave.curr_color[0], 0xFF008040u);  // not a number: kept
    EXPECT_TRUE(inst.wave.volt_visable[0]);
    EXPECT_FALSE(inst.wave.curr_visable[0]);          // missing reads as false
    // position 7 and auto_stop_mode 3 reset to 0, while the time -1 and the 4294967296 points
    // (2^32) leave the preset values.
    EXPECT_EQ(inst.wave.position, 0u);
    EXPECT_EQ(inst.wave.auto_stop_mode, 0u);
    EXPECT_EQ(inst.wave.auto_stop_time, 1234u);
    EXPECT_EQ(inst.wave.auto_stop_points, 5678u);
}

TEST(cfg_file, damaged_files)
{
    test_tmp_dir_t dir("cfg_format");
    const auto m = series_models()[3];
    const std::string good = dir.path("good.power");
    ASSERT_TRUE(cfg_file_create(good));
    ASSERT_TRUE(cfg_file_save_instrument(good, sample_instrument(m), m.caps));
    // The same instrument is saved twice, so the file holds two instruments.
    ASSERT_TRUE(cfg_file_save_instrument(good, sample_instrument(m), m.caps));
    const std::string text = test_read_all(good);

    // Cut inside the second instrument: the first one is kept.
    const std::string cut = dir.path("cut.power");
    // Cuts the text a few characters past the last "<wave>" tag, which belongs to the second
    // instrument, leaving the file ending in the middle of an element.
    test_write_all(cut, text.substr(0, text.rfind("<wave>") + 10));
    pugi::xml_document doc;
    ASSERT_TRUE(cfg_file_load(cut, doc));
    EXPECT_EQ(cfg_file_instruments(doc).size(), 1u);
    // Extending a damaged file would drop what follows the damage.
    EXPECT_FALSE(cfg_file_save_instrument(cut, sample_instrument(m), m.caps));

    // For each damaged file, loading fails, the document lists no instruments even though it held
    // one from the load above, and saving refuses without changing a byte.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"binary", std::string("\x00\xff\xfe\x01<root>\x00", 10)},
        {"no root", "<?xml version=\"1.0\"?><other><cfg_data/></other>"},
        {"text", "just some words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = dir.path("case.power");
        test_write_all(p, c.content);
        EXPECT_FALSE(cfg_file_load(p, doc));
        EXPECT_TRUE(cfg_file_instruments(doc).empty());
        EXPECT_FALSE(cfg_file_save_instrument(p, sample_instrument(m), m.caps));
        EXPECT_EQ(test_read_all(p), c.content);  // unchanged
    }
    // Loading a missing file fails, and saving does not create it.
    EXPECT_FALSE(cfg_file_load(dir.path("missing.power"), doc));
    EXPECT_FALSE(cfg_file_save_instrument(dir.path("missing.power"), sample_instrument(m), m.caps));
    EXPECT_FALSE(cfg_file_load(dir.dir(), doc));  // a folder

    // Larger than any file we write: refused without reading it in.
    const std::string huge = dir.path("huge.power");
    {
        // Seeking past the end and then writing makes a file larger than cfg_file_max_bytes
        // without writing that many bytes.
        std::ofstream f(huge, std::ios::binary);
        f << "<root>";
        f.seekp(static_cast<std::streamoff>(cfg_file_max_bytes) + 10);
        f << "</root>";
    }
    EXPECT_FALSE(cfg_file_load(huge, doc));
}

TEST(cfg_file, at_most_ten_instruments_are_recalled)
{
    test_tmp_dir_t dir("cfg_format");
    const std::string p = dir.path("many.power");
    std::string text = "<root>";
    // Fifty instruments, well above the limit.
    for (int i = 0; i < 50; ++i)
        text += "<cfg_data><product_type>N605X</product_type></cfg_data>";
    test_write_all(p, text + "</root>");
    pugi::xml_document doc;
    ASSERT_TRUE(cfg_file_load(p, doc));
    // Only cfg_file_max_instruments of them are listed.
    EXPECT_EQ(cfg_file_instruments(doc).size(), cfg_file_max_instruments);
}

TEST(cfg_file_io, atomic_write_replaces_or_leaves_alone)
{
    test_tmp_dir_t dir("cfg_format");
    const std::string p = dir.path("f.txt");
    ASSERT_TRUE(cfg_write_file_atomic(p, "first"));
    ::chmod(p.c_str(), 0600);
    ASSERT_TRUE(cfg_write_file_atomic(p, "second"));
    EXPECT_EQ(test_read_all(p), "second");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // permissions kept
    // A missing folder, a folder as the target and an empty path all fail.
    EXPECT_FALSE(cfg_write_file_atomic(dir.path("no/such/dir/f.txt"), "x"));
    EXPECT_FALSE(cfg_write_file_atomic(dir.dir(), "x"));  // a folder is not replaced
    EXPECT_FALSE(cfg_write_file_atomic("", "x"));
    // No temporary files are left behind by the writes or the failures.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.txt"});

    std::string out = "junk";
    // A 6-byte limit admits the 6-byte "second"; a limit of 5 fails and clears out.
    EXPECT_TRUE(cfg_read_file_limited(p, 6, out));
    EXPECT_EQ(out, "second");
    EXPECT_FALSE(cfg_read_file_limited(p, 5, out));
    EXPECT_TRUE(out.empty());
    // /dev/zero is refused.
    EXPECT_FALSE(cfg_read_file_limited("/dev/zero", 100, out));  // not a regular file
}
