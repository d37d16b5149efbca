// Widget wrappers, the status bar and the model pages: no instrument needed.

#include "ui/connect/ui_add_device_window.h"
#include "ui/ui_about_window.h"
#include "ui/ui_help_window.h"
#include "ui/manage/ui_select_model_window.h"
#include "ui/operate/ui_status_bar.h"
#include "ui/widget/ui_switch_button.h"
#include "ui/widget/ui_widget.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QButtonGroup>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTextBrowser>

#include <gtest/gtest.h>

TEST(ui_widget, wrappers_apply_their_defaults)
{
    ui_double_spin_box_t dsb;
    EXPECT_EQ(dsb.decimals(), 3);
    EXPECT_DOUBLE_EQ(dsb.maximum(), 10000.0);
    // QDoubleSpinBox clamps an out-of-range value to its bounds, so 12345.6789 reads back as the
    // 10000 maximum instead of being refused or rounded to three decimals.
    dsb.setValue(12345.6789);
    EXPECT_DOUBLE_EQ(dsb.value(), 10000.0);
    EXPECT_EQ(dsb.height(), 24);

    ui_spin_box_t sb;
    EXPECT_EQ(sb.maximum(), 9999);
    // Equal minimum and maximum widths of 60 mean the box has a fixed width, whatever its
    // contents.
    EXPECT_EQ(sb.minimumWidth(), 60);
    EXPECT_EQ(sb.maximumWidth(), 60);

    ui_combo_box_t cb;
    // The tag starts at 0 and is a plain stored integer that the combo box does not interpret;
    // set_tag(7) reads straight back.
    EXPECT_EQ(cb.tag(), 0);
    cb.set_tag(7);
    EXPECT_EQ(cb.tag(), 7);
    EXPECT_EQ(cb.maximumHeight(), 22);

    ui_progress_bar_t pb;
    EXPECT_EQ(pb.minimum(), 0);
    EXPECT_EQ(pb.maximum(), 100);
    EXPECT_EQ(pb.maximumHeight(), 12);

    // Each widget is a parentless temporary that is destroyed at the end of its statement, so
    // reading its height needs no window.
    EXPECT_EQ(ui_label_t("x").maximumHeight(), 28);
    EXPECT_EQ(ui_push_button_t(QIcon(), "x").maximumHeight(), 28);
    EXPECT_EQ(ui_radio_button_t("x").maximumHeight(), 24);
    EXPECT_EQ(ui_line_edit_t().maximumHeight(), 22);
    EXPECT_EQ(ui_text_edit_t().maximumHeight(), 44);
}

TEST(ui_widget, double_spin_box_reports_each_focus_gain)
{
    // The host is shown and holds a second focusable widget, so focus can be moved away between
    // the two events.
    QWidget host;
    auto* other = new QPushButton("other", &host);
    auto* dsb = new ui_double_spin_box_t(&host);
    host.show();
    QSignalSpy spy(dsb, &ui_double_spin_box_t::selected);
    // The same FocusIn event is delivered directly with sendEvent, so the test does not depend on
    // the window system granting focus.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(dsb, &in);
    EXPECT_EQ(spy.count(), 1);
    other->setFocus();
    QCoreApplication::sendEvent(dsb, &in);
    // A count of 2 shows that every FocusIn emits selected, not only the first one the box
    // receives.
    EXPECT_EQ(spy.count(), 2);
}

TEST(ui_switch_button, starts_off_and_toggles_from_either_segment)
{
    ui_switch_button_t sw("on", "off");
    // State 0 at construction. The colours of both segments are rewritten on each change, so the
    // stylesheets below follow the state.
    EXPECT_EQ(sw.state(), 0);
    EXPECT_EQ(sw.first_button()->text(), "on");
    EXPECT_EQ(sw.second_button()->text(), "off");
    EXPECT_EQ(sw.second_button()->styleSheet(), "background-color: #575859;");
    EXPECT_EQ(sw.first_button()->size(), QSize(28, 24));

    QSignalSpy spy(&sw, &ui_switch_button_t::stateChanged);
    // Clicking either segment toggles the state, so the second segment moves it from 0 to 1 and
    // the first moves it back.
    sw.second_button()->click();
    // ASSERT rather than EXPECT, so that spy.at(0) is never read when no signal arrived.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(sw.first_button()->styleSheet(), "background-color: #2169b3;");
    EXPECT_EQ(sw.second_button()->styleSheet(), "background-color: #757677;");

    sw.first_button()->click();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 0);
}

TEST(ui_switch_button, silent_set_changes_colours_without_signal)
{
    ui_switch_button_t sw("on", "off");
    QSignalSpy spy(&sw, &ui_switch_button_t::stateChanged);
    // set_state_silent changes the state and the segment colours but emits nothing; set_state(0)
    // afterwards emits, with the new state as its argument.
    sw.set_state_silent(1);
    EXPECT_EQ(sw.state(), 1);
    EXPECT_EQ(sw.first_button()->styleSheet(), "background-color: #2169b3;");
    EXPECT_EQ(spy.count(), 0);
    sw.set_state(0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
}

TEST(ui_status_bar, shows_device_and_state)
{
    ui_status_bar_t bar;
    // Before any update, both fields show the gray placeholder, with a space of padding on each
    // side.
    EXPECT_EQ(bar.device_text(), " Device: <span style='color:gray;'>Unavailable</span> ");
    EXPECT_EQ(bar.state_text(), " Status: <span style='color:gray;'>Unavailable</span> ");
    // update_status takes the resource name and a state code. 1 gives green Connected and 0 gives
    // red Disconnected.
    bar.update_status({"TCPIP0::127.0.0.2::inst0::INSTR", 1});
    EXPECT_EQ(bar.device_text(), " Device: <span style='color:yellow;'>TCPIP0::127.0.0.2::inst0::INSTR</span> ");
    EXPECT_EQ(bar.state_text(), " Status: <span style='color:green;'>Connected</span> ");
    bar.update_status({"TCPIP0::127.0.0.2::inst0::INSTR", 0});
    EXPECT_EQ(bar.state_text(), " Status: <span style='color:red;'>Disconnected</span> ");
    // A code other than 0 or 1, such as 5, leaves the status word and its span out but keeps the
    // label and the padding.
    bar.update_status({"x", 5});
    EXPECT_EQ(bar.state_text(), " Status:  ");
}

TEST(ui_add_device_window, ipv4_check)
{
    struct case_t {
        const char* text;
        bool ok;
    };
    const case_t cases[] = {
        {"192.168.1.100", true}, {"0.0.0.0", true},       {"255.255.255.255", true}, {"010.001.000.009", true},
        {"127.0.0.1", true},     {"192.168.1.256", false}, {"192.168.1", false},      {"1.2.3.4.5", false},
        {"0001.2.3.4", false},   {" 1.2.3.4", false},      {"1.2.3.4 ", false},       {"1..3.4", false},
        {"a.b.c.d", false},      {"", false},              {"1.2.3.-4", false},       {"1.2.3.4\n", false},
        {"١.٢.٣.٤", false},  // other scripts' digits
    };
    for (const case_t& c : cases) {
        // The case text is streamed, so a failure names the address that was judged wrongly.
        EXPECT_EQ(ui_add_device_window_t::is_ipv4(QString::fromUtf8(c.text)), c.ok) << c.text;
    }
}

TEST(ui_select_model_window, series_pages_hold_the_catalogue_models)
{
    ui_select_model_window_t w;
    // ASSERT guards the itemText(5) read that follows: the box must hold exactly six series, with
    // Common first.
    ASSERT_EQ(w.series_box()->count(), 6);
    EXPECT_EQ(w.series_box()->itemText(0), "Common");
    EXPECT_EQ(w.series_box()->itemText(5), "R000X");

    QSignalSpy picked(&w, &ui_select_model_window_t::selected_model);
    // Common page first: commander and bootloader.
    auto* common = w.model_widget()->button_group()->button(PLIB_KVR_MODEL_COMMANDER);
    // QButtonGroup::button returns nullptr for an id that is not in the group, so the model enum
    // values must be the button ids on the page shown at construction.
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->text(), "commander");
    EXPECT_EQ(w.model_widget()->button_group()->button(PLIB_KVR_MODEL_BOOTLOADER)->text(), "bootloader");

    // Changing the combo index switches the model widget to another series page; index 4 maps to
    // the series whose buttons are checked next.
    w.series_box()->setCurrentIndex(4);
    EXPECT_EQ(w.model_widget()->current_series(), PLIB_KVR_SERIES_N000X);
    auto* n605x = w.model_widget()->button_group()->button(PLIB_KVR_MODEL_N605X);
    ASSERT_NE(n605x, nullptr);
    EXPECT_EQ(n605x->text(), "N605X");
    EXPECT_EQ(n605x->size(), QSize(120, 40));
    // The click emits selected_model with the model enum. QSignalSpy can only record it because
    // the type is known to Qt's meta-type system.
    n605x->click();
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).value<plib_kvr_model_t>(), PLIB_KVR_MODEL_N605X);
}

TEST(ui_help_window, shows_the_program_help_and_names_a_missing_file)
{
    ui_help_window_t w;
    // ARBEL_HELP_DIR is supplied by the build. The check works on the plain text, so it matches
    // section headings regardless of the HTML markup.
    w.show_file(QString(ARBEL_HELP_DIR) + "/Arbelcraft_EN.html");
    const QString text = w.browser()->toPlainText();
    for (const char* part : {"Connecting an instrument", "Lists", "Recording", "Firmware upgrade"}) {
        EXPECT_TRUE(text.contains(part)) << part;
    }
    // For a path that cannot be read, the browser shows a message that names the path exactly as
    // it was given.
    w.show_file("no/such/help.html");
    EXPECT_TRUE(w.browser()->toPlainText().contains("Help not found"));
    EXPECT_TRUE(w.browser()->toPlainText().contains("no/such/help.html"));
}

TEST(ui_about_window, shows_version_and_acknowledgment)
{
    ui_about_window_t about;
    EXPECT_EQ(about.windowTitle(), "About");
    // The window has a fixed size, so size() is exact without a show().
    EXPECT_EQ(about.size(), QSize(400, 250));
    // The info text must split on '\n' into exactly three lines, each starting with a tab; only
    // the first two are compared.
    const QStringList lines = about.info_label()->text().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "\tVersion: V1.0.2");
    EXPECT_EQ(lines[1], "\tBuild: 2024/07/01");
    EXPECT_EQ(about.ack_button()->text(), "Open-source acknowledgment");
    EXPECT_EQ(about.ack_button()->objectName(), "aboutAck");
}
