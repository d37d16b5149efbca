// The windows against simulated instruments: connect from the add tab,
// bindings between tabs, model checks, lost connections.

#include "cfg/cfg_resource_mngr.h"
#include "sim/harness/kvr_sim_harness.h"
#include "ui/connect/ui_connect_window.h"
#include "ui/manage/ui_manage_window.h"
#include "ui/manage/ui_select_model_window.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/operate/list/ui_operate_list_window.h"
#include "ui/operate/scpi/ui_operate_scpi_window.h"
#include "ui/operate/upgrade/ui_operate_upgrade_window.h"
#include "ui/operate/wave/ui_operate_wave_window.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/operate/ui_status_bar.h"
#include "ui/ui_bundle.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_main_window.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"
#include "ui_sim_support.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Three instruments for the whole suite: starting the simulator is slow.
kvr_sim_harness_t* g_sim = nullptr;

// Fixture for the GUI tests against the simulator. Each test gets its own main window and dialog
// recorder. The simulator in g_sim is shared by the whole suite, so in every test indices 0, 1 and
// 2 are the N605X, J310X and R720X.
class ui_sim_test : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite; ui_start_sim points the resource list at a
    // scratch folder before it creates the harness.
    static void SetUpTestSuite()
    {
        // Each entry names a model and a loopback address and leaves the other fields empty or
        // zero; this order fixes the indices that res(i), fault_drop and fault_stall use.
        g_sim = ui_start_sim({{"N605X", "127.0.0.2", "", 0, {}},
                                       {"J310X", "127.0.0.3", "", 0, {}},
                                       {"R720X", "127.0.0.4", "", 0, {}}});
    }
    static void TearDownTestSuite()
    {
        // Runs after the last test's TearDown has already destroyed its window, so no window of
        // the suite is left when the harness goes.
        delete g_sim;
        g_sim = nullptr;
    }
    void SetUp() override
    {
        // The reset comes first: if the simulator is not ok, the fatal failure ends SetUp before
        // any window is built, and clear_faults removes a drop or stall that an earlier test left
        // set.
        ASSERT_NO_FATAL_FAILURE(ui_reset_sim(g_sim));
        // A fresh main window for each test, so device tab counts and indices start from none.
        window = std::make_unique<ui_main_window_t>();
    }
    void TearDown() override
    {
        // The window goes first; drain_events then runs the deferred deletes and queued events it
        // leaves behind, so none of them reach the next test.
        window.reset();
        drain_events();
    }

    ui_manage_window_t& manage() { return *window->manage_window(); }

    // Opens a device tab the way a user picks a model on the add tab. The model's series is shown
    // first so that its button is in the group, and the button id is the model's enum value. The
    // new tab is taken to be the last device page, index device_count() - 1.
    ui_central_widget_t* open_tab(plib_kvr_model_t model)
    {
        ui_manage_model_widget_t* models = manage().add_page()->select_window()->model_widget();
        models->set_current_series(plib_product_catalogue_t::instance().series_of(model));
        models->button_group()->button(static_cast<int>(model))->click();
        return manage().device_page(manage().device_count() - 1);
    }

    // Lets the tab's connect or disconnect, which runs on the instrument's
    // worker, finish and deliver its outcome.
    static void settle(ui_central_widget_t* page)
    {
        ui_wait_for([&] {
            // Settled when the tab's manager is no longer busy and no panel call is pending for
            // its mngr; the 20-second limit allows for the slow simulated connect.
            return !page->device_mngr()->busy() && ui_panel_call::pending(page->device_mngr()->mngr()) == 0;
        }, 20000);
        // The worker has finished, but its outcome still waits in the queue; draining delivers it
        // to the tab before the caller checks anything.
        drain_events();
    }

    // The instrument's VXI-11 resource string, turned into a QString for the GUI calls.
    static QString res(std::size_t i) { return QString::fromStdString(g_sim->vxi11_resource(i)); }

    // The recorder is a member, so it exists before SetUp builds the window; every dialog of the
    // test, including any raised while the window is being built, is recorded and answered instead
    // of shown.
    dialog_recorder_t dialogs;
    std::unique_ptr<ui_main_window_t> window;
};

TEST_F(ui_sim_test, add_tab_connect_identifies_the_model_and_opens_it_connected)
{
    // As the "New Device" dialog leaves it: saved in the registry.
    cfg_resource_mngr_t::instance().add(res(0).toStdString());
    ui_connect_window_t* add_tree = manage().add_page()->connect_window();
    // Reloads the tree so that the registry entry added above appears and find_item can return it.
    add_tree->refresh_resource(false);
    emit add_tree->tree()->itemDoubleClicked(add_tree->find_item(res(0)), 0);
    // Identified and connected on the instruments' workers.
    ui_wait_for([&] { return manage().device_count() == 1; }, 10000);
    // Guarded so that a time-out is reported by the ASSERT below instead of settling a page that
    // does not exist.
    if (manage().device_count() == 1) {
        settle(manage().device_page(0));
    }

    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join("|").toStdString();
    ASSERT_EQ(manage().device_count(), 1);
    // Index 0 is the add tab, so the first device tab is at 1; its label is its number followed by
    // the model the instrument identified as.
    EXPECT_EQ(manage().tabText(1), "1.N605X");
    EXPECT_EQ(manage().currentIndex(), 1);
    ui_central_widget_t* page = manage().device_page(0);
    EXPECT_EQ(page->device_mngr()->resource(), res(0).toStdString());
    EXPECT_TRUE(ui_bundle::is_bound(res(0).toStdString()));
    QTreeWidgetItem* item = page->connect_window()->find_item(res(0));
    ASSERT_NE(item, nullptr);
    // Green marks the connected resource in the tab's own tree; after the disconnect below it
    // turns red.
    EXPECT_EQ(item->foreground(0).color(), QColor(Qt::green));
    EXPECT_EQ(window->status_bar()->state_text(), " Status: <span style='color:green;'>Connected</span> ");
    EXPECT_EQ(window->status_bar()->device_text(),
              QString(" Device: <span style='color:yellow;'>%1</span> ").arg(res(0)));
    // Connected: the acquisition runs.
    EXPECT_EQ(ui_bundle::acq_state(page->device_mngr()->mngr()), 1);

    // Disconnecting from the tab frees the resource and colours it red.
    emit page->connect_window()->disconnect_device(res(0));
    // The disconnect also runs on the worker, so the checks below wait until it has settled.
    settle(page);
    EXPECT_FALSE(ui_bundle::is_bound(res(0).toStdString()));
    EXPECT_EQ(item->foreground(0).color(), QColor(Qt::red));
    EXPECT_EQ(window->status_bar()->state_text(), " Status: <span style='color:red;'>Disconnected</span> ");
    EXPECT_EQ(ui_bundle::acq_state(page->device_mngr()->mngr()), 0);
    // ... and it can be connected again.
    emit page->connect_window()->connect_device(res(0));
    settle(page);
    EXPECT_TRUE(ui_bundle::is_bound(res(0).toStdString()));
}

TEST_F(ui_sim_test, a_bound_resource_stays_with_its_tab)
{
    ui_central_widget_t* first = open_tab(PLIB_KVR_MODEL_N605X);
    emit first->connect_window()->connect_device(res(0));
    settle(first);
    ASSERT_EQ(first->device_mngr()->resource(), res(0).toStdString());

    ui_central_widget_t* second = open_tab(PLIB_KVR_MODEL_N605X);
    emit second->connect_window()->connect_device(res(0));
    settle(second);
    // The second tab is refused because res(0) is bound to the first, and the first keeps the
    // binding.
    EXPECT_EQ(dialogs.texts(), QStringList({"Resource is already bound by other window!"}));
    EXPECT_TRUE(second->device_mngr()->resource().empty());
    EXPECT_EQ(first->device_mngr()->resource(), res(0).toStdString());

    dialogs.clear();
    emit first->connect_window()->connect_device(res(1));
    settle(first);
    // A tab that is already bound refuses a second resource, even one on another instrument.
    EXPECT_EQ(dialogs.texts(), QStringList({"Window already bound other resource!"}));

    dialogs.clear();
    manage().add_page()->process_connect(res(0));
    // The add tab neither opens nor connects a resource that a tab already holds, and it leaves
    // that resource's disconnect to the tab.
    EXPECT_EQ(dialogs.texts(), QStringList({"Resource is already open in a window!"}));
    manage().add_page()->process_disconnect(res(0));
    // last() is used because the recorder still holds the message from the connect just above.
    EXPECT_EQ(dialogs.texts().last(), "Please disconnect in the open window!");
    // Neither refusal opened a tab.
    EXPECT_EQ(manage().device_count(), 2);

    // Closing the connected tab frees the resource for the other one.
    manage().close_device_tab(1);
    // Closing the tab goes through queued events and deferred deletes, so the binding is checked
    // only after they have run.
    drain_events();
    EXPECT_FALSE(ui_bundle::is_bound(res(0).toStdString()));
    dialogs.clear();
    emit second->connect_window()->connect_device(res(0));
    settle(second);
    EXPECT_TRUE(dialogs.texts().isEmpty());
    EXPECT_EQ(second->device_mngr()->resource(), res(0).toStdString());
}

TEST_F(ui_sim_test, a_wrong_model_is_refused_and_left_unbound)
{
    ui_central_widget_t* page = open_tab(PLIB_KVR_MODEL_J310X);
    emit page->connect_window()->connect_device(res(0));  // an N605X
    settle(page);
    // The tab is a J310X and res(0) is an N605X, so the connect is refused after the instrument
    // identifies itself.
    EXPECT_EQ(dialogs.texts(), QStringList({"Model is not match!"}));
    EXPECT_TRUE(page->device_mngr()->resource().empty());
    EXPECT_FALSE(ui_bundle::is_bound(res(0).toStdString()));
    // The refusal leaves no session open on the tab's mngr.
    EXPECT_FALSE(ui_bundle::session_open(page->device_mngr()->mngr()));
    // The right one connects afterwards.
    dialogs.clear();
    emit page->connect_window()->connect_device(res(1));
    settle(page);
    EXPECT_TRUE(dialogs.texts().isEmpty());
    EXPECT_EQ(page->device_mngr()->resource(), res(1).toStdString());
}

TEST_F(ui_sim_test, pages_without_measurements_pause_the_acquisition)
{
    ui_central_widget_t* page = open_tab(PLIB_KVR_MODEL_J310X);
    emit page->connect_window()->connect_device(res(1));
    settle(page);
    mngr_t* mngr = page->device_mngr()->mngr();
    ui_operate_window_t* op = page->operate_window();
    ASSERT_EQ(ui_bundle::acq_state(mngr), 1);

    op->process_tabbar_clicked(op->indexOf(static_cast<QWidget*>(op->wave())));
    // Showing Scpi stops the acquisition and marks the stop as a pause caused by the tab switch.
    op->process_tabbar_clicked(op->indexOf(static_cast<QWidget*>(op->scpi())));
    EXPECT_EQ(ui_bundle::acq_state(mngr), 0);
    EXPECT_TRUE(op->tab_switch_paused());
    op->process_tabbar_clicked(op->indexOf(static_cast<QWidget*>(op->upgrade())));
    EXPECT_EQ(ui_bundle::acq_state(mngr), 0);
    // List restarts the acquisition and clears the mark; Upgrade in between kept it stopped.
    op->process_tabbar_clicked(op->indexOf(static_cast<QWidget*>(op->list())));
    EXPECT_EQ(ui_bundle::acq_state(mngr), 1);
    EXPECT_FALSE(op->tab_switch_paused());

    // Stopped before Scpi was chosen: coming back does not start it.
    ui_bundle::set_acq_state(mngr, 0);
    op->process_tabbar_clicked(op->indexOf(static_cast<QWidget*>(op->scpi())));
    op->process_tabbar_clicked(op->indexOf(static_cast<QWidget*>(op->home())));
    // The stop was set by hand before Scpi was shown, so leaving Scpi does not restart it.
    EXPECT_EQ(ui_bundle::acq_state(mngr), 0);
}

TEST_F(ui_sim_test, six_failed_transfers_disconnect_the_tab)
{
    ui_central_widget_t* page = open_tab(PLIB_KVR_MODEL_R720X);
    // Adds res(2) to this tab's tree, which gives find_item an item to colour further down.
    page->connect_window()->add_network_resource(res(2));
    emit page->connect_window()->connect_device(res(2));
    settle(page);
    ASSERT_EQ(page->device_mngr()->resource(), res(2).toStdString());
    int measurements = 0;
    // With the window as context the count changes on the GUI thread only.
    QObject::connect(page->operate_window(), &ui_operate_window_t::measurement_change, page->operate_window(),
                     [&](int) { ++measurements; });
    // Measurements arrive from the acquisition thread while connected.
    EXPECT_TRUE(ui_wait_for([&] { return measurements > 0; }, 5000));

    // From here instrument 2 drops its transfers, so every acquisition poll fails.
    ASSERT_TRUE(g_sim->fault_drop(2));
    // The acquisition keeps polling; the sixth failure in a row disconnects.
    EXPECT_TRUE(ui_wait_for([&] { return page->device_mngr()->resource().empty(); }, 30000));
    EXPECT_FALSE(ui_bundle::is_bound(res(2).toStdString()));
    EXPECT_EQ(page->connect_window()->find_item(res(2))->foreground(0).color(), QColor(Qt::red));
    EXPECT_EQ(window->status_bar()->state_text(), " Status: <span style='color:red;'>Disconnected</span> ");
    // The lost connection is reported only through the status bar and the tree colour, never
    // through a dialog.
    EXPECT_TRUE(dialogs.texts().isEmpty());
}

}  // namespace

namespace {

TEST_F(ui_sim_test, a_connect_at_the_tab_limit_rebinds_no_existing_tab)
{
    // Ten instrument tabs, the last one bound to the J310X.
    for (int i = 0; i < 9; ++i) {
        open_tab(PLIB_KVR_MODEL_N605X);
    }
    // Nine N605X tabs plus this one make ten, the count asserted next.
    ui_central_widget_t* last = open_tab(PLIB_KVR_MODEL_J310X);
    ASSERT_EQ(manage().device_count(), 10);
    emit last->connect_window()->connect_device(res(1));
    settle(last);
    ASSERT_EQ(last->device_mngr()->resource(), res(1).toStdString());

    // The eleventh instrument from the add tab: no tab opens, none is taken.
    dialogs.clear();
    manage().add_page()->process_connect(res(0));
    // The refusal arrives after a worker round trip, so the test waits for the dialog instead of
    // checking right away.
    ui_wait_for([&] { return !dialogs.texts().isEmpty(); }, 10000);
    EXPECT_EQ(dialogs.texts(), QStringList({"Reached maximum connection limit!"}));
    drain_events();
    EXPECT_EQ(manage().device_count(), 10);
    EXPECT_EQ(last->device_mngr()->resource(), res(1).toStdString());
    EXPECT_FALSE(ui_bundle::is_bound(res(0).toStdString()));
    // None of the nine unbound tabs took res(0) when the connect was refused.
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(manage().device_page(i)->device_mngr()->resource().empty()) << i;
    }
}

TEST_F(ui_sim_test, each_tab_pauses_and_resumes_its_own_acquisition)
{
    ui_central_widget_t* first = open_tab(PLIB_KVR_MODEL_N605X);
    emit first->connect_window()->connect_device(res(0));
    settle(first);
    ui_central_widget_t* second = open_tab(PLIB_KVR_MODEL_J310X);
    emit second->connect_window()->connect_device(res(1));
    settle(second);
    ui_operate_window_t* op1 = first->operate_window();
    ui_operate_window_t* op2 = second->operate_window();
    // Clicks a page's tab by looking up the page's index in that operate window.
    auto click = [](ui_operate_window_t* op, QWidget* page) { op->process_tabbar_clicked(op->indexOf(page)); };

    click(op1, op1->scpi());
    click(op2, op2->scpi());
    click(op2, op2->home());
    click(op1, op1->home());
    // Two tabs pause and resume in an interleaved order, and each one restarts its own
    // acquisition.
    EXPECT_EQ(ui_bundle::acq_state(first->device_mngr()->mngr()), 1);
    EXPECT_EQ(ui_bundle::acq_state(second->device_mngr()->mngr()), 1);

    // A tab closed while paused leaves no pause behind for another tab.
    click(op1, op1->scpi());
    ui_bundle::set_acq_state(second->device_mngr()->mngr(), 0);  // stopped on purpose
    // The first tab is closed while Scpi has paused it; the second's acquisition has been stopped
    // by hand.
    manage().close_device_tab(manage().indexOf(first));
    drain_events();
    click(op2, op2->home());
    // Returning to Home does not start the second tab's acquisition, because no tab switch stopped
    // it.
    EXPECT_EQ(ui_bundle::acq_state(second->device_mngr()->mngr()), 0);
}

TEST_F(ui_sim_test, closing_the_tab_of_a_stalled_instrument_does_not_wait_for_it)
{
    ui_central_widget_t* page = open_tab(PLIB_KVR_MODEL_R720X);
    emit page->connect_window()->connect_device(res(2));
    settle(page);
    ASSERT_EQ(page->device_mngr()->resource(), res(2).toStdString());
    ASSERT_TRUE(g_sim->fault_stall(2));
    // Let an acquisition step run into the stall.
    ui_wait_for([] { return false; }, 1500);

    QElapsedTimer t;
    t.start();
    manage().close_device_tab(manage().indexOf(page));
    drain_events();
    // The close returns within 100 ms even though an acquisition step is waiting on the stalled
    // instrument.
    EXPECT_LT(t.elapsed(), 100);
    EXPECT_EQ(manage().device_count(), 0);
    // The resource is free at once for a new tab.
    EXPECT_FALSE(ui_bundle::is_bound(res(2).toStdString()));
    // Lifts the stall at once, although the next SetUp would also clear it.
    g_sim->clear_faults(2);
}

}  // namespace
