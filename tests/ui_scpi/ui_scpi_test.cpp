// The Scpi console against a simulated instrument: what is sent, what is
// listed, the history rules, and a stalled instrument that must not freeze
// the window.

#include "sim/harness/kvr_sim_harness.h"
#include "ui/connect/ui_connect_window.h"
#include "ui/connect/ui_registry.h"
#include "ui/manage/ui_manage_window.h"
#include "ui/manage/ui_select_model_window.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/scpi/ui_operate_scpi_window.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/ui_application.h"
#include "ui/ui_bundle.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_main_window.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"
#include "cfg/cfg_resource_mngr.h"
#include "ui_sim_support.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Shared by the suite's tests: one simulated instrument, created in SetUpTestSuite and deleted in
// TearDownTestSuite.
kvr_sim_harness_t* g_sim = nullptr;

class ui_scpi_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_sim = ui_start_sim({{"N605X", "127.0.0.2", "", 0, {}}});
    }
    static void TearDownTestSuite()
    {
        delete g_sim;
        g_sim = nullptr;
    }
    void SetUp() override
    {
        // Stops the test early, printing the simulator's error text, if the simulator did not
        // start.
        ASSERT_TRUE(g_sim->ok()) << g_sim->error();
        // Clearing instrument 0's faults undoes a stall left behind by an earlier test.
        g_sim->clear_faults(0);
        window = std::make_unique<ui_main_window_t>();
        ui_manage_window_t& m = *window->manage_window();
        ui_manage_model_widget_t* models = m.add_page()->select_window()->model_widget();
        models->set_current_series(plib_product_catalogue_t::instance().series_of(PLIB_KVR_MODEL_N605X));
        // The series is selected first. Then the model is picked by clicking the button whose id
        // is the model's enum value, which opens a new device page.
        models->button_group()->button(static_cast<int>(PLIB_KVR_MODEL_N605X))->click();
        // The page just added is the last device page.
        page = m.device_page(m.device_count() - 1);
        scpi = page->operate_window()->scpi();
    }
    void TearDown() override
    {
        window.reset();
        drain_events();
    }

    void connect_instrument()
    {
        emit page->connect_window()->connect_device(QString::fromStdString(g_sim->vxi11_resource(0)));
        settle();
        // As a void helper, this ASSERT returns only from connect_instrument, not from the test.
        ASSERT_TRUE(ui_bundle::session_open(page->device_mngr()->mngr()));
    }
    void settle()
    {
        QElapsedTimer t;
        t.start();
        // Polls in 20 ms slices, for at most 20 s, until the manager is idle and has no queued
        // panel calls.
        while ((page->device_mngr()->busy() || ui_panel_call::pending(page->device_mngr()->mngr()) != 0) &&
               t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        drain_events();
    }
    QStringList listed() const
    {
        QStringList out;
        for (int i = 0; i < scpi->output()->count(); ++i) {
            out << scpi->output()->item(i)->text();
        }
        return out;
    }
    QStringList combo_items() const
    {
        QStringList out;
        for (int i = 0; i < scpi->combo()->count(); ++i) {
            out << scpi->combo()->itemText(i);
        }
        return out;
    }
    void type_and(const QString& text, ui_push_button_t* button)
    {
        // In the C++ source, "\\n" is a backslash followed by n, so the editor receives those two
        // characters as typed text.
        scpi->editor()->setPlainText(text);
        button->click();
    }

    dialog_recorder_t dialogs;
    std::unique_ptr<ui_main_window_t> window;
    ui_central_widget_t* page = nullptr;
    ui_operate_scpi_window_t* scpi = nullptr;
};

TEST_F(ui_scpi_test, starts_with_the_presets_and_asks_for_a_connection)
{
    // The combo starts with the separator, followed by the four presets. Every entry ends in a
    // backslash-n pair.
    EXPECT_EQ(combo_items(), QStringList({ui_operate_scpi_window_t::separator_text, "*IDN?\\n", "*OPC?\\n", "*RST\\n",
                                          "*CLS\\n"}));
    // Index 1, the first preset, is selected at start, and its text is already in the editor.
    EXPECT_EQ(scpi->combo()->currentIndex(), 1);
    EXPECT_EQ(scpi->editor()->toPlainText(), "*IDN?\\n");
    for (ui_push_button_t* b : {scpi->write_button(), scpi->read_button(), scpi->query_button()}) {
        // The recorder is cleared before each button, so each click must raise exactly the one
        // connect prompt.
        dialogs.clear();
        b->click();
        EXPECT_EQ(dialogs.texts(), QStringList({"Please connect the device first!"})) << b->text().toStdString();
    }
    EXPECT_TRUE(listed().isEmpty());
}

TEST_F(ui_scpi_test, a_typed_line_feed_is_sent_and_the_reply_shows_its_own)
{
    connect_instrument();
    type_and("*IDN?\\n", scpi->query_button());
    settle();
    // A query lists two lines: the command, then the reply.
    ASSERT_EQ(listed().size(), 2);
    EXPECT_EQ(listed().at(0), "*IDN?\\n");
    EXPECT_TRUE(listed().at(1).contains("N605X")) << listed().at(1).toStdString();
    EXPECT_TRUE(listed().at(1).endsWith("\\n")) << listed().at(1).toStdString();

    // A write, then a read of its answer: listed in the order they ran.
    type_and("SOURCE:VOLTAGE:SET CH1,2.5\\n", scpi->write_button());
    type_and("MEASURE:VOLTAGE? CH1\\n", scpi->write_button());
    scpi->read_button()->click();
    settle();
    // 5 = the two query lines + two writes + one reply line from the read.
    ASSERT_EQ(listed().size(), 5);
    EXPECT_EQ(listed().at(2), "SOURCE:VOLTAGE:SET CH1,2.5\\n");
    EXPECT_EQ(listed().at(3), "MEASURE:VOLTAGE? CH1\\n");
    EXPECT_TRUE(scpi->status_line()->text().isEmpty()) << scpi->status_line()->text().toStdString();

    scpi->clear_button()->click();
    EXPECT_TRUE(listed().isEmpty());
}

TEST_F(ui_scpi_test, history_keeps_sixteen_items_and_never_reorders)
{
    connect_instrument();
    // Eleven new commands fill the box: 11 history entries, separator, 4 presets.
    for (int i = 1; i <= 11; ++i) {
        // Each command goes to the history.
        type_and(QString("*ESE %1\\n").arg(i), scpi->write_button());
    }
    settle();
    // 11 history entries + 1 separator + 4 presets = 16.
    ASSERT_EQ(scpi->combo()->count(), 16);
    // The history is newest first, so the first entry is the most recent command.
    EXPECT_EQ(scpi->combo()->itemText(0), "*ESE 11\\n");
    EXPECT_EQ(scpi->combo()->itemText(10), "*ESE 1\\n");
    EXPECT_EQ(scpi->combo()->itemText(11), ui_operate_scpi_window_t::separator_text);

    // The twelfth drops the oldest.
    type_and("*ESE 12\\n", scpi->write_button());
    EXPECT_EQ(scpi->combo()->count(), 16);
    EXPECT_EQ(scpi->combo()->itemText(0), "*ESE 12\\n");
    // With *ESE 1 dropped, the oldest kept entry at index 10 is *ESE 2.
    EXPECT_EQ(scpi->combo()->itemText(10), "*ESE 2\\n");
    EXPECT_EQ(scpi->combo()->findText("*ESE 1\\n"), -1);

    // Known commands (history or presets) stay where they are.
    type_and("*ESE 5\\n", scpi->write_button());
    // *ESE 5 is already in the history and *RST is a preset, so neither is added or moved.
    type_and("*RST\\n", scpi->write_button());
    EXPECT_EQ(scpi->combo()->itemText(0), "*ESE 12\\n");
    EXPECT_EQ(scpi->combo()->count(), 16);
    settle();

    // Choosing an entry copies it; choosing the separator restores the choice.
    scpi->combo()->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, which Qt sends only on user choice, so the signal
    // is emitted by hand.
    emit scpi->combo()->activated(3);
    const QString chosen = scpi->combo()->itemText(3);
    EXPECT_EQ(scpi->editor()->toPlainText(), chosen);
    const int sep = scpi->combo()->findText(ui_operate_scpi_window_t::separator_text);
    scpi->combo()->setCurrentIndex(sep);
    emit scpi->combo()->activated(sep);
    // Choosing the separator puts the combo back on the previous choice, index 3, and leaves the
    // editor's text unchanged.
    EXPECT_EQ(scpi->combo()->currentIndex(), 3);
    EXPECT_EQ(scpi->editor()->toPlainText(), chosen);
}

TEST_F(ui_scpi_test, a_read_from_a_stalled_instrument_leaves_the_window_live)
{
    connect_instrument();
    ASSERT_TRUE(g_sim->fault_stall(0));
    // Nothing to read: the read waits out the whole I/O time-out.
    scpi->read_button()->click();
    EXPECT_EQ(scpi->status_line()->text(), "Waiting for the reply...");

    QElapsedTimer gap;
    qint64 worst = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // gap.restart returns the time since the previous tick and restarts the timer, so worst
        // holds the longest gap between ticks.
        worst = std::max(worst, gap.restart());
    });
    gap.start();
    tick.start(10);
    QElapsedTimer t;
    t.start();
    // Polls in 5 ms slices, for up to 30 s, until the status line reports that no reply came.
    while (!scpi->status_line()->text().startsWith("No reply") && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    tick.stop();
    EXPECT_TRUE(scpi->status_line()->text().startsWith("No reply within")) << scpi->status_line()->text().toStdString();
    // Generous for sanitizer builds on a loaded machine; a blocked GUI thread
    // would show the whole time-out here.
    EXPECT_LT(worst, 1000);
    // A read that got no reply adds nothing to the list.
    EXPECT_TRUE(listed().isEmpty());
    // The fault is cleared here as well, so the stall does not outlast this test.
    g_sim->clear_faults(0);
}

// Under Xvfb with ARBEL_SCREENSHOT_DIR set: the console after an "*IDN?" query.
TEST_F(ui_scpi_test, screenshot)
{
    // The test is skipped when the screenshot directory variable is missing or empty.
    const QByteArray dir = qgetenv("ARBEL_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "ARBEL_SCREENSHOT_DIR not set";
    }
    ui_application_t::install_font();
    window->resize(1200, 640);
    window->show();
    ui_registry::add(g_sim->vxi11_resource(0));
    // The resource is registered and the list refreshed, so the connect window shows the
    // instrument under its network item.
    page->connect_window()->refresh_resource(false);
    connect_instrument();
    page->connect_window()->network_item()->setExpanded(true);
    // The Scpi page is brought to the front so it appears in the screenshot.
    page->operate_window()->setCurrentWidget(scpi);
    type_and("*IDN?\\n", scpi->query_button());
    settle();
    ASSERT_EQ(listed().size(), 2);
    // A further 100 ms of event processing lets the window repaint before it is grabbed.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_TRUE(window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("screenshot-scpi.png")));
}

}  // namespace
