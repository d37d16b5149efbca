// The Home page's statistics text and the exact wire text of its calls,
// against the recording backend.

#include "cfg/cfg_device.h"
#include "ui/mngr/mngr.h"
#include "ui/operate/home/ui_operate_home_on_off_widget.h"
#include "ui/operate/home/ui_operate_home_stats.h"
#include "ui/ui_bundle.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_switch_button.h"
#include "ui/widget/ui_widget.h"
#include "ui_home_fixture.h"
#include "ui_test_support.h"
#include "visa/visa_test_backend.h"

#include <QAbstractButton>
#include <QButtonGroup>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The em dash stands in for any value that is missing or not a number in every statistics text.
const QString dash = QString::fromUtf8("\u2014");

// ---- statistics text ----

struct si_case_t {
    double value;
    const char* unit;
    QString text;
};

TEST(ui_home_stats_text, si_values_have_three_significant_digits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Three significant digits, with the prefix chosen after rounding: 999.96 Wh rounds to 1000,
    // so it becomes 1.00 kWh. 0.0009996 Ah becomes 0.9996 mAh, which rounds to 1.00 mAh.
    const si_case_t cases[] = {
        {25.0 / 3600, "Wh", "6.94 mWh"},  // 25 J
        {0.5 * 10 / 3600, "Ah", "1.39 mAh"},  // 0.5 A for 10 s
        {0, "Wh", "0 Wh"},
        {1, "Wh", "1.00 Wh"},
        {12.345, "Wh", "12.3 Wh"},
        {999.96, "Wh", "1.00 kWh"},
        {1500, "Wh", "1.50 kWh"},
        {0.0009996, "Ah", "1.00 mAh"},
        {2.5e-5, "Wh", QString::fromUtf8("25.0 \u00b5Wh")},
        {1e-9, "Ah", QString::fromUtf8("0.00 \u00b5Ah")},
        {-0.0123, "Wh", "-12.3 mWh"},
        {nan, "Wh", dash + " Wh"},
    };
    for (const si_case_t& c : cases)
        EXPECT_EQ(ui_home_format_si(c.value, c.unit), c.text) << c.value;
}

TEST(ui_home_stats_text, elapsed_time_reads_hours_minutes_seconds)
{
    // Fractions are truncated, not rounded: 83.9 s reads 0:01:23. Hours are never wrapped, so
    // 360000 s reads 100:00:00. Negative and NaN inputs give the dash.
    const std::pair<double, QString> cases[] = {
        {0, "0:00:00"},    {83, "0:01:23"},    {83.9, "0:01:23"},        {3600, "1:00:00"},
        {36000, "10:00:00"}, {360000, "100:00:00"}, {-1, dash}, {std::nan(""), dash},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui_home_format_elapsed(c.first), c.second) << c.first;
}

TEST(ui_home_stats_text, valid_and_invalid_statistics)
{
    ui_bundle::ui_channel_stats_t s;
    // A default-constructed stats value is invalid, so every figure is a dash; arg(dash) fills
    // every %1.
    ui_home_stats_text_t t = ui_home_format_stats(s);
    EXPECT_EQ(t.values, QString("min/max/mean  V %1  I %1  P %1").arg(dash));
    EXPECT_EQ(t.totals, QString("%1 Wh  %1 Ah  %1").arg(dash));

    s.valid = true;
    s.v_min = 4.998, s.v_max = 5.002, s.v_mean = 5;
    s.i_min = 0.499, s.i_max = 0.501, s.i_mean = 0.5;
    s.p_min = 2.494, s.p_max = 2.506, s.p_mean = 2.5;
    s.elapsed_s = 10, s.energy_wh = 25.0 / 3600, s.charge_ah = 5.0 / 3600;
    t = ui_home_format_stats(s);
    EXPECT_EQ(t.values, "min/max/mean  V 4.998/5.002/5.000 V  I 0.499/0.501/0.500 A  P 2.494/2.506/2.500 W");
    // The totals reuse the SI and elapsed formatting: 25/3600 Wh gives 6.94 mWh, 5/3600 Ah gives
    // 1.39 mAh, and 10 s gives 0:00:10.
    EXPECT_EQ(t.totals, "6.94 mWh  1.39 mAh  0:00:10");
}

// ---- wire text (recording backend) ----

const char* const IDN = "*IDN?\n";

class ui_home_wire_test : public ::testing::Test {
protected:
    void SetUp() override { open("N605X"); }
    void open(const std::string& model)
    {
        // The tab is destroyed before its device is unregistered, so the manager never talks to a
        // device that is already gone.
        tab.reset();
        if (dev)
            visa_test::unregister_device(res);
        static int id = 0;
        // A static counter gives each open() a fresh resource name, so a name is never registered
        // twice across tests.
        res = "TEST0::HOME" + std::to_string(++id) + "::INSTR";
        dev = visa_test::register_device(res);
        // The identification reply carries the model in its second field, which decides the
        // capabilities the page shows.
        dev->on(IDN, "Maker,KVR" + model + ",KVR5XAAA1234567,1.01.01.02\n");
        // Answers for the acquisition's polling, so that it counts no failures.
        for (const char* ch : {"CH1", "CH2", "CH3"}) {
            dev->on(std::string("MEASURE:VOLTAGE? ") + ch + "\n", "1.5\n");
            dev->on(std::string("MEASURE:CURRENT? ") + ch + "\n", "0.25\n");
        }
        tab = std::make_unique<home_tab_t>(model);
    }
    void TearDown() override
    {
        tab.reset();
        visa_test::unregister_device(res);
    }

    // What was written, queries left out (the acquisition polls meanwhile).
    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        // Any write that contains '?' counts as a query and is dropped, so polling does not
        // disturb the order of commands being compared.
        for (const std::string& w : dev->writes())
            if (w.find('?') == std::string::npos)
                out.push_back(w);
        return out;
    }

    cfg_data_home_t& home() { return tab->mngr()->device()->home(); }

    dialog_recorder_t dialogs;
    std::string res;
    std::shared_ptr<visa_test::recording_device_t> dev;
    std::unique_ptr<home_tab_t> tab;
};

TEST_F(ui_home_wire_test, connecting_switches_each_channel_off_once)
{
    // connect() settles twice, so every switch-off, including the one started by the outcome, is
    // already in the writes.
    ASSERT_TRUE(tab->connect(res));
    std::vector<std::string> expected;
    // The identification's own switch-off ...
    for (const char* ch : {"CH1", "CH2", "CH3"}) {
        expected.push_back(std::string("OUTPUT:CHANNEL:STATE ") + ch + ",OFF\n");
        expected.push_back("LIST:STATE ON\n");
        expected.push_back(std::string("OUTPUT:CHANNEL:STATE ") + ch + ",OFF\n");
    }
    // ... then the Home page's: one command per channel.
    for (const char* ch : {"CH1", "CH2", "CH3"})
        expected.push_back(std::string("OUTPUT:CHANNEL:STATE ") + ch + ",OFF\n");
    // The order is exact: three writes per channel from identification, then three from the page,
    // twelve in all.
    EXPECT_EQ(commands(), expected);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(home().get_output(static_cast<plib_ch_t>(ch)), PLIB_SWITCH_OFF);
        EXPECT_EQ(tab->ch(ch)->switch_button()->state(), 0);
    }
    EXPECT_TRUE(dialogs.texts().isEmpty());
}

TEST_F(ui_home_wire_test, output_guard_refuses_4wire_with_another_channel_on)
{
    // The M000X senses on CH2 and CH3: CH1 on, then "4wire" on CH2.
    open("M430X");
    ASSERT_TRUE(tab->connect(res));
    ASSERT_TRUE(tab->ch(1)->sense_group()->button(PLIB_SENSE_4W)->isVisibleTo(tab->page()));
    tab->ch(0)->switch_button()->set_state(1);
    tab->settle();
    // Writes are cleared after CH1 is on, so only what the 4-wire click sends is compared.
    dev->clear_writes();

    QAbstractButton* four_wire = tab->ch(1)->sense_group()->button(PLIB_SENSE_4W);
    // With CH1 on, the guard refuses 4-wire on CH2: a dialog, nothing written, the stored sense
    // stays 2W and the buttons show 2W again.
    four_wire->click();
    tab->settle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Please turn off output first!"}));
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(home().get_sense(PLIB_CH_2), PLIB_SENSE_2W);
    // The control shows the stored choice again.
    EXPECT_FALSE(four_wire->isChecked());
    EXPECT_TRUE(tab->ch(1)->sense_group()->button(PLIB_SENSE_2W)->isChecked());

    // A refused "DC Enable" does not stay ticked either.
    dialogs.clear();
    // The refused DC Enable is unticked and left at 0 in the model, and nothing goes on the wire.
    tab->ch(1)->output_enable_box()->click();
    tab->settle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Please turn off output first!"}));
    EXPECT_FALSE(tab->ch(1)->output_enable_box()->isChecked());
    EXPECT_EQ(home().get_output_enable(PLIB_CH_2), 0u);
    EXPECT_TRUE(commands().empty());

    // With every output off the same choice goes through.
    dialogs.clear();
    tab->ch(0)->switch_button()->set_state(0);
    tab->settle();
    dev->clear_writes();
    four_wire->click();
    tab->settle();
    EXPECT_TRUE(dialogs.texts().isEmpty());
    EXPECT_EQ(home().get_sense(PLIB_CH_2), PLIB_SENSE_4W);
    EXPECT_TRUE(four_wire->isChecked());
    // Once every output is off, the same click sends exactly one command.
    EXPECT_EQ(commands(), std::vector<std::string>({"SOURCE:MODE CH2,4W\n"}));
}

TEST_F(ui_home_wire_test, all_on_sends_one_command_and_the_switches_follow)
{
    ASSERT_TRUE(tab->connect(res));
    dev->clear_writes();
    tab->home()->on_off_widget()->button_group()->button(PLIB_SWITCH_ON)->click();
    tab->settle();
    // All On is a single command for the whole instrument, and every channel's stored output and
    // switch follow it.
    EXPECT_EQ(commands(), std::vector<std::string>({"SOURCE:OUTPUT:ALL ON\n"}));
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(home().get_output(static_cast<plib_ch_t>(ch)), PLIB_SWITCH_ON);
        EXPECT_EQ(tab->ch(ch)->switch_button()->state(), 1);
    }
    EXPECT_EQ(home().get_output_state(), PLIB_SWITCH_ON);
}

TEST_F(ui_home_wire_test, editing_a_set_point_sends_nothing_and_set_sends_voltage_then_current)
{
    ASSERT_TRUE(tab->connect(res));
    dev->clear_writes();
    // setValue updates the stored set point at once, but nothing is sent until Set is pressed.
    tab->ch(1)->voltage_spin()->setValue(12.5);
    tab->ch(1)->current_spin()->setValue(1.25);
    tab->settle();
    EXPECT_TRUE(commands().empty());
    EXPECT_DOUBLE_EQ(home().get_voltage(PLIB_CH_2), 12.5);
    EXPECT_DOUBLE_EQ(home().get_current(PLIB_CH_2), 1.25);

    tab->ch(1)->set_button()->click();
    tab->settle();
    // Set sends the voltage before the current.
    EXPECT_EQ(commands(), std::vector<std::string>({"SOURCE:VOLTAGE CH2,12.5\n", "SOURCE:CURRENT CH2,1.25\n"}));
}

TEST_F(ui_home_wire_test, statistics_follow_the_engine_and_start_over_on_reset)
{
    ASSERT_TRUE(tab->connect(res));
    // Dashes until the engine has a sample, then its figures under each row.
    ui_wait_for([&] { return !tab->ch(0)->totals_label()->text().contains(dash); }, 5000);
    ui_wait_for([&] { return ui_bundle::channel_statistics(tab->mngr(), 0).elapsed_s >= 0.9; }, 5000);
    EXPECT_EQ(tab->ch(0)->voltage_label()->text(), "Voltage: <span style='color:yellow;'>1.500 V</span>");
    // 1.5 V × 0.25 A from the polling answers gives 0.375 W.
    EXPECT_EQ(tab->ch(0)->power_label()->text(), "Power: <span style='color:yellow;'>0.375 W</span>");
    // update_measurement is called directly so the statistics label is refreshed before it is
    // read.
    tab->home()->update_measurement(0);
    // Every poll returns the same voltage, so min, max and mean are all 1.500.
    EXPECT_TRUE(tab->ch(0)->stats_label()->text().contains("1.500/1.500/1.500")) << tab->ch(0)->stats_label()->text().toStdString();
    const ui_bundle::ui_channel_stats_t before = ui_bundle::channel_statistics(tab->mngr(), 0);
    ASSERT_TRUE(before.valid);
    EXPECT_GT(before.energy_wh, 0.0);

    tab->home()->reset_button()->click();
    // The reset takes effect synchronously: the statistics read straight after the click already
    // show less elapsed time and energy than before.
    const ui_bundle::ui_channel_stats_t after = ui_bundle::channel_statistics(tab->mngr(), 0);
    EXPECT_LT(after.elapsed_s, before.elapsed_s);
    EXPECT_LT(after.energy_wh, before.energy_wh);
}

TEST_F(ui_home_wire_test, a_measurement_that_is_not_all_numbers_leaves_the_labels)
{
    ui_operate_home_channel_widget_t* w = tab->ch(0);
    // The first call uses all-numeric data, so the labels show it; the current label takes 0.500 A
    // from the first field.
    w->show_measurement({0.5, 5.0, 2.5, 10});
    const QStringList before = {w->voltage_label()->text(), w->current_label()->text(), w->power_label()->text()};
    EXPECT_EQ(before[1], "Current: <span style='color:yellow;'>0.500 A</span>");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const plib_latest_data_t& d : {plib_latest_data_t{0.4, 4.0, nan, 20}, plib_latest_data_t{nan, 4.0, 1.6, 20},
                                        plib_latest_data_t{0.4, nan, 1.6, 20}}) {
        // A NaN in any one of the first three fields leaves all three labels unchanged, not just
        // the label for the NaN field.
        w->show_measurement(d);
        EXPECT_EQ(QStringList({w->voltage_label()->text(), w->current_label()->text(), w->power_label()->text()}),
                  before);
    }
}

}  // namespace
