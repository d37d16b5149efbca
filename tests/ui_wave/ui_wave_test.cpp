// The Wave tab offscreen, without an instrument: the plot is fed from record
// files, which it shows like live data.

#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "cfg/cfg_resource_mngr.h"
#include "support/test_files.h"
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/operate/wave/ui_operate_wave_channel_item_select_window.h"
#include "ui/operate/wave/ui_operate_wave_display_window.h"
#include "ui/operate/wave/ui_operate_wave_record_control_window.h"
#include "ui/operate/wave/ui_operate_wave_record_setting_window.h"
#include "ui/operate/wave/ui_operate_wave_set_window.h"
#include "ui/operate/wave/ui_operate_wave_window.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_div.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A record file of `channels` channels: one row per `step` seconds up to
// `seconds`, voltage v and current i on every channel.
std::string record_text(int channels, double seconds, double step, double v, double i)
{
    // The header holds ten lines ahead of the column titles: nine "name : value" lines and one
    // blank line. Only the channel count varies. The titles line starts with "Time" and is
    // finished by the loop below.
    std::string s = "Product type : N605X\nProduct SRLN : \nProduct Software Version : \nNumber of channels : " +
                    std::to_string(channels) +
                    "\nSoftware Version : V1.0.2\nFile type: CSV\nFile version: 1.0\nInterval : 0.5S\n"
                    "Date : 2024-03-05 14:07:09\n\nTime";
    // Each channel adds a voltage and a current column, so three channels give seven columns in
    // all, counting Time.
    for (int k = 1; k <= channels; ++k) {
        s += ",CH" + std::to_string(k) + " VOLT,CH" + std::to_string(k) + " CURR";
    }
    s += "\n";
    // Each snprintf output fits in 64 bytes: one time, or one ",v,i" pair with three decimals
    // each.
    char line[64];
    // The 1e-9 slack keeps the last row at exactly `seconds` despite the accumulated rounding of
    // `t += step`. For 50 s at 0.5 s this gives 101 rows, from 0.000 to 50.000. A negative
    // `seconds` gives no rows at all, only the header.
    for (double t = 0; t <= seconds + 1e-9; t += step) {
        std::snprintf(line, sizeof line, "%.3f", t);
        s += line;
        for (int k = 0; k < channels; ++k) {
            std::snprintf(line, sizeof line, ",%.3f,%.3f", v, i);
            s += line;
        }
        s += "\n";
    }
    return s;
}

// Every test gets a fresh central widget with the Wave tab in front. `plot` and `wave` point into
// that widget and are valid only between SetUp and TearDown.
class ui_wave_test : public ::testing::Test {
protected:
    // Runs once for the whole suite. The static temporary directory lives until the process ends,
    // so the resource manager's folder stays valid for every test.
    static void SetUpTestSuite()
    {
        static QTemporaryDir dir;
        cfg_resource_mngr_t::set_folder(dir.path().toStdString());
    }
    void SetUp() override
    {
        // The page is built for the "N605X" model with an empty XML node. The default settings it
        // starts from give 5 V, 1 A and 20 s per division, which the tests below rely on.
        page = std::make_unique<ui_central_widget_t>("N605X", pugi::xml_node());
        // A real size and show() give the canvas a real pixel width. The drag and wheel tests turn
        // pixel positions into divisions from that width.
        page->resize(1300, 700);
        page->show();
        wave = page->operate_window()->wave();
        page->operate_window()->setCurrentWidget(wave);
        // Pending layout and show events are processed before the display window is looked up.
        drain_events();
        plot = wave->display();
    }
    void TearDown() override
    {
        // The manager's queued calls are waited out before the page that owns the manager is
        // destroyed.
        ui_panel_call::wait_idle(mngr());
        page.reset();
        drain_events();
    }

    // The manager is reached through the page's device manager, so this is valid only while `page`
    // exists.
    mngr_t* mngr() const { return page->device_mngr()->mngr(); }
    // These are the stored wave settings. Tests compare them with the widgets to check that every
    // change is also saved.
    cfg_data_wave_t& cfg() const { return mngr()->device()->wave(); }
    // Mouse and wheel events are sent to this canvas, not to the display window itself.
    QWidget* canvas() const { return plot->plot()->canvas(); }

    // Imports a file through the record bar, answering Yes to any question.
    std::uint32_t show_file(const std::string& name, const std::string& text)
    {
        // The file lands in the per-test temporary directory under the given name. Importing the
        // same name twice therefore rewrites the same path.
        const std::string path = dir.path(name);
        test_write_all(path, text);
        // The queued path answers the next file dialog, which the import button opens.
        dialogs.files.push_back(QString::fromStdString(path));
        wave->record_window()->import_button()->click();
        // The import goes through the manager. Waiting for idle and draining events lets the
        // curves be filled before the caller inspects them.
        ui_panel_call::wait_idle(mngr());
        drain_events();
        // The returned file id lets a test check that importing the same path again keeps the same
        // id.
        return plot->file_id();
    }
    // Pretends a measurement arrived and lets the capped repaint run.
    void measure()
    {
        // No acquisition runs here. The notification alone makes the wave window take the newest
        // data and move the view when it is following.
        wave->update_measurement(PLIB_ACQ_NOTIFY_MEASURE);
        // Repaints are capped to one per min_repaint_ms. Waiting 10 ms longer lets the pending
        // repaint fire before the view is checked.
        QTest::qWait(ui_operate_wave_display_window_t::min_repaint_ms + 10);
        drain_events();
    }
    // Returns the curve's y values in sample order. Tests compare whole vectors to see that
    // rescaling touched every point.
    std::vector<double> ys(QwtPlotCurve* c) const
    {
        std::vector<double> out;
        for (size_t i = 0; i < c->dataSize(); ++i) {
            out.push_back(c->sample(i).y());
        }
        return out;
    }

    // Queues the answers for the next file dialogs and message buttons, and records every dialog
    // request. Tests read the texts shown from it.
    dialog_recorder_t dialogs;
    // The temporary directory for the record files written by this test.
    test_tmp_dir_t dir{"ui_wave_test"};
    std::unique_ptr<ui_central_widget_t> page;
    ui_operate_wave_window_t* wave = nullptr;
    ui_operate_wave_display_window_t* plot = nullptr;
};

TEST_F(ui_wave_test, builds_axes_curves_and_legend_from_the_settings)
{
    QwtPlot* p = plot->plot();
    // Besides the titles, this checks the default ranges. Each axis spans five divisions: 5 × 5 V
    // = 25, 5 × 1 A = 5 and 5 × 20 s = 100.
    EXPECT_EQ(p->title().text(), "Oscillogram");
    EXPECT_EQ(p->axisTitle(QwtPlot::yLeft).text(), "Voltage (V)");
    EXPECT_EQ(p->axisTitle(QwtPlot::yRight).text(), "Current (A)");
    EXPECT_EQ(p->axisTitle(QwtPlot::xBottom).text(), "Time (S)");
    EXPECT_EQ(p->axisScaleDiv(QwtPlot::yLeft).upperBound(), 25.0);
    EXPECT_EQ(p->axisScaleDiv(QwtPlot::yRight).upperBound(), 5.0);
    EXPECT_EQ(p->axisScaleDiv(QwtPlot::xBottom).upperBound(), 100.0);
    EXPECT_EQ(plot->channel_count(), 3);
    // There are two legend entries per channel, voltage before current, in channel order.
    EXPECT_EQ(plot->legend_titles(), QStringList({"CH1 Voltage", "CH1 Current", "CH2 Voltage", "CH2 Current",
                                                  "CH3 Voltage", "CH3 Current"}));
    EXPECT_EQ(plot->volt_curve(1)->pen().color(), QColor("#FFFF00"));
    EXPECT_EQ(plot->curr_curve(0)->pen().color(), QColor("#008040"));
    EXPECT_EQ(plot->volt_curve(0)->pen().width(), 2);
    // Time axis: majors every division, mediums between, minors at a quarter.
    const QwtScaleDiv div = p->axisScaleDiv(QwtPlot::xBottom);
    // With 20 s per division the majors fall on each division (0 to 100). The mediums fall halfway
    // between majors, and the minors start at a quarter division, 5 s.
    EXPECT_EQ(div.ticks(QwtScaleDiv::MajorTick), QList<double>({0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(div.ticks(QwtScaleDiv::MediumTick), QList<double>({10, 30, 50, 70, 90}));
    EXPECT_EQ(div.ticks(QwtScaleDiv::MinorTick).front(), 5.0);
    EXPECT_EQ(wave->channel_windows().size(), 3u);
}

TEST_F(ui_wave_test, volt_division_5_to_10_halves_voltages_and_keeps_currents_on_the_right_axis)
{
    // 50 s of 5 V and 0.5 A on all three channels, at the default 5 V and 1 A per division.
    show_file("a.csv", record_text(3, 50, 0.5, 5.0, 0.5));
    ASSERT_GT(plot->volt_curve(0)->dataSize(), 0u);
    const std::vector<double> volt_before = ys(plot->volt_curve(0));
    const std::vector<double> curr_before = ys(plot->curr_curve(0));
    // Currents are drawn on the voltage scale, multiplied by the volt-to-current division ratio.
    EXPECT_DOUBLE_EQ(curr_before.front(), 0.5 * 5);  // i x ratio (5 V / 1 A)

    // Setting the spin box updates the display window and the stored settings at once, with no
    // extra call.
    wave->set_window()->volt_div_input()->setValue(10);
    EXPECT_EQ(plot->volt_div(), 10);
    EXPECT_EQ(cfg().get_volt_div(), 10);
    // With 10 V per division the left axis is 5 × 10 = 50. The right axis stays at 5 × 1 A = 5,
    // while the ratio becomes 10 / 1 = 10.
    EXPECT_EQ(plot->plot()->axisScaleDiv(QwtPlot::yLeft).upperBound(), 50.0);
    EXPECT_EQ(plot->plot()->axisScaleDiv(QwtPlot::yRight).upperBound(), 5.0);
    // Voltages keep their values against an axis twice as tall: half the height.
    EXPECT_EQ(ys(plot->volt_curve(0)), volt_before);
    // Currents: y doubled, so against the unchanged right axis they stay.
    const std::vector<double> curr_after = ys(plot->curr_curve(0));
    ASSERT_EQ(curr_after.size(), curr_before.size());
    for (std::size_t i = 0; i < curr_after.size(); ++i) {
        // The ratio goes from 5 to 10, so each stored current y goes from 0.5 × 5 = 2.5 to 0.5 ×
        // 10 = 5.0.
        EXPECT_DOUBLE_EQ(curr_after[i], 2 * curr_before[i]);
    }
}

TEST_F(ui_wave_test, time_division_change_keeps_the_start)
{
    // Each row first drags the view by some divisions at 20 s per division. It then sets the time
    // division to `to` and expects the view from `start` to `end`.
    struct row_t {
        double drag_divisions;  // window moved first by dragging
        double to;
        double start, end;
    };
    // With no drag the start stays at 0, so the end becomes 5 × `to`. A one-division drag moves
    // the start to 20, and at 10 s per division the view is then 20..70.
    const row_t rows[] = {{0, 10, 0, 50}, {0, 100, 0, 500}, {1, 10, 20, 70}};
    for (const row_t& r : rows) {
        // Each row starts from 20 s per division with no data, so earlier rows leave no shift or
        // hold behind.
        plot->time_div_input_change_slot(20);
        plot->clear_wave_data_slot();
        if (r.drag_divisions != 0) {
            const int w = canvas()->width();
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(w / 2, 10), Qt::LeftButton, Qt::LeftButton, {});
            QApplication::sendEvent(canvas(), &press);
            // The canvas spans five divisions, so moving the mouse left by w/5 pixels drags the
            // view one division later in time.
            QMouseEvent move(QEvent::MouseMove, QPointF(w / 2 - w / 5.0 * r.drag_divisions, 10), Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(canvas(), &move);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0, 10), Qt::LeftButton, Qt::NoButton, {});
            QApplication::sendEvent(canvas(), &release);
        }
        wave->set_window()->time_div_input()->setValue(r.to);
        // A 0.5 s tolerance covers the rounding from pixels to seconds in the drag.
        EXPECT_NEAR(plot->display_start_time(), r.start, 0.5) << r.to;
        EXPECT_NEAR(plot->display_end_time(), r.end, 0.5) << r.to;
        EXPECT_EQ(cfg().get_time_div(), r.to);
    }
}

TEST_F(ui_wave_test, follows_the_newest_data_with_two_seconds_to_spare)
{
    struct row_t {
        const char* name;
        double seconds;
        double start, end;
    };
    // The view spans 100 s at the default division. It starts moving only once the newest sample
    // reaches the right edge, then keeps the newest sample 2 s before the end. For example, 150 s
    // of data gives 150 + 2 − 100 = 52 as the start.
    const row_t rows[] = {
        {"60 s of data: stays", 60, 0, 100},
        {"99 s of data: stays", 99, 0, 100},
        {"100 s of data: jumps", 100, 2, 102},
        {"150 s of data: jumps", 150, 52, 152},
    };
    int n = 0;
    for (const row_t& r : rows) {
        // A new file name for each row, so each row shows only its own data.
        show_file("f" + std::to_string(n++) + ".csv", record_text(3, r.seconds, 0.5, 5.0, 0.5));
        // Right after the import the view still starts at 0. Only the measurement below makes it
        // follow.
        EXPECT_EQ(plot->display_start_time(), 0) << r.name;
        measure();
        EXPECT_DOUBLE_EQ(plot->display_start_time(), r.start) << r.name;
        EXPECT_DOUBLE_EQ(plot->display_end_time(), r.end) << r.name;
    }
}

TEST_F(ui_wave_test, a_full_width_drag_shifts_five_divisions_and_holds_until_double_click)
{
    // 300 s of data leaves room to drag a full view width without reaching the end.
    show_file("d.csv", record_text(3, 300, 0.5, 5.0, 0.5));
    const int w = canvas()->width();
    ASSERT_GT(w, 100);
    // The press at the right edge and the move to x = 0 cover the whole canvas width, which is
    // five divisions or 100 s at 20 s per division.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(w, 10), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas(), &press);
    // During the drag the application-wide override cursor is the closed hand. After the release
    // it is removed entirely.
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    QMouseEvent move(QEvent::MouseMove, QPointF(0, 10), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0, 10), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(canvas(), &release);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_DOUBLE_EQ(plot->display_start_time(), 100);
    EXPECT_DOUBLE_EQ(plot->display_end_time(), 200);
    // A drag puts the display into hold, so it stops following new data.
    EXPECT_TRUE(plot->hold());
    // The window shows the data of 100 to 200 s.
    ASSERT_GT(plot->volt_curve(0)->dataSize(), 0u);
    // The curves are refilled for the new window, so the first sample lies at 100 s or later.
    EXPECT_GE(plot->volt_curve(0)->sample(0).x(), 100);
    // Held: a measurement does not move it.
    measure();
    EXPECT_DOUBLE_EQ(plot->display_start_time(), 100);

    // The division is changed while the view is held. After the double-click below, the division
    // reads 20 again, in both the display and the spin box.
    wave->set_window()->time_div_input()->setValue(30);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas(), &dbl);
    EXPECT_FALSE(plot->hold());
    EXPECT_EQ(plot->time_div(), 20);
    EXPECT_EQ(wave->set_window()->time_div_input()->value(), 20);
    measure();  // following again: 300 s of data
    // Following again, at 20 s per division, 300 s of data puts the end at 300 + 2.
    EXPECT_DOUBLE_EQ(plot->display_end_time(), 302);
}

TEST_F(ui_wave_test, wheel_steps_the_time_division_within_its_range)
{
    struct row_t {
        double from;
        int delta;
        double to;
    };
    // The range is 5 to 100 s per division, and one wheel notch (delta 120) steps the division by
    // 1. A negative delta lowers it. Steps beyond either end leave the value unchanged, so 5 stays
    // 5 and 100 stays 100.
    const row_t rows[] = {{5, -120, 5}, {100, 120, 100}, {20, -120, 19}, {20, 120, 21}, {6, -120, 5}};
    for (const row_t& r : rows) {
        wave->set_window()->time_div_input()->setValue(r.from);
        ASSERT_EQ(plot->time_div(), r.from);
        // The wheel event goes to the canvas. The angle delta is (0, delta), and no buttons or
        // modifiers are pressed.
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, r.delta), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas(), &wheel);
        EXPECT_EQ(plot->time_div(), r.to) << r.from << " " << r.delta;
        // The wheel also updates the spin box, so both views of the division agree.
        EXPECT_EQ(wave->set_window()->time_div_input()->value(), r.to);
    }
}

TEST_F(ui_wave_test, hiding_and_showing_keeps_the_legend_in_channel_order)
{
    ui_operate_wave_channel_item_select_window_t* ch1 = wave->channel_windows()[0];
    ui_operate_wave_channel_item_select_window_t* ch2 = wave->channel_windows()[1];
    // Unchecking removes the curve's legend entry and clears its stored visibility. The remaining
    // entries keep channel order.
    ch1->volt_check_box()->setChecked(false);
    ch2->curr_check_box()->setChecked(false);
    EXPECT_EQ(plot->legend_titles(),
              QStringList({"CH1 Current", "CH2 Voltage", "CH3 Voltage", "CH3 Current"}));
    EXPECT_FALSE(cfg().get_volt_visable(0));
    EXPECT_FALSE(cfg().get_curr_visable(1));
    // Curves shown again go back to their channel-order place, not to the end of the legend. CH1
    // Voltage is first again.
    ch1->volt_check_box()->setChecked(true);
    ch2->curr_check_box()->setChecked(true);
    EXPECT_EQ(plot->legend_titles().front(), "CH1 Voltage");
    EXPECT_EQ(plot->legend_titles().size(), 6);
    EXPECT_TRUE(cfg().get_curr_visable(1));
    // The shown curve is attached to the plot again.
    EXPECT_EQ(plot->curr_curve(1)->plot(), plot->plot());
}

TEST_F(ui_wave_test, automatic_divisions_put_the_top_at_70_percent)
{
    // Unchanged without data.
    wave->set_window()->volt_auto_button()->click();
    EXPECT_EQ(plot->volt_div(), 5);

    // 7 V and 1.4 A are chosen so that each maximum lands at 70 % of the five-division axis.
    show_file("auto.csv", record_text(3, 50, 0.5, 7.0, 1.4));
    wave->set_window()->volt_auto_button()->click();
    // 7 V at 70 % of five divisions means 7 / 0.7 = 10 V over the axis, so 10 / 5 = 2 V per
    // division. The spin box shows the same value.
    EXPECT_NEAR(plot->volt_div(), 2.0, 1e-6);
    EXPECT_NEAR(wave->set_window()->volt_div_input()->value(), 2.0, 1e-3);
    wave->set_window()->curr_auto_button()->click();
    // 1.4 A at 70 % gives 1.4 / 0.7 / 5 = 0.4 A per division. The ratio becomes 2 / 0.4 = 5.
    EXPECT_NEAR(plot->curr_div(), 0.4, 1e-6);
    EXPECT_NEAR(plot->ratio(), 5.0, 1e-5);
    wave->set_window()->time_div_input()->setValue(50);
    // Starting at 50 s per division with 50 s of data, the automatic time division becomes 20.
    wave->set_window()->time_auto_button()->click();
    EXPECT_EQ(plot->time_div(), 20);
    EXPECT_EQ(wave->set_window()->time_div_input()->value(), 20);
}

TEST_F(ui_wave_test, division_spin_boxes_and_stored_values_are_clamped)
{
    struct row_t {
        const char* name;
        ui_double_spin_box_t* box;
        double typed;
        double shown;
    };
    ui_operate_wave_set_window_t* bar = wave->set_window();
    // Each row types a value out of range and expects the spin box to show the limit. The limits
    // are 100 V, 50 A, and 5 to 100 s per division.
    const row_t rows[] = {
        {"volt 200", bar->volt_div_input(), 200, 100},
        {"curr 80", bar->curr_div_input(), 80, 50},
        {"time 1", bar->time_div_input(), 1, 5},
        {"time 500", bar->time_div_input(), 500, 100},
    };
    for (const row_t& r : rows) {
        r.box->setValue(r.typed);
        EXPECT_EQ(r.box->value(), r.shown) << r.name;
    }
    // The stored settings take the clamped values, not the typed ones.
    EXPECT_EQ(cfg().get_volt_div(), 100);
    EXPECT_EQ(cfg().get_curr_div(), 50);
    EXPECT_EQ(cfg().get_time_div(), 100);
    // Set directly, below the lower bound of 0.1 V. The expected value is 0.1 as a float widened
    // to double, so the stored division is a float clamped to 0.1.
    cfg().set_volt_div(0.05);
    EXPECT_EQ(cfg().get_volt_div(), 0.10000000149011612);
}

TEST_F(ui_wave_test, recolouring_a_curve_and_cancelling)
{
    ui_operate_wave_channel_item_select_window_t* ch2 = wave->channel_windows()[1];
    QColor answer("#123456");
    // Every dialog asked during this test gets the colour held in `answer`. The lambda captures it
    // by reference, so changing `answer` changes later replies.
    ui_dialog::set_responder([&](const ui_dialog_request_t&) {
        ui_dialog_answer_t a;
        a.color = answer;
        return a;
    });
    ch2->curr_color_button()->click();
    EXPECT_EQ(plot->curr_curve(1)->pen().color(), QColor("#123456"));
    // The stored colour may hold more than the RGB bits, so only the low 24 bits are compared.
    EXPECT_EQ(cfg().get_curr_color(1) & 0xFFFFFFu, 0x123456u);
    EXPECT_EQ(ch2->curr_color_button()->styleSheet(), "background-color: #123456;");
    // An invalid colour is the cancelled answer. The curve pen and the button's style sheet both
    // keep the previous colour.
    answer = QColor();  // cancelled
    ch2->curr_color_button()->click();
    EXPECT_EQ(plot->curr_curve(1)->pen().color(), QColor("#123456"));
    EXPECT_EQ(ch2->curr_color_button()->styleSheet(), "background-color: #123456;");
}

TEST_F(ui_wave_test, clear_asks_first)
{
    show_file("c.csv", record_text(3, 50, 0.5, 5.0, 0.5));
    ASSERT_GT(plot->volt_curve(0)->dataSize(), 0u);
    // The messages recorded by the import are cleared, so only the clear dialog is checked.
    dialogs.clear();
    // The first question is answered No: the data stays and only the question is recorded.
    dialogs.buttons.push_back(QMessageBox::No);
    wave->record_window()->clear_button()->click();
    EXPECT_EQ(dialogs.texts(), QStringList({"Are you sure you want to clear waveform data?"}));
    EXPECT_EQ(dialogs.requests.back().title, "Warnning!");
    EXPECT_GT(plot->volt_curve(0)->dataSize(), 0u);
    dialogs.buttons.push_back(QMessageBox::Yes);
    wave->record_window()->clear_button()->click();
    EXPECT_EQ(plot->volt_curve(0)->dataSize(), 0u);
}

TEST_F(ui_wave_test, buffer_full_warning)
{
    // A measurement notification is ignored here. Only the buffer-full notification raises the
    // warning.
    wave->wave_vector_buff_full_process(PLIB_ACQ_NOTIFY_MEASURE);
    EXPECT_TRUE(dialogs.texts().isEmpty());
    wave->wave_vector_buff_full_process(PLIB_ACQ_NOTIFY_BUFF_FULL);
    EXPECT_EQ(dialogs.texts(), QStringList({"The waveform data buffer is full and the waveform is no longer updated! "
                                            "Please manually click the clear button to clear the buffer."}));
}

TEST_F(ui_wave_test, imports_that_show_nothing_say_why)
{
    struct row_t {
        const char* name;
        std::string file;  // written when not empty
        QString text;
    };
    // The missing file is never written. The directory path and the header-only file fail for
    // their own reasons.
    const std::string missing = dir.path("missing.csv");
    const std::string empty = dir.path("empty.csv");
    // A negative length gives a header with no rows.
    test_write_all(empty, record_text(3, -1, 0.5, 0, 0));  // header only
    const row_t rows[] = {
        {"cannot be opened", missing, QString("Cannot open the file %1!").arg(QString::fromStdString(missing))},
        {"a directory", dir.path(""), QString("Cannot open the file %1!").arg(QString::fromStdString(dir.path("")))},
        {"no data", empty, QString("The file %1 holds no waveform data!").arg(QString::fromStdString(empty))},
    };
    // In each case the import ends in one message, and the display stays in live mode.
    for (const row_t& r : rows) {
        dialogs.clear();
        dialogs.files.push_back(QString::fromStdString(r.file));
        wave->record_window()->import_button()->click();
        EXPECT_EQ(dialogs.texts(), QStringList({r.text})) << r.name;
        EXPECT_EQ(plot->display_mode(), PLIB_WAVE_DISPLAY_MODE_LIVE) << r.name;
    }
}

TEST_F(ui_wave_test, importing_a_changed_file_again_shows_the_new_data)
{
    // The first import shows CH3 at 5 V and switches both the display and the stored settings to
    // file mode.
    const std::uint32_t id = show_file("same.csv", record_text(3, 10, 0.5, 5.0, 0.5));
    EXPECT_EQ(plot->display_mode(), PLIB_WAVE_DISPLAY_MODE_FILE);
    EXPECT_EQ(cfg().get_display_mode(), PLIB_WAVE_DISPLAY_MODE_FILE);
    EXPECT_DOUBLE_EQ(plot->volt_curve(2)->sample(0).y(), 5.0);
    // Importing the rewritten file at the same path returns the same id. The curves hold the new 9
    // V data, not the cached 5 V data.
    EXPECT_EQ(show_file("same.csv", record_text(3, 20, 0.5, 9.0, 0.5)), id);
    EXPECT_DOUBLE_EQ(plot->volt_curve(2)->sample(0).y(), 9.0);
    EXPECT_EQ(plot->volt_curve(2)->dataSize(), 40u);  // 41 rows, the newest left out
}

TEST_F(ui_wave_test, export_reports_its_result)
{
    const std::string good = dir.path("out.csv");
    const std::string bad = dir.path("no/such/dir/out.csv");
    // The two queued names answer the two export dialogs in order: a writable path first, then one
    // whose directories do not exist.
    dialogs.files = {QString::fromStdString(good), QString::fromStdString(bad)};
    wave->record_window()->export_button()->click();
    ui_panel_call::wait_idle(mngr());
    drain_events();
    EXPECT_EQ(dialogs.texts(), QStringList({"Export success!"}));
    // Nothing was recorded or imported, so the file holds only the record header and the column
    // titles.
    EXPECT_EQ(test_read_lines(good).size(), 11u);  // header and titles: nothing recorded
    dialogs.clear();
    wave->record_window()->export_button()->click();
    ui_panel_call::wait_idle(mngr());
    drain_events();
    EXPECT_EQ(dialogs.texts(),
              QStringList({QString("Export failed: cannot write the file %1!").arg(QString::fromStdString(bad))}));
    // A failed export is shown as a warning, not as information.
    EXPECT_EQ(dialogs.requests.back().kind, ui_dialog_request_t::WARNING);
}

TEST_F(ui_wave_test, record_refused_without_connection)
{
    ui_push_button_t* rec = wave->record_window()->record_button();
    // Without a connected device the button unchecks itself and says why.
    rec->click();
    EXPECT_FALSE(rec->isChecked());
    EXPECT_EQ(dialogs.texts(), QStringList({"Please connect your device to use recording function."}));
}

TEST_F(ui_wave_test, record_time_text)
{
    using bar = ui_operate_wave_record_control_window_t;
    // Hours are not wrapped at 24: 3725 s is 1 h 2 min 5 s, and 360000 s is 100 h.
    EXPECT_EQ(bar::record_time_text(0), "Record time: <span style='color:yellow;'>00:00:00</span>");
    EXPECT_EQ(bar::record_time_text(3725), "Record time: <span style='color:yellow;'>01:02:05</span>");
    EXPECT_EQ(bar::record_time_text(360000), "Record time: <span style='color:yellow;'>100:00:00</span>");
}

TEST_F(ui_wave_test, record_settings_window_clamps_what_it_applies)
{
    struct row_t {
        const char* name;
        // h, m, s, points and interval are what is entered. The stored_ fields are what the
        // settings must hold after OK.
        double h, m, s, points, interval;
        std::uint32_t stored_time, stored_points;
        double stored_interval;
    };
    // 1 h 0 min 5 s stores 3605 s. A 5 s time is raised to the 10 s lower bound, and 20 points and
    // 0.2 s rise to 50 and 0.5. 100 h stores 360000 s.
    const row_t rows[] = {
        {"1 h 0 min 5 s", 1, 0, 5, 10000, 0.5, 3605, 10000, 0.5},
        {"5 s is below the lower bound", 0, 0, 5, 10000, 0.5, 10, 10000, 0.5},
        {"20 points and 0.2 s", 0, 5, 0, 20, 0.2, 300, 50, 0.5},
        {"100 h", 100, 0, 0, 720000, 100, 360000, 720000, 100},
    };
    for (const row_t& r : rows) {
        wave->record_window()->setting_button()->click();
        // The settings window exists only while open. Clicking OK closes it, so the pointer is
        // fetched again in every row.
        ui_operate_wave_record_setting_window_t* w = wave->record_window()->setting_window();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), "Record Setting");
        w->hour_input()->setValue(r.h);
        w->minute_input()->setValue(r.m);
        w->second_input()->setValue(r.s);
        // Typed values reach the slots; the spin boxes clamp to their own range.
        w->auto_stop_point_num_input_slot(r.points);
        w->record_interval_input(r.interval);
        w->ok_button()->click();
        ui_panel_call::wait_idle(mngr());
        drain_events();
        EXPECT_EQ(cfg().get_auto_stop_time(), r.stored_time) << r.name;
        EXPECT_EQ(cfg().get_auto_stop_points(), r.stored_points) << r.name;
        EXPECT_EQ(cfg().get_interval(), r.stored_interval) << r.name;
        EXPECT_EQ(wave->record_window()->setting_window(), nullptr) << r.name;  // closed
    }
    // The spin boxes' own ranges.
    wave->record_window()->setting_button()->click();
    ui_operate_wave_record_setting_window_t* w = wave->record_window()->setting_window();
    // The point and interval spin boxes have their own lower bounds of 50 and 0.5.
    w->point_input()->setValue(20);
    EXPECT_EQ(w->point_input()->value(), 50);
    w->interval_input()->setValue(0.2);
    EXPECT_EQ(w->interval_input()->value(), 0.5);
    w->cancel_button()->click();
    drain_events();
}

TEST_F(ui_wave_test, record_settings_window_shows_the_stored_settings)
{
    // The stored time of 3725 s is split back into 1 h, 2 min and 5 s in the window's inputs.
    cfg().store_record_settings(1, "/tmp/x.csv", true, 1, 3725, 777, 2.5);
    wave->record_window()->setting_button()->click();
    ui_operate_wave_record_setting_window_t* w = wave->record_window()->setting_window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->hour_input()->value(), 1);
    EXPECT_EQ(w->minute_input()->value(), 2);
    EXPECT_EQ(w->second_input()->value(), 5);
    EXPECT_EQ(w->point_input()->value(), 777);
    EXPECT_EQ(w->interval_input()->value(), 2.5);
    EXPECT_EQ(w->path_edit()->text(), "/tmp/x.csv");
    EXPECT_TRUE(w->enable_check_box()->isChecked());
    EXPECT_EQ(w->position_group()->checkedId(), 1);
    EXPECT_EQ(w->mode_group()->checkedId(), 1);
    // "..." puts the chosen name in; Cancel applies nothing.
    dialogs.files.push_back("/tmp/y.csv");
    // The path button fills the edit with the file chosen in the dialog. Nothing is stored until
    // OK.
    w->path_button()->click();
    EXPECT_EQ(w->path_edit()->text(), "/tmp/y.csv");
    w->position_group()->button(0)->click();
    // Cancel discards both the new path and the position choice, so the stored values stay as
    // before.
    w->cancel_button()->click();
    drain_events();
    EXPECT_EQ(cfg().get_file_path(), "/tmp/x.csv");
    EXPECT_EQ(cfg().get_position(), 1u);
}

}  // namespace
