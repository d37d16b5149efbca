// Factory, capability answers, value ranges, command interval and the
// latest-data stamp of every model of the catalogue.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <typeindex>
#include <typeinfo>

#include "drv/drv_commander.h"
#include "drv/drv_if.h"
#include "drv/kvrh000x/drv_kvrh000x_h210x.h"
#include "drv/kvrh000x/drv_kvrh000x_h220x.h"
#include "drv/kvrj000x/drv_kvrj000x_j310c.h"
#include "drv/kvrj000x/drv_kvrj000x_j310x.h"
#include "drv/kvrm000x/drv_kvrm000x_m410x.h"
#include "drv/kvrm000x/drv_kvrm000x_m420x.h"
#include "drv/kvrm000x/drv_kvrm000x_m430x.h"
#include "drv/kvrn000x/drv_kvrn000x_n601x.h"
#include "drv/kvrn000x/drv_kvrn000x_n602x.h"
#include "drv/kvrn000x/drv_kvrn000x_n603x.h"
#include "drv/kvrn000x/drv_kvrn000x_n604x.h"
#include "drv/kvrn000x/drv_kvrn000x_n605x.h"
#include "drv/kvrn000x/drv_kvrn000x_n611x.h"
#include "drv/kvrn000x/drv_kvrn000x_n621x.h"
#include "drv/kvrn000x/drv_kvrn000x_n622x.h"
#include "drv/kvrn000x/drv_kvrn000x_n623x.h"
#include "drv/kvrn000x/drv_kvrn000x_n624x.h"
#include "drv/kvrn000x/drv_kvrn000x_n625x.h"
#include "drv/kvrn000x/drv_kvrn000x_n631x.h"
#include "drv/kvrn000x/drv_kvrn000x_n632x.h"
#include "drv/kvrn000x/drv_kvrn000x_n633x.h"
#include "drv/kvrn000x/drv_kvrn000x_n634x.h"
#include "drv/kvrn000x/drv_kvrn000x_n635x.h"
#include "drv/kvrr000x/drv_kvrr000x_r710x.h"
#include "drv/kvrr000x/drv_kvrr000x_r720x.h"
#include "drv/kvrr000x/drv_kvrr000x_r730x.h"
#include "remote/remote_main.h"

namespace {

// Maps each model name to the driver class the factory must build; suffixed variants share their
// base model's class, and the two pseudo models have their own; the map is built once, on the
// first call.
const std::map<std::string, std::type_index>& expected_classes()
{
    static const std::map<std::string, std::type_index> m = {
        {"commander", typeid(drv_commander_t)},
        {"bootloader", typeid(drv_bootloader_t)},
        {"H210X", typeid(drv_kvrh000x_h210x_t)},
        {"H210X-C", typeid(drv_kvrh000x_h210x_t)},
        {"H220X", typeid(drv_kvrh000x_h220x_t)},
        {"H220X-C", typeid(drv_kvrh000x_h220x_t)},
        {"J310C", typeid(drv_kvrj000x_j310c_t)},
        {"J310X", typeid(drv_kvrj000x_j310x_t)},
        {"J310X-C", typeid(drv_kvrj000x_j310x_t)},
        {"J310X-E", typeid(drv_kvrj000x_j310x_t)},
        {"M410X", typeid(drv_kvrm000x_m410x_t)},
        {"M420X", typeid(drv_kvrm000x_m420x_t)},
        {"M430X", typeid(drv_kvrm000x_m430x_t)},
        {"N601X", typeid(drv_kvrn000x_n601x_t)},
        {"N602X", typeid(drv_kvrn000x_n602x_t)},
        {"N603X", typeid(drv_kvrn000x_n603x_t)},
        {"N604X", typeid(drv_kvrn000x_n604x_t)},
        {"N605X", typeid(drv_kvrn000x_n605x_t)},
        {"N611X", typeid(drv_kvrn000x_n611x_t)},
        {"N621X", typeid(drv_kvrn000x_n621x_t)},
        {"N622X", typeid(drv_kvrn000x_n622x_t)},
        {"N623X", typeid(drv_kvrn000x_n623x_t)},
        {"N624X", typeid(drv_kvrn000x_n624x_t)},
        {"N625X", typeid(drv_kvrn000x_n625x_t)},
        {"N631X", typeid(drv_kvrn000x_n631x_t)},
        {"N632X", typeid(drv_kvrn000x_n632x_t)},
        {"N633X", typeid(drv_kvrn000x_n633x_t)},
        {"N634X", typeid(drv_kvrn000x_n634x_t)},
        {"N635X", typeid(drv_kvrn000x_n635x_t)},
        {"R710X", typeid(drv_kvrr000x_r710x_t)},
        {"R720X", typeid(drv_kvrr000x_r720x_t)},
        {"R730X", typeid(drv_kvrr000x_r730x_t)},
    };
    return m;
}

TEST(drv_factory, every_catalogue_model_gets_its_class_and_channels)
{
    const auto& cat = plib_product_catalogue_t::instance();
    std::map<plib_kvr_model_t, std::string> models;
    cat.models_of(PLIB_KVR_SERIES_NONE, models);
    cat.models_of(PLIB_KVR_SERIES_COMMON, models);
    // Equal sizes, with every catalogue name found in the map below, mean the map and the
    // catalogue cover the same models.
    ASSERT_EQ(models.size(), expected_classes().size());
    for (const auto& [id, name] : models) {
        SCOPED_TRACE(name);
        // A driver is built from the name alone, with a null first argument, and its session stays
        // 0.
        drv_if_t drv(nullptr, name);
        ASSERT_NE(drv.get_driver(), nullptr);
        auto it = expected_classes().find(name);
        ASSERT_NE(it, expected_classes().end());
        // typeid on the dereferenced pointer gives the dynamic class, so the factory's concrete
        // type is what gets compared.
        EXPECT_EQ(std::type_index(typeid(*drv.get_driver())), it->second);
        EXPECT_EQ(drv.get_model(), name);
        EXPECT_EQ(drv.get_session(), 0u);
        EXPECT_EQ(drv.get_channel_count(), cat.channels_of(id));
        std::vector<plib_ch_t> chs = drv.get_channels();
        // Channels are numbered 0, 1, ... in order, so PLIB_CH_1 is index 0, which the capability
        // arrays below rely on.
        for (std::size_t i = 0; i < chs.size(); ++i)
            EXPECT_EQ(chs[i], static_cast<plib_ch_t>(i));
    }
}

TEST(drv_factory, pseudo_models)
{
    drv_if_t commander(nullptr, "commander");
    EXPECT_TRUE(commander.is_commander());
    EXPECT_FALSE(commander.is_bootloader());
    EXPECT_TRUE(commander.get_channels().empty());
    drv_if_t boot(nullptr, "bootloader");
    // The bootloader also counts as a commander, and of the two it alone has upgrade.
    EXPECT_TRUE(boot.is_commander());
    EXPECT_TRUE(boot.is_bootloader());
    EXPECT_TRUE(boot.has_upgrade());
    drv_if_t n(nullptr, "N605X");
    EXPECT_FALSE(n.is_commander());
    EXPECT_FALSE(n.is_bootloader());
}

TEST(drv_factory_death, name_outside_catalogue_asserts)
{
    // Threadsafe death tests re-run the binary for each check; every call must fail the assertion
    // that a driver was made, and names are matched exactly, so the lower-case and empty names
    // fail too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(drv_if_t(nullptr, "N999X"), "m_pkvr_base != nullptr.*drv_if");
    EXPECT_DEATH(drv_if_t(nullptr, "h210x"), "m_pkvr_base != nullptr");
    EXPECT_DEATH(drv_if_t(nullptr, ""), "m_pkvr_base != nullptr");
}

// One row of expected capability answers per model; the four-entry arrays are indexed by channel
// value, so entries past the model's channels are never read.
struct caps_t {
    const char* model;
    bool out_mode, power_supply, device_list, list_slope, list_cycles, upgrade, upgrade_cfg;
    // Only J310C has a non-zero command interval, 20, which the wait test below also relies on.
    std::int32_t cmd_interval;
    // per channel CH1..CH4 (only the model's channels are asked)
    bool sense[4], priority[4], output_enable[4], list_enable[4], list_coupling[4];
};

class drv_caps_t : public ::testing::TestWithParam<caps_t> {};

TEST_P(drv_caps_t, answers)
{
    const caps_t& c = GetParam();
    drv_if_t d(nullptr, c.model);
    EXPECT_EQ(d.has_out_mode(), c.out_mode);
    EXPECT_EQ(d.is_power_supply(), c.power_supply);
    EXPECT_EQ(d.has_device_list(), c.device_list);
    EXPECT_EQ(d.has_list_slope(), c.list_slope);
    EXPECT_EQ(d.has_list_cycles(), c.list_cycles);
    EXPECT_EQ(d.has_upgrade(), c.upgrade);
    EXPECT_EQ(d.has_upgrade_cfg(), c.upgrade_cfg);
    EXPECT_EQ(d.get_cmd_interval(), c.cmd_interval);
    // Both upgrade format versions are 1 for every listed model.
    EXPECT_EQ(d.get_upgrade_ads_version(), 1);
    EXPECT_EQ(d.get_upgrade_cfg_version(), 1);
    // Only the model's own channels are asked, since a foreign channel asserts.
    for (plib_ch_t ch : d.get_channels()) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(d.has_sense(ch), c.sense[ch]);
        EXPECT_EQ(d.has_priority(ch), c.priority[ch]);
        EXPECT_EQ(d.has_output_enable(ch), c.output_enable[ch]);
        EXPECT_EQ(d.has_list_enable(ch), c.list_enable[ch]);
        EXPECT_EQ(d.has_list_coupling(ch), c.list_coupling[ch]);
    }
}

// T4 and F4 give the same answer on all four channels.
#define T4 {true, true, true, true}
#define F4 {false, false, false, false}

INSTANTIATE_TEST_SUITE_P(
    models, drv_caps_t,
    ::testing::Values(
        //      model       mode   psu    dlist  slope  cycles upg    upgcfg ivl sense priority oen len coupling
        caps_t{"H210X-C", false, true, true, false, false, true, true, 0, T4, F4, F4, F4, F4},
        caps_t{"H220X", false, true, true, false, false, true, true, 0, T4, F4, F4, F4, F4},
        caps_t{"J310C", true, true, false, false, false, true, true, 20, F4, F4, F4, F4, F4},
        caps_t{"J310X-E", true, true, true, false, false, true, true, 0, F4, F4, F4, F4, F4},
        caps_t{"M410X", true, true, true, false, true, false, true, 0, {false, true, true, false}, F4, F4, F4, T4},
        caps_t{"N601X", true, true, true, true, true, false, true, 0, F4, T4, F4, F4, F4},
        caps_t{"N604X", true, true, true, true, true, false, true, 0, F4, T4, T4, T4, F4},
        caps_t{"N635X", true, true, true, true, true, false, true, 0, F4, T4, T4, T4, F4},
        caps_t{"R710X", true, true, true, true, true, false, true, 0, F4, T4, F4, F4, F4},
        caps_t{"commander", false, false, false, false, false, false, false, 0, F4, F4, F4, F4, F4},
        caps_t{"bootloader", false, false, false, false, false, true, false, 0, F4, F4, F4, F4, F4}),
    [](const ::testing::TestParamInfo<caps_t>& i) {
        // Parameter names may hold only letters, digits and underscores, so '-' becomes '_'.
        std::string n = i.param.model;
        for (char& c : n)
            if (c == '-')
                c = '_';
        return n;
    });

// Expected minimum and maximum of each range for one model and channel.
struct range_row_t {
    const char* model;
    plib_ch_t ch;
    drv_range_t voltage, current, vslope, islope, steps, cycles, time, delay;
};

class drv_ranges_t : public ::testing::TestWithParam<range_row_t> {};

void expect_range(const drv_range_t& got, const drv_range_t& want, const char* what)
{
    // DOUBLE_EQ allows a few units in the last place, so values such as 3.2 or 22.5 match even
    // when the driver arrives at them another way.
    EXPECT_DOUBLE_EQ(got.min, want.min) << what;
    EXPECT_DOUBLE_EQ(got.max, want.max) << what;
}

TEST_P(drv_ranges_t, per_model_and_channel)
{
    const range_row_t& r = GetParam();
    drv_if_t d(nullptr, r.model);
    drv_range_t got;
    EXPECT_EQ(d.get_voltage_range(r.ch, got), 0u);
    expect_range(got, r.voltage, "voltage");
    EXPECT_EQ(d.get_current_range(r.ch, got), 0u);
    expect_range(got, r.current, "current");
    EXPECT_EQ(d.get_voltage_slope_range(r.ch, got), 0u);
    expect_range(got, r.vslope, "voltage slope");
    EXPECT_EQ(d.get_current_slope_range(r.ch, got), 0u);
    expect_range(got, r.islope, "current slope");
    EXPECT_EQ(d.get_steps_range(r.ch, got), 0u);
    expect_range(got, r.steps, "steps");
    EXPECT_EQ(d.get_cycles_range(r.ch, got), 0u);
    expect_range(got, r.cycles, "cycles");
    EXPECT_EQ(d.get_time_range(r.ch, got), 0u);
    expect_range(got, r.time, "time");
    EXPECT_EQ(d.get_delay_range(r.ch, got), 0u);
    expect_range(got, r.delay, "delay");
}

// Ranges shared across rows: steps 1 to 50, cycles 1 to 9999 (1 to 999 for the N rows), time up to
// 3600 (360000 for the N and R rows), delay up to 1000, and 0 to 9999 for the slopes of the H, J
// and M rows and for every range of the commander.
constexpr drv_range_t W{0, 9999}, ST{1, 50}, CY{1, 9999}, TI{0, 3600}, DE{0, 1000};
constexpr drv_range_t NCY{1, 999}, LT{0, 360000};

// In the N rows the slope maxima are twice the voltage and current maxima; for N603X, 40 V gives
// 80 and 90 A gives 180.
INSTANTIATE_TEST_SUITE_P(
    models, drv_ranges_t,
    ::testing::Values(
        range_row_t{"H210X", PLIB_CH_1, {0, 16}, {0, 8}, W, W, ST, CY, TI, DE},
        range_row_t{"H220X-C", PLIB_CH_1, {0, 30}, {0, 5}, W, W, ST, CY, TI, DE},
        range_row_t{"J310C", PLIB_CH_2, {0, 32}, {0, 3.2}, W, W, ST, CY, TI, DE},
        range_row_t{"J310X", PLIB_CH_3, {0, 5}, {0, 3.2}, W, W, ST, CY, TI, DE},
        range_row_t{"M410X", PLIB_CH_1, {0, 15}, {0, 1.5}, W, W, ST, CY, TI, DE},
        range_row_t{"M410X", PLIB_CH_3, {0, 12}, {0, 10}, W, W, ST, CY, TI, DE},
        range_row_t{"M420X", PLIB_CH_2, {0, 30}, {0, 6}, W, W, ST, CY, TI, DE},
        range_row_t{"M420X", PLIB_CH_4, {0, 15}, {0, 1}, W, W, ST, CY, TI, DE},
        range_row_t{"M430X", PLIB_CH_4, {0, 6}, {0, 3.2}, W, W, ST, CY, TI, DE},
        range_row_t{"M430X", PLIB_CH_2, {0, 32}, {0, 3.2}, W, W, ST, CY, TI, DE},
        range_row_t{"N601X", PLIB_CH_1, {0, 40}, {0, 30}, {0.1, 80}, {0.01, 60}, ST, NCY, LT, DE},
        range_row_t{"N603X", PLIB_CH_1, {0, 40}, {0, 90}, {0.1, 80}, {0.01, 180}, ST, NCY, LT, DE},
        range_row_t{"N605X", PLIB_CH_3, {0, 40}, {0, 30}, {0.1, 80}, {0.01, 60}, ST, NCY, LT, DE},
        range_row_t{"N611X", PLIB_CH_1, {0, 50}, {0, 10}, {0.1, 100}, {0.01, 20}, ST, NCY, LT, DE},
        range_row_t{"N623X", PLIB_CH_1, {0, 80}, {0, 45}, {0.1, 160}, {0.01, 90}, ST, NCY, LT, DE},
        range_row_t{"N624X", PLIB_CH_2, {0, 80}, {0, 15}, {0.1, 160}, {0.01, 30}, ST, NCY, LT, DE},
        range_row_t{"N633X", PLIB_CH_1, {0, 160}, {0, 22.5}, {0.1, 320}, {0.01, 45}, ST, NCY, LT, DE},
        range_row_t{"N635X", PLIB_CH_3, {0, 160}, {0, 7.5}, {0.1, 320}, {0.01, 15}, ST, NCY, LT, DE},
        range_row_t{"R710X", PLIB_CH_1, {0, 100}, {0, 50}, {0.001, 2}, {0.001, 1}, ST, CY, LT, DE},
        range_row_t{"R720X", PLIB_CH_1, {0, 200}, {0, 25}, {0.001, 4}, {0.001, 0.5}, ST, CY, LT, DE},
        range_row_t{"R730X", PLIB_CH_1, {0, 40}, {0, 120}, {0.001, 0.8}, {0.001, 2.4}, ST, CY, LT, DE},
        range_row_t{"commander", PLIB_CH_4, W, W, W, W, ST, CY, TI, DE}),
    [](const ::testing::TestParamInfo<range_row_t>& i) {
        std::string n = i.param.model;
        for (char& c : n)
            if (c == '-')
                c = '_';
        // Appends the channel numbered from 1, so the two M410X, M420X and M430X rows get distinct
        // names, for example M410X_CH3.
        return n + "_CH" + std::to_string(i.param.ch + 1);
    });

TEST(drv_ranges_death, foreign_channel_asserts_with_the_model_channel_list)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    drv_range_t r;
    drv_if_t n605(nullptr, "N605X");
    // The assertion text lists the channels the model has and names its class; the pipes are
    // escaped because the pattern is a regular expression.
    EXPECT_DEATH(n605.get_voltage_range(PLIB_CH_4, r),
                 "ch == PLIB_CH_1 \\|\\| ch == PLIB_CH_2 \\|\\| ch == PLIB_CH_3.*drv_kvrn000x_n605x");
    drv_if_t r710(nullptr, "R710X");
    EXPECT_DEATH(r710.get_current_slope_range(PLIB_CH_2, r), "ch == PLIB_CH_1,");
    drv_if_t j310(nullptr, "J310X");
    EXPECT_DEATH(j310.get_current_range(PLIB_CH_4, r),
                 "ch == PLIB_CH_1 \\|\\| ch == PLIB_CH_2 \\|\\| ch == PLIB_CH_3.*drv_kvrj000x");
    drv_if_t h210(nullptr, "H210X");
    // A value outside the channel enum trips the same check.
    EXPECT_DEATH(h210.get_voltage_range(static_cast<plib_ch_t>(7), r), "ch == PLIB_CH_1");
}

using clock_t_ = std::chrono::steady_clock;

// Milliseconds elapsed since a point on the monotonic clock.
long long elapsed_ms(clock_t_::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_t_::now() - since).count();
}

TEST(drv_wait_interval, command_interval_of_j310c_only)
{
    drv_if_t j310c(nullptr, "J310C");
    auto t0 = clock_t_::now();
    // With no wait requested, J310C still waits its 20 ms interval and returns that value; the
    // models below return 0 both for 0 and for a negative request.
    EXPECT_EQ(j310c.wait_interval(0), 20);
    EXPECT_GE(elapsed_ms(t0), 20);

    for (const char* m : {"N605X", "J310X", "H210X", "commander"}) {
        drv_if_t d(nullptr, m);
        EXPECT_EQ(d.wait_interval(0), 0) << m;
        EXPECT_EQ(d.wait_interval(-5), 0) << m;
    }
    drv_if_t n(nullptr, "N605X");
    t0 = clock_t_::now();
    // An explicit 30 ms request makes N605X wait at least that long and returns 30.
    EXPECT_EQ(n.wait_interval(30), 30);
    EXPECT_GE(elapsed_ms(t0), 30);
}

std::uint32_t now_ms_low32()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // Keeps the low 32 bits of the epoch milliseconds, to compare with the 32-bit stamp.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

TEST(drv_latest_data, pseudo_driver_gives_zeros_and_a_fresh_time)
{
    drv_if_t d(nullptr, "commander");
    plib_latest_data_t rec;
    // Fields start at 7, so the zeros below prove the driver wrote them.
    rec.voltage = rec.current = rec.power = 7.0;
    std::uint32_t before = now_ms_low32();
    EXPECT_EQ(d.get_latest_data(PLIB_CH_1, rec), 0u);
    std::uint32_t after = now_ms_low32();
    EXPECT_EQ(rec.voltage, 0.0);
    EXPECT_EQ(rec.current, 0.0);
    EXPECT_EQ(rec.power, 0.0);
    // Unsigned subtraction wraps, so the check holds even across a 2^32 wrap: with before
    // 4294967290 and after 5, after - before is 11, and a stamp of 2 gives 8, within range.
    EXPECT_LE(rec.time_ms - before, after - before);  // modulo 2^32
}

}  // namespace
