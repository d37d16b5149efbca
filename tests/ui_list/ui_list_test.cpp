// The List tab without an instrument: rows, settings, slope banks, run-state
// display, connection guard, import and export.

#include "cfg/cfg_device.h"
#include "cfg/cfg_resource_mngr.h"
#include "drv/drv_if.h"
#include "support/test_files.h"
#include "support/test_list_step.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/list/ui_list_control.h"
#include "ui/operate/list/ui_list_table.h"
#include "ui/operate/list/ui_operate_list_channel_widget.h"
#include "ui/operate/list/ui_operate_list_window.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_test_support.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class ui_list_test : public ::testing::Test {
protected:
    // The resource registry writes its file here, not beside the test.
    static void SetUpTestSuite()
    {
        // A function-level static is created on the first call and destroyed at program exit, so
        // the folder exists for every test in the suite.
        static QTemporaryDir dir;
        cfg_resource_mngr_t::set_folder(dir.path().toStdString());
    }
    void open(const std::string& model)
    {
        // The page from reload() is dropped before its tab is replaced, because it was built on
        // that tab's device manager.
        extra.reset();
        // No connection is made; the widget gets only the model name and an empty XML node.
        tab = std::make_unique<ui_central_widget_t>(model, pugi::xml_node());
        list = tab->operate_window()->list();
        ASSERT_NE(list, nullptr);
        mngr = tab->device_mngr()->mngr();
        dev = mngr->device();
    }
    // A fresh List tab on the same instrument, loading what is stored.
    void reload()
    {
        // Builds a second list window on the same device manager from what is stored now. list
        // then points at it, while the tab's own list stays alive but unused.
        extra = std::make_unique<ui_operate_list_window_t>(nullptr, tab->device_mngr());
        list = extra.get();
    }
    void TearDown() override
    {
        // extra is destroyed before tab because it was built on tab's device manager.
        extra.reset();
        tab.reset();
        drain_events();
    }

    ui_operate_list_channel_widget_t* page(int i) const { return list->page(i); }
    ui_list_table_t* table(int i = 0) const { return page(i)->table(); }
    ui_list_control_t* control(int i = 0) const { return page(i)->control(); }
    std::vector<cfg_list_step_t> stored(int ch)
    {
        // The list as stored in the device configuration, unlike rows(), which reads the table.
        std::vector<cfg_list_step_t> s;
        dev->get_list(ch, s);
        return s;
    }
    std::vector<cfg_list_step_t> rows(int i = 0) const
    {
        std::vector<cfg_list_step_t> s;
        // If get_list refuses the table's contents, that is reported as a test failure.
        EXPECT_TRUE(table(i)->get_list(s));
        return s;
    }
    static std::vector<double> voltages(const std::vector<cfg_list_step_t>& steps)
    {
        std::vector<double> v;
        for (const auto& s : steps) {
            v.push_back(s.voltage);
        }
        return v;
    }

    dialog_recorder_t dialogs;
    std::unique_ptr<ui_central_widget_t> tab;
    std::unique_ptr<ui_operate_list_window_t> extra;
    ui_operate_list_window_t* list = nullptr;
    mngr_t* mngr = nullptr;
    cfg_device_t* dev = nullptr;
};

// Compares every field, using exact double equality. The round-trip test keeps its numbers at
// three decimals so that values read back compare equal.
bool same_steps(const std::vector<cfg_list_step_t>& a, const std::vector<cfg_list_step_t>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const cfg_list_step_t& x = a[i];
        const cfg_list_step_t& y = b[i];
        if (x.step != y.step || x.voltage != y.voltage || x.current != y.current || x.time != y.time ||
            x.delay != y.delay || x.mode != y.mode || x.rise_slope != y.rise_slope || x.fall_slope != y.fall_slope) {
            return false;
        }
    }
    return true;
}

TEST_F(ui_list_test, pages_buttons_and_cells_follow_the_model)
{
    struct case_t {
        const char* model;
        int pages;
        bool slope_columns;
        bool download;
        bool onpc_enabled;
    };
    // Gives, per model, the page count, whether slope columns show, whether download shows, and
    // whether use-on-PC can be changed. J310C has neither a download button nor a user choice of
    // use-on-PC.
    const case_t cases[] = {
        {"N605X", 3, true, true, true},
        {"R720X", 1, true, true, true},
        {"M430X", 4, false, true, true},
        {"J310C", 2, false, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.model);
        open(c.model);
        ASSERT_EQ(static_cast<int>(list->pages().size()), c.pages);
        for (int i = 0; i < c.pages; ++i) {
            QAbstractButton* b = list->channel_buttons()->button(i);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->text(), QString("CH%1").arg(i + 1));
            EXPECT_EQ(b->size(), QSize(60, 40));
        }
        EXPECT_EQ(list->current_page(), 0);
        // The current channel's button is styled green; after the switch below, the other buttons
        // are checked for white.
        EXPECT_TRUE(list->channel_buttons()->button(0)->styleSheet().contains("color: green"));
        ui_list_table_t* t = table();
        // The table has eight columns. Only the first six headers are compared, since the slope
        // headers carry units that depend on the model and priority.
        ASSERT_EQ(t->columnCount(), 8);
        const QStringList headers = {"Step", "Voltage(V)", "Current(A)", "Time(s)", "Delay(s)", "Mode"};
        for (int col = 0; col < headers.size(); ++col) {
            EXPECT_EQ(t->horizontalHeaderItem(col)->text(), headers[col]);
        }
        // One row to begin with (the lower end of the step range).
        ASSERT_EQ(t->rowCount(), 1);
        for (int col = 0; col < 8; ++col) {
            // cell() returns the inner widget of a cell, whose parent is the widget set into the
            // table at that position.
            QWidget* w = t->cell(0, col);
            ASSERT_NE(w, nullptr) << col;
            EXPECT_EQ(w->objectName(), "cell_wrapped_widget");
            EXPECT_EQ(w->parentWidget(), t->cellWidget(0, col));
        }
        EXPECT_EQ(t->mode_box(0)->itemText(0), "SLOPE");
        EXPECT_EQ(t->mode_box(0)->itemText(1), "FAST");
        // Columns COL_DELAY through COL_FSLOPE are hidden together on models without slopes.
        for (int col = ui_list_table_t::COL_DELAY; col <= ui_list_table_t::COL_FSLOPE; ++col) {
            EXPECT_EQ(t->isColumnHidden(col), !c.slope_columns) << col;
        }
        EXPECT_EQ(control()->download_visible(), c.download);
        EXPECT_EQ(control()->onpc_box()->isEnabled(), c.onpc_enabled);
        // Where the box is disabled, use-on-PC is forced on, both in the control and in the stored
        // device setting.
        if (!c.onpc_enabled) {
            EXPECT_TRUE(control()->onpc());
            EXPECT_TRUE(dev->get_onpc(0));
        }
        // Clicking a channel button shows its page.
        list->channel_buttons()->button(c.pages - 1)->click();
        EXPECT_EQ(list->current_page(), c.pages - 1);
        EXPECT_TRUE(list->channel_buttons()->button(c.pages - 1)->styleSheet().contains("color: green"));
        if (c.pages > 1) {
            EXPECT_TRUE(list->channel_buttons()->button(0)->styleSheet().contains("color: white"));
        }
    }
}

TEST_F(ui_list_test, cell_ranges_come_from_the_driver_per_channel)
{
    open("N605X");
    drv_if_t* drv = mngr->drv();
    // Each of the three N605X channels takes its cell limits from the driver for that channel.
    for (int i = 0; i < 3; ++i) {
        const auto ch = static_cast<plib_ch_t>(i);
        drv_range_t v, c, t, d, s, steps;
        drv->get_voltage_range(ch, v);
        drv->get_current_range(ch, c);
        drv->get_time_range(ch, t);
        drv->get_delay_range(ch, d);
        // Both slope columns use the voltage slope range, because the priority starts as CV.
        drv->get_voltage_slope_range(ch, s);  // CV priority
        drv->get_steps_range(ch, steps);
        ui_list_table_t* tb = table(i);
        const std::pair<int, drv_range_t> expect[] = {{ui_list_table_t::COL_VOLTAGE, v}, {ui_list_table_t::COL_CURRENT, c},
                                                      {ui_list_table_t::COL_TIME, t},    {ui_list_table_t::COL_DELAY, d},
                                                      {ui_list_table_t::COL_RSLOPE, s},  {ui_list_table_t::COL_FSLOPE, s}};
        for (const auto& [col, r] : expect) {
            EXPECT_DOUBLE_EQ(tb->spin(0, col)->minimum(), r.min) << i << "/" << col;
            EXPECT_DOUBLE_EQ(tb->spin(0, col)->maximum(), r.max) << i << "/" << col;
            // Every cell shows three decimals.
            EXPECT_EQ(tb->spin(0, col)->decimals(), 3);
        }
        EXPECT_EQ(control(i)->steps_box()->maximum(), static_cast<int>(steps.max));
    }
    // Fixed values for channel 1: time goes up to 360000 s and cycles up to 999.
    EXPECT_DOUBLE_EQ(table()->spin(0, ui_list_table_t::COL_TIME)->maximum(), 360000.0);
    EXPECT_EQ(control()->cycles_box()->maximum(), 999);
}

TEST_F(ui_list_test, adding_rows_stops_at_the_step_maximum)
{
    open("N605X");
    drv_range_t r;
    mngr->drv()->get_steps_range(PLIB_CH_1, r);
    const int max = static_cast<int>(r.max);
    // The table is filled to 49 rows first, one short of the maximum of 50, so a single add fills
    // it.
    ASSERT_EQ(max, 50);
    page(0)->set_rows(max - 1);
    ASSERT_EQ(table()->rowCount(), max - 1);
    // After the selected row, which becomes the new selection.
    table()->spin(2, ui_list_table_t::COL_VOLTAGE)->setValue(7);
    table()->selectRow(1);
    control()->add_button()->click();
    EXPECT_EQ(table()->rowCount(), max);
    EXPECT_EQ(table()->currentRow(), 2);
    EXPECT_DOUBLE_EQ(table()->spin(3, ui_list_table_t::COL_VOLTAGE)->value(), 7);
    // At 50 rows a further click changes nothing. The step count, both stored and shown, stays 50.
    control()->add_button()->click();
    EXPECT_EQ(table()->rowCount(), max);
    EXPECT_EQ(dev->get_steps(0), max);
    EXPECT_EQ(control()->steps(), max);
    for (int row = 0; row < max; ++row) {
        // Step numbers are labels set from each row's position, 1 to 50.
        auto* label = qobject_cast<QLabel*>(table()->cell(row, ui_list_table_t::COL_STEP));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toInt(), row + 1);
    }
    // set_rows outside 1..max is ignored.
    for (int n : {0, -1, max + 1}) {
        page(0)->set_rows(n);
        EXPECT_EQ(table()->rowCount(), max) << n;
    }
}

TEST_F(ui_list_test, deleting_without_a_selection_removes_the_first_row_down_to_none)
{
    open("R720X");
    page(0)->set_rows(3);
    for (int row = 0; row < 3; ++row) {
        table()->spin(row, ui_list_table_t::COL_VOLTAGE)->setValue(row + 1);
    }
    // Starting from voltages 1, 2, 3 with no selection, each delete removes the first row: {2, 3},
    // then {3}, then nothing.
    const std::vector<std::vector<double>> expect = {{2, 3}, {3}, {}};
    for (std::size_t n = 0; n < expect.size(); ++n) {
        table()->clearSelection();
        control()->del_button()->click();
        EXPECT_EQ(voltages(rows()), expect[n]) << n;
        EXPECT_EQ(dev->get_steps(0), static_cast<int>(expect[n].size()));
        EXPECT_EQ(table()->rowCount(), static_cast<int>(expect[n].size()));
    }
    control()->del_button()->click();  // nothing left: nothing happens
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_EQ(dev->get_steps(0), 0);
    // A selected row goes instead of the first.
    page(0)->set_rows(3);
    table()->spin(1, ui_list_table_t::COL_VOLTAGE)->setValue(5);
    table()->selectRow(2);
    control()->del_button()->click();
    EXPECT_EQ(voltages(rows()), (std::vector<double>{0, 5}));
}

TEST_F(ui_list_test, loop_stores_zero_cycles_and_hides_the_count)
{
    open("N605X");
    struct case_t {
        // Points to the control's button getter, so one loop can click either radio button.
        ui_radio_button_t* (ui_list_control_t::*button)() const;
        int stored;
        bool box_visible;
    };
    // The count set before Loop is chosen is what cycles_button brings back (7).
    control()->cycles_box()->setValue(7);
    const case_t cases[] = {
        {&ui_list_control_t::loop_button, 0, false},
        {&ui_list_control_t::cycles_button, 7, true},
        {&ui_list_control_t::loop_button, 0, false},
    };
    for (const case_t& c : cases) {
        (control()->*c.button)()->click();
        EXPECT_EQ(dev->get_cycles(0), c.stored);
        EXPECT_EQ(control()->cycles_box_visible(), c.box_visible);
    }
    (control()->cycles_button())->click();
    // While the cycles button is chosen, a change of count is stored immediately.
    control()->cycles_box()->setValue(12);
    EXPECT_EQ(dev->get_cycles(0), 12);
    // A stored 0 loads as "Loop".
    dev->set_cycles(0, 0);
    reload();
    EXPECT_TRUE(control()->loop());
}

TEST_F(ui_list_test, use_on_pc_and_the_mode_enable_cells)
{
    open("R720X");
    page(0)->set_rows(2);
    // isEnabledTo(table) checks the enabled state only up to the table, so the check works while
    // the window is not shown.
    auto enabled = [&](int row, int col) { return table()->spin(row, col)->isEnabledTo(table()); };
    // The user's SLOPE/FAST choice switches that row's slope cells.
    ui_combo_box_t* mode = table()->mode_box(0);
    mode->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, Qt's signal for a user's choice, so the test emits
    // it by hand.
    emit mode->activated(1);
    EXPECT_FALSE(enabled(0, ui_list_table_t::COL_RSLOPE));
    EXPECT_FALSE(enabled(0, ui_list_table_t::COL_FSLOPE));
    EXPECT_TRUE(enabled(1, ui_list_table_t::COL_RSLOPE));
    mode->setCurrentIndex(0);
    emit mode->activated(0);
    EXPECT_TRUE(enabled(0, ui_list_table_t::COL_RSLOPE));
    // A loaded FAST row keeps its slope cells enabled.
    dev->set_list(0, {test_list_step(1, 1, 1, 1, 0, PLIB_RESPONSE_MODE_FAST)});
    reload();
    // Only the activated signal disables the slope cells; loading a FAST row leaves them enabled.
    EXPECT_TRUE(enabled(0, ui_list_table_t::COL_RSLOPE));
    EXPECT_EQ(table()->mode_box(0)->currentText(), "FAST");

    control()->onpc_box()->click();
    EXPECT_TRUE(dev->get_onpc(0));
    // With use-on-PC on, the delay, mode and both slope cells are disabled while voltage stays
    // editable. cell() is used because the mode column holds a combo box, not a spin.
    for (int col : {ui_list_table_t::COL_DELAY, ui_list_table_t::COL_MODE, ui_list_table_t::COL_RSLOPE,
                    ui_list_table_t::COL_FSLOPE}) {
        EXPECT_FALSE(table()->cell(0, col)->isEnabledTo(table())) << col;
    }
    EXPECT_TRUE(enabled(0, ui_list_table_t::COL_VOLTAGE));
    control()->onpc_box()->click();
    EXPECT_FALSE(dev->get_onpc(0));
    // Turning use-on-PC off enables those cells again.
    EXPECT_TRUE(enabled(0, ui_list_table_t::COL_DELAY));
}

TEST_F(ui_list_test, cycle_group_shows_with_device_cycles_or_use_on_pc)
{
    struct case_t {
        const char* model;
        bool without_pc;
    };
    // Only N605X shows the cycle group without use-on-PC. For J310X and H210X it shows only while
    // use-on-PC is on.
    for (const case_t& c : {case_t{"N605X", true}, case_t{"J310X", false}, case_t{"H210X", false}}) {
        open(c.model);
        EXPECT_EQ(control()->cycle_group_visible(), c.without_pc) << c.model;
        // Setting the box's state without a click is enough to change the group's visibility.
        control()->onpc_box()->setChecked(true);
        EXPECT_TRUE(control()->cycle_group_visible()) << c.model;
        control()->onpc_box()->setChecked(false);
        EXPECT_EQ(control()->cycle_group_visible(), c.without_pc) << c.model;
    }
}

TEST_F(ui_list_test, priority_change_swaps_slope_banks_and_header_units)
{
    struct case_t {
        const char* model;
        const char* cv_unit;
        const char* cc_unit;
    };
    for (const case_t& c : {case_t{"N605X", "V/s", "A/s"}, case_t{"R720X", "V/ms", "A/ms"}}) {
        SCOPED_TRACE(c.model);
        open(c.model);
        ASSERT_EQ(dev->get_priority(PLIB_CH_1), PLIB_PRIORITY_CV);
        // The list data keeps one slope bank per priority for the same step: 0.5/0.25 under CV and
        // 0.125/0.375 under CC.
        dev->list().set_list(0, {test_list_step(1, 1, 1, 1, 0, 1, 0.5, 0.25)}, PLIB_PRIORITY_CV);
        dev->list().set_list(0, {test_list_step(1, 1, 1, 1, 0, 1, 0.125, 0.375)}, PLIB_PRIORITY_CC);
        reload();
        auto slopes = [&] {
            return std::make_pair(table()->spin(0, ui_list_table_t::COL_RSLOPE)->value(),
                                  table()->spin(0, ui_list_table_t::COL_FSLOPE)->value());
        };
        // The page loads the CV bank, because CV is the stored priority.
        EXPECT_EQ(slopes(), std::make_pair(0.5, 0.25));
        EXPECT_EQ(table()->horizontalHeaderItem(6)->text(), QString("Rslope(%1)").arg(c.cv_unit));

        dev->home().set_priority(PLIB_CH_1, PLIB_PRIORITY_CC);  // no session: stored only
        // Tells the page that channel 0's priority changed. The page then shows the CC bank, the
        // CC units and the current slope range.
        list->process_channel_priority_change(0);
        EXPECT_EQ(slopes(), std::make_pair(0.125, 0.375));
        EXPECT_EQ(table()->horizontalHeaderItem(6)->text(), QString("Rslope(%1)").arg(c.cc_unit));
        EXPECT_EQ(table()->horizontalHeaderItem(7)->text(), QString("Fslope(%1)").arg(c.cc_unit));
        drv_range_t r;
        mngr->drv()->get_current_slope_range(PLIB_CH_1, r);
        EXPECT_DOUBLE_EQ(table()->spin(0, ui_list_table_t::COL_RSLOPE)->maximum(), r.max);

        // An edit not yet synced stays with the bank it was made under.
        table()->spin(0, ui_list_table_t::COL_RSLOPE)->setValue(0.45);
        dev->home().set_priority(PLIB_CH_1, PLIB_PRIORITY_CV);
        list->process_channel_priority_change(0);
        // Back under CV, the page shows the CV values, untouched by the 0.45 edit.
        EXPECT_EQ(slopes(), std::make_pair(0.5, 0.25));
        EXPECT_EQ(table()->horizontalHeaderItem(6)->text(), QString("Rslope(%1)").arg(c.cv_unit));
        dev->home().set_priority(PLIB_CH_1, PLIB_PRIORITY_CC);
        list->process_channel_priority_change(0);
        // Back under CC, the 0.45 rise slope returns next to the stored 0.375 fall slope.
        EXPECT_EQ(slopes(), std::make_pair(0.45, 0.375));
        // Another channel's change leaves this page alone.
        list->process_channel_priority_change(1);
        EXPECT_EQ(slopes(), std::make_pair(0.45, 0.375));
    }
}

TEST_F(ui_list_test, rows_are_numbered_by_position_whatever_the_source_said)
{
    open("R720X");
    // Steps numbered 5, 9, 2 with voltages 1, 2, 3 load as steps 1, 2, 3, in the given order.
    dev->set_list(0, {test_list_step(5, 1, 1, 1), test_list_step(9, 2, 1, 1), test_list_step(2, 3, 1, 1)});
    reload();
    const std::vector<cfg_list_step_t> r = rows();
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[static_cast<std::size_t>(i)].step, i + 1);
        EXPECT_DOUBLE_EQ(r[static_cast<std::size_t>(i)].voltage, i + 1);
    }
    // More steps than the instrument takes: the table stays empty.
    std::vector<cfg_list_step_t> many;
    // A list of 51 steps is rejected as a whole rather than cut down to fit.
    for (int i = 0; i < 51; ++i) {
        many.push_back(test_list_step(i + 1, 1, 1, 1));
    }
    dev->set_list(0, many);
    reload();
    EXPECT_EQ(table()->rowCount(), 0);
}

TEST_F(ui_list_test, edits_reach_the_list_data_at_the_sync)
{
    open("N605X");
    // Page index 1 is channel 2; page 0 is left alone.
    page(1)->set_rows(2);
    table(1)->spin(1, ui_list_table_t::COL_VOLTAGE)->setValue(4.5);
    table(1)->spin(1, ui_list_table_t::COL_TIME)->setValue(2.25);
    // Table edits are not written until process_list_data_sync runs.
    EXPECT_TRUE(stored(1).empty());
    list->process_list_data_sync();
    ASSERT_EQ(stored(1).size(), 2u);
    EXPECT_DOUBLE_EQ(stored(1)[1].voltage, 4.5);
    EXPECT_DOUBLE_EQ(stored(1)[1].time, 2.25);
    // A sync clears the page's changed flag.
    EXPECT_FALSE(page(1)->changed());
    // Unchanged pages are not stored again.
    dev->set_list(1, {test_list_step(1, 9, 1, 1)});
    // The one-step list stored directly survives, because page 1 has no pending change.
    list->process_list_data_sync();
    EXPECT_EQ(stored(1).size(), 1u);
    // A focused cell selects its row.
    emit table(1)->spin(1, ui_list_table_t::COL_CURRENT)->selected();
    EXPECT_EQ(table(1)->currentRow(), 1);
}

TEST_F(ui_list_test, run_buttons_need_a_connection)
{
    open("N605X");
    struct case_t {
        ui_push_button_t* (ui_list_control_t::*button)() const;
        void (ui_list_control_t::*signal)();
    };
    const case_t cases[] = {
        {&ui_list_control_t::download_button, &ui_list_control_t::download_clicked},
        {&ui_list_control_t::run_stop_button, &ui_list_control_t::run_stop_clicked},
        {&ui_list_control_t::pause_button, &ui_list_control_t::pause_clicked},
    };
    for (const case_t& c : cases) {
        dialogs.clear();
        // The spy counts the control's signal for this button. Without a connection none is
        // emitted; only the tips dialog appears.
        QSignalSpy spy(control(), c.signal);
        (control()->*c.button)()->click();
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(dialogs.texts(), QStringList({"Please connect the device first!"}));
        EXPECT_EQ(dialogs.requests.front().title, "Tips");
    }
    // None of the clicks changed the stored run state.
    EXPECT_EQ(dev->get_list_param(0).run_state, CFG_LIST_STOPPED);
}

TEST_F(ui_list_test, run_state_of_a_hidden_page_is_shown_when_it_comes_to_front)
{
    open("N605X");
    tab->operate_window()->setCurrentWidget(list);
    tab->show();
    list->show_page(0);
    // Ask the PC to run channel 2 (no connection: it stays at its first
    // step), as another window could.
    dev->set_onpc(1, true);
    // Runs a one-step list for channel 2 from the PC through the device configuration directly,
    // without going through the page.
    ASSERT_TRUE(dev->run_stop_list(1, {test_list_step(1, 1, 1, 1)}));
    drain_events();
    // Page 1 is hidden, so its run-state notification is dropped and it still shows stopped.
    EXPECT_EQ(page(1)->shown_run_state(), CFG_LIST_STOPPED);  // dropped
    // Bringing the page to the front makes it read the state it missed.
    list->channel_buttons()->button(1)->click();
    drain_events();
    EXPECT_EQ(page(1)->shown_run_state(), CFG_LIST_RUNNING);
    EXPECT_FALSE(table(1)->isEnabled());
    EXPECT_FALSE(control(1)->add_button()->isEnabled());
    // While running, only run/stop stays usable; the table and the add button are disabled.
    EXPECT_TRUE(control(1)->run_stop_button()->isEnabled());
    EXPECT_EQ(control(1)->run_stop_button()->styleSheet(), "background: #6cba42; color: #ffffff;");
    EXPECT_EQ(control(1)->pause_button()->styleSheet(), "background: #383939; color: #cccccc;");
    EXPECT_EQ(table(1)->styleSheet(), "QTableWidget::item:selected{background-color: #6cba42;}");

    ASSERT_TRUE(dev->pause_list(1));  // page in front: the notification arrives
    drain_events();
    EXPECT_EQ(page(1)->shown_run_state(), CFG_LIST_PAUSED);
    EXPECT_EQ(control(1)->pause_button()->styleSheet(), "background: #e60012; color: #ffffff;");

    // A second run_stop_list call, here with no steps, stops the run.
    ASSERT_TRUE(dev->run_stop_list(1, {}));
    drain_events();
    EXPECT_EQ(page(1)->shown_run_state(), CFG_LIST_STOPPED);
    EXPECT_TRUE(table(1)->isEnabled());
    EXPECT_EQ(control(1)->run_stop_button()->styleSheet(), "QPushButton:hover{background-color:#656667;}");
    // Stopping also resets the pass counter and the selection colour.
    EXPECT_EQ(control(1)->over_cycles_text(), "Over Cycles: <span style='color:green;'>0</span>");
    EXPECT_EQ(table(1)->styleSheet(), "QTableWidget::item:selected{background-color: #0078d7;}");
}

TEST_F(ui_list_test, import_says_failed_for_every_file_it_cannot_take)
{
    open("N605X");
    test_tmp_dir_t dir("ui_list");
    // An eight-column header, a trailing comma on the data row and a blank line after each block.
    // Each block holds one channel.
    const std::string header = "Step,Voltage(V),Current(A),Time(s),Delay(s),Mode,Rslope(V/A),Fslope(V/A)\n";
    const std::string block = header + "1,1,1,1,0,0,0,0,\n\n";
    test_write_all(dir.path("one.csv"), block);
    // Three blocks match the three N605X channels, while one.csv has only one.
    test_write_all(dir.path("three.csv"), block + block + block);
    test_write_all(dir.path("basic.csv"), "Step,Voltage(V),Current(A),Time(s)\n1,1,1,1\n\n");
    test_write_all(dir.path("garbage.csv"), std::string("\x01\x02not a list\n", 14));
    struct case_t {
        const char* file;
        const char* text;
    };
    const case_t cases[] = {
        {"one.csv", "The list of all channels is failed imported!"},        // wrong channel count
        {"basic.csv", "The list of all channels is failed imported!"},      // another instrument's header
        {"garbage.csv", "The list of all channels is failed imported!"},    // not a list file
        {"missing.csv", "The list of all channels is failed imported!"},    // cannot be read
        {"three.csv", "The list of all channels is successfully imported!"},
    };
    for (const case_t& c : cases) {
        dialogs.clear();
        // The recorder answers the file dialog with the queued path. missing.csv is never written.
        dialogs.files.push_back(QString::fromStdString(dir.path(c.file)));
        control()->import_button()->click();
        EXPECT_EQ(dialogs.texts(), QStringList({c.text})) << c.file;
        EXPECT_EQ(dialogs.requests.front().title, "Import list");
        EXPECT_EQ(dialogs.requests.front().filter, "list data(*.csv)");
    }
    // Cancelled: nothing at all.
    dialogs.clear();
    control()->import_button()->click();
    EXPECT_EQ(dialogs.texts(), QStringList());
}

TEST_F(ui_list_test, export_then_import_round_trips_every_number)
{
    struct case_t {
        const char* model;
        int channels;
    };
    for (const case_t& c : {case_t{"N605X", 3}, case_t{"R720X", 1}, case_t{"M430X", 4}}) {
        SCOPED_TRACE(c.model);
        open(c.model);
        // has_list_slope decides whether delay, mode and slopes are filled in or left at 0.
        const bool ext = mngr->drv()->has_list_slope();
        // Three decimals, as the cells show them; inside each cell's range.
        auto pick = [](const drv_range_t& r, double frac) {
            // Takes a point a fraction of the way through the range and rounds it to three
            // decimals. For example, 0.5 of 0..10 gives 5.0.
            return std::round((r.min + (r.max - r.min) * frac) * 1000) / 1000;
        };
        std::vector<std::vector<cfg_list_step_t>> want;
        for (int ch = 0; ch < c.channels; ++ch) {
            const auto pch = static_cast<plib_ch_t>(ch);
            drv_range_t v, a, s;
            mngr->drv()->get_voltage_range(pch, v);
            mngr->drv()->get_current_range(pch, a);
            mngr->drv()->get_voltage_slope_range(pch, s);
            std::vector<cfg_list_step_t> steps;
            // Channel ch gets 3 + ch steps, with k = ch * 10 + i. The highest k is 35, on M430X's
            // fourth channel, where the fractions reach 0.0213 * 36 = 0.7668, still inside each
            // range.
            for (int i = 0; i < 3 + ch; ++i) {
                const double k = ch * 10 + i;
                // Time is 0.009 + k * 1.001 rounded to three decimals; for example, k = 12 gives
                // 12.021. Mode alternates by row when slopes exist.
                steps.push_back(test_list_step(i + 1, pick(v, 0.0137 * (k + 1)), pick(a, 0.0213 * (k + 1)),
                                               std::round((0.009 + k * 1.001) * 1000) / 1000, ext ? 0.25 * k : 0,
                                               ext ? (i % 2) : 0, ext ? pick(s, 0.0071 * (k + 1)) : 0,
                                               ext ? pick(s, 0.0093 * (k + 1)) : 0));
            }
            // apply_rows fills the page, and the table must then read back exactly these steps.
            ASSERT_TRUE(page(ch)->apply_rows(steps));
            ASSERT_TRUE(same_steps(rows(ch), steps)) << ch;
            want.push_back(steps);
        }
        test_tmp_dir_t dir("ui_list");
        const QString file = QString::fromStdString(dir.path("list.csv"));
        dialogs.clear();
        dialogs.files.push_back(file);
        control()->export_button()->click();
        EXPECT_EQ(dialogs.texts(), QStringList({"The list of all channels is successfully exported!"}));
        EXPECT_EQ(dialogs.requests.front().title, "Export list");
        // The dialog offers list.csv as the file name.
        EXPECT_EQ(dialogs.requests.front().text, "list.csv");

        // Each page is overwritten with one 0.5 V row, so the import has something to replace.
        for (int ch = 0; ch < c.channels; ++ch) {
            page(ch)->set_rows(1);
            table(ch)->spin(0, ui_list_table_t::COL_VOLTAGE)->setValue(0.5);
        }
        dialogs.clear();
        dialogs.files.push_back(file);
        control()->import_button()->click();
        EXPECT_EQ(dialogs.texts(), QStringList({"The list of all channels is successfully imported!"}));
        for (int ch = 0; ch < c.channels; ++ch) {
            EXPECT_TRUE(same_steps(rows(ch), want[static_cast<std::size_t>(ch)])) << ch;
            // The stored step count follows the imported rows even before any sync.
            EXPECT_EQ(dev->get_steps(ch), static_cast<int>(want[static_cast<std::size_t>(ch)].size()));
        }
        // ... and they reach the list data at the next sync.
        list->process_list_data_sync();
        for (int ch = 0; ch < c.channels; ++ch) {
            std::vector<cfg_list_step_t> s;
            // Reads the slope bank for each channel's current priority.
            dev->list().get_list(ch, s, dev->get_priority(static_cast<plib_ch_t>(ch)));
            EXPECT_TRUE(same_steps(s, want[static_cast<std::size_t>(ch)])) << ch;
        }
    }
}

TEST_F(ui_list_test, export_to_a_place_that_cannot_be_written_says_failed)
{
    open("R720X");
    // The directory does not exist, so the file cannot be opened for writing.
    dialogs.files.push_back("/nonexistent-dir/list.csv");
    control()->export_button()->click();
    EXPECT_EQ(dialogs.texts(), QStringList({"The list of all channels is failed exported!"}));
}

}  // namespace
