// Main window, device tabs, menus and the connect window, without instruments.

#include "cfg/cfg_resource_mngr.h"
#include "ui/connect/ui_add_device_window.h"
#include "ui/connect/ui_connect_window.h"
#include "ui/manage/ui_manage_window.h"
#include "ui/manage/ui_select_model_window.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/mngr/ui_status_bar_mngr.h"
#include "ui/operate/home/ui_operate_home_window.h"
#include "ui/operate/list/ui_operate_list_window.h"
#include "ui/operate/scpi/ui_operate_scpi_window.h"
#include "ui/operate/upgrade/ui_operate_upgrade_window.h"
#include "ui/operate/wave/ui_operate_wave_window.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/operate/ui_status_bar.h"
#include "ui/ui_application.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_main_window.h"
#include "ui/ui_menu_bar.h"
#include "ui/widget/ui_widget.h"
#include "ui/ui_panel_call.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

QTemporaryDir& registry_dir()
{
    static QTemporaryDir dir;
    return dir;
}

class ui_manage_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The registry keeps resource.ini in a folder of this test only.
        cfg_resource_mngr_t::set_folder(registry_dir().path().toStdString());
    }
    // Lets events queued by the test run before the next test builds its windows.
    void TearDown() override { drain_events(); }

    // Goes through the add tab's model chooser as a user would; the series is set first so the
    // model's button is in the group, and the button id is the model's enum value.
    static void pick(ui_manage_window_t& m, plib_kvr_model_t model)
    {
        ui_manage_model_widget_t* models = m.add_page()->select_window()->model_widget();
        models->set_current_series(plib_product_catalogue_t::instance().series_of(model));
        QAbstractButton* b = models->button_group()->button(static_cast<int>(model));
        // The assertion returns from pick only, so the calling test carries on after a missing
        // button.
        ASSERT_NE(b, nullptr);
        b->click();
    }

    // Every tab's text, the home and add tabs included; both show an empty title.
    static QStringList titles(const ui_manage_window_t& m)
    {
        QStringList out;
        for (int i = 0; i < m.count(); ++i) {
            out << m.tabText(i);
        }
        return out;
    }

    dialog_recorder_t dialogs;
};

// A new main window holds only the home and add tabs, neither closable; save is off with no
// instrument tab, while recall stays on.
TEST_F(ui_manage_test, starts_with_home_and_add_tabs_only)
{
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    EXPECT_EQ(m.count(), 2);
    EXPECT_EQ(m.widget(0), m.home_page());
    EXPECT_EQ(m.widget(1), m.add_page());
    EXPECT_EQ(titles(m), QStringList({"", ""}));
    EXPECT_FALSE(m.tabIcon(0).isNull());
    EXPECT_EQ(m.tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    EXPECT_EQ(m.tabBar()->tabButton(1, QTabBar::RightSide), nullptr);
    EXPECT_EQ(w.windowTitle(), "Arbelcraft");
    EXPECT_EQ(w.size(), QSize(1024, 512));
    EXPECT_FALSE(w.menu_bar()->save_action()->isEnabled());
    EXPECT_TRUE(w.menu_bar()->recall_action()->isEnabled());
}

// One pick emits device_count_change once, with a count of 1.
TEST_F(ui_manage_test, choosing_a_model_opens_its_tab_before_the_add_tab)
{
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    QSignalSpy count(&m, &ui_manage_window_t::device_count_change);
    pick(m, PLIB_KVR_MODEL_N605X);
    EXPECT_EQ(titles(m), QStringList({"", "1.N605X", ""}));
    EXPECT_EQ(m.currentIndex(), 1);
    ASSERT_EQ(count.count(), 1);
    EXPECT_EQ(count.at(0).at(0).toInt(), 1);
    EXPECT_TRUE(w.menu_bar()->save_action()->isEnabled());
    EXPECT_TRUE(dialogs.texts().isEmpty());
}

// Tab numbers come from a counter that a close does not lower: after closing "1.N605X" the next
// tab is "3.R720X", not "1" or "2".
TEST_F(ui_manage_test, counter_keeps_counting_after_a_close)
{
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    pick(m, PLIB_KVR_MODEL_N605X);
    pick(m, PLIB_KVR_MODEL_J310X);
    EXPECT_EQ(titles(m), QStringList({"", "1.N605X", "2.J310X", ""}));
    emit m.tabCloseRequested(1);
    drain_events();
    EXPECT_EQ(titles(m), QStringList({"", "2.J310X", ""}));
    pick(m, PLIB_KVR_MODEL_R720X);
    EXPECT_EQ(titles(m), QStringList({"", "2.J310X", "3.R720X", ""}));
    EXPECT_EQ(m.tab_counter(), 3u);
    // Home and add tabs cannot be closed.
    m.close_device_tab(0);
    m.close_device_tab(m.count() - 1);
    EXPECT_EQ(m.count(), 4);
}

// Ten instrument tabs plus home and add make 12 tabs; the eleventh pick only shows the "Tips"
// message.
TEST_F(ui_manage_test, eleventh_instrument_tab_is_refused)
{
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    for (int i = 0; i < 10; ++i) {
        pick(m, PLIB_KVR_MODEL_N605X);
    }
    EXPECT_EQ(m.count(), 12);
    EXPECT_TRUE(dialogs.texts().isEmpty());
    pick(m, PLIB_KVR_MODEL_N605X);
    EXPECT_EQ(m.count(), 12);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Tips");
    EXPECT_EQ(dialogs.requests[0].text, "Reached maximum connection limit!");
    // Closing one allows one more.
    m.close_device_tab(3);
    drain_events();
    pick(m, PLIB_KVR_MODEL_N605X);
    EXPECT_EQ(m.count(), 12);
    EXPECT_EQ(m.tabText(m.count() - 2), "11.N605X");
}

// Save stays enabled while any instrument tab is open, the commander's included, and turns off
// with the last one.
TEST_F(ui_manage_test, save_follows_the_instrument_tab_count)
{
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    QAction* save = w.menu_bar()->save_action();
    pick(m, PLIB_KVR_MODEL_N605X);
    pick(m, PLIB_KVR_MODEL_COMMANDER);
    EXPECT_TRUE(save->isEnabled());
    m.close_device_tab(1);
    EXPECT_TRUE(save->isEnabled());
    m.close_device_tab(1);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(w.menu_bar()->recall_action()->isEnabled());
}

// Each model's operate window shows only the pages its driver supports, and every kind has a Scpi
// page.
TEST_F(ui_manage_test, pages_follow_the_driver)
{
    struct case_t {
        plib_kvr_model_t model;
        QStringList tabs;
    };
    const case_t cases[] = {
        {PLIB_KVR_MODEL_COMMANDER, {"Scpi"}},
        {PLIB_KVR_MODEL_BOOTLOADER, {"Scpi", "Upgrade"}},
        {PLIB_KVR_MODEL_N605X, {"Home", "Wave", "List", "Scpi"}},
        {PLIB_KVR_MODEL_J310X, {"Home", "Wave", "List", "Scpi", "Upgrade"}},
    };
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    for (const case_t& c : cases) {
        pick(m, c.model);
        // device_count() - 1 is the tab just added by pick.
        ui_central_widget_t* page = m.device_page(m.device_count() - 1);
        ASSERT_NE(page, nullptr);
        ui_operate_window_t* op = page->operate_window();
        QStringList tabs;
        for (int i = 0; i < op->count(); ++i) {
            tabs << op->tabText(i);
        }
        EXPECT_EQ(tabs, c.tabs) << c.model;
        EXPECT_EQ(op->home() != nullptr, c.tabs.contains("Home"));
        EXPECT_EQ(op->upgrade() != nullptr, c.tabs.contains("Upgrade"));
        EXPECT_NE(op->scpi(), nullptr);
        EXPECT_GE(op->minimumWidth(), 850);
    }
}

// The status bar shows the texts of the device page in front and ignores any other page.
TEST_F(ui_manage_test, status_bar_follows_the_tab_in_front)
{
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    pick(m, PLIB_KVR_MODEL_N605X);
    ui_status_bar_mngr_t& relay = ui_status_bar_mngr_t::instance();
    EXPECT_EQ(relay.active(), m.device_page(0));
    EXPECT_EQ(w.status_bar()->device_text(), " Device: <span style='color:gray;'>Unavailable</span> ");
    // Only the page in front may change the bar.
    relay.set_text(m.home_page(), "x");
    EXPECT_EQ(relay.text(), "Unavailable");
    relay.set_text(m.device_page(0), "TCPIP0::1.2.3.4::inst0::INSTR");
    relay.set_state(m.device_page(0), 0);
    EXPECT_EQ(w.status_bar()->state_text(), " Status: <span style='color:red;'>Disconnected</span> ");
    // With the home tab in front no page is active, so the bar falls back to "Unavailable".
    m.setCurrentIndex(0);
    EXPECT_EQ(relay.active(), nullptr);
    EXPECT_EQ(w.status_bar()->state_text(), " Status: <span style='color:gray;'>Unavailable</span> ");
}

// Recall closes the three open N605X tabs and opens one tab per known product type, skipping
// "NOSUCH"; numbering continues from 3, giving 4 and 5.
TEST_F(ui_manage_test, recall_replaces_every_instrument_tab)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("two.power");
    {
        std::ofstream f(path.toStdString());
        f << "<?xml version=\"1.0\"?>\n<root><SoftwareVersion>V1.0.2</SoftwareVersion>"
             "<cfg_data><product_type>J310X</product_type></cfg_data>"
             "<cfg_data><product_type>NOSUCH</product_type></cfg_data>"
             "<cfg_data><product_type>R720X</product_type></cfg_data></root>\n";
    }
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    pick(m, PLIB_KVR_MODEL_N605X);
    pick(m, PLIB_KVR_MODEL_N605X);
    pick(m, PLIB_KVR_MODEL_N605X);
    dialogs.files.push_back(path);
    w.menu_bar()->recall_slot();
    drain_events();
    EXPECT_EQ(titles(m), QStringList({"", "4.J310X", "5.R720X", ""}));
    EXPECT_TRUE(w.menu_bar()->save_action()->isEnabled());

    // A file that cannot be recalled (empty, no XML, no root) is reported
    // and leaves the open instrument tabs as they were.
    const QString bad = dir.filePath("bad.power");
    // Opening for writing creates an empty file, the first of three inputs that must fail: empty,
    // a root element of another name, and no file at all.
    QFile(bad).open(QIODevice::WriteOnly);
    const QString noroot = dir.filePath("noroot.power");
    {
        std::ofstream f(noroot.toStdString());
        f << "<?xml version=\"1.0\"?>\n<other/>\n";
    }
    for (const QString& p : {bad, noroot, dir.filePath("missing.power")}) {
        dialogs.clear();
        m.recall_config_data_from_xml_file(p.toStdString());
        drain_events();
        EXPECT_EQ(dialogs.texts(), QStringList({"Failed to recall the file!"})) << p.toStdString();
        EXPECT_EQ(titles(m), QStringList({"", "4.J310X", "5.R720X", ""}));
        EXPECT_TRUE(w.menu_bar()->save_action()->isEnabled());
    }
}

// resource_folder returns the program's folder when a file can be made there, and otherwise the
// user's folder, created if needed.
TEST(ui_application, resource_list_lives_where_it_can_be_written)
{
    QTemporaryDir tmp;
    // A folder that takes files: the list stays beside the program, and the
    // probe leaves nothing behind.
    const QString program = tmp.filePath("program");
    ASSERT_TRUE(QDir().mkpath(program));
    EXPECT_EQ(ui_application_t::resource_folder(program, tmp.filePath("user")), QDir(program).absolutePath());
    // Checking writability leaves no file in the program folder and does not create the user
    // folder.
    EXPECT_TRUE(QDir(program).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("user")));

    // An installed program (share/arbelcraft beside its bin/): with the
    // user, even when the folder takes files (root).
    const QString prefix = tmp.filePath("usr");
    ASSERT_TRUE(QDir().mkpath(prefix + "/bin") && QDir().mkpath(prefix + "/share/arbelcraft"));
    // The bin/ beside share/arbelcraft layout sends the list to the user folder even though bin/
    // is writable.
    EXPECT_EQ(ui_application_t::resource_folder(prefix + "/bin", tmp.filePath("inst-user")), tmp.filePath("inst-user"));

    // Not even root can create a file here.
    const QString user = tmp.filePath("user/cfg");
    // The fallback folder is created, as isDir shows.
    EXPECT_EQ(ui_application_t::resource_folder("/proc/self", user), user);
    EXPECT_TRUE(QFileInfo(user).isDir());

    // A read-only installation with a shipped list: the user's folder starts
    // from a copy of it.  Permission bits bind only a normal user.
    const QString shipped_dir = tmp.filePath("ro");
    ASSERT_TRUE(QDir().mkpath(shipped_dir));
    {
        QFile f(QDir(shipped_dir).filePath("resource.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("TCPIP0::10.0.0.9::inst0::INSTR\n");
    }
    const QString user2 = tmp.filePath("open/user2");
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("open")));
    // The outer folder stays traversable for others and "open" is fully open (0x7777), so a
    // non-root child can reach the shipped list and create user2.
    QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ExeOther | QFileDevice::ReadOther);
    QFile::setPermissions(tmp.filePath("open"), QFileDevice::Permissions(0x7777));
    // Read and search only: the shipped folder refuses new files, so the list must go to the user
    // folder, seeded from resource.ini.
    QFile::setPermissions(shipped_dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
    auto seeded = [&] {
        if (ui_application_t::resource_folder(shipped_dir, user2) != user2) {
            return false;
        }
        QFile f(QDir(user2).filePath("resource.ini"));
        return f.open(QIODevice::ReadOnly) && f.readAll() == "TCPIP0::10.0.0.9::inst0::INSTR\n";
    };
    // A root process passes any permission check, so as root the check runs in a child that has
    // become uid and gid 65534.
    if (::geteuid() != 0) {
        EXPECT_TRUE(seeded());
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child's exit status carries the result; setuid there leaves the test process as
        // root.
        if (child == 0) {
            ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 && seeded() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Gives the owner write access back, so the temporary directory can remove resource.ini and
    // itself.
    QFile::setPermissions(shipped_dir, QFileDevice::Permissions(0x7700));
}

TEST_F(ui_manage_test, command_line_file_opens_its_tab_after_home)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("one.power");
    {
        std::ofstream f(path.toStdString());
        f << "<?xml version=\"1.0\"?>\n<root><cfg_data><product_type>N605X</product_type></cfg_data></root>\n";
    }
    // A relative argument is taken from the caller's directory, before the
    // program moves to its own.
    const QString old = QDir::currentPath();
    // The current directory is restored right after resolving, before any assertion could return
    // early with it changed.
    QDir::setCurrent(dir.path());
    char prog[] = "arbelcraft";
    char arg[] = "one.power";
    char* argv[] = {prog, arg, nullptr};
    const std::string resolved = ui_application_t::config_path_argument(2, argv);
    QDir::setCurrent(old);
    EXPECT_EQ(QString::fromStdString(resolved), QFileInfo(path).absoluteFilePath());
    char* argv1[] = {prog, nullptr};
    // Without an argument the path is empty, and the main window opens no file.
    EXPECT_EQ(ui_application_t::config_path_argument(1, argv1), "");

    ui_main_window_t w(resolved);
    EXPECT_EQ(titles(*w.manage_window()), QStringList({"", "1.N605X", ""}));
}

TEST_F(ui_manage_test, save_asks_for_a_file_and_reports_a_failed_write)
{
    QTemporaryDir dir;
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    pick(m, PLIB_KVR_MODEL_N605X);
    pick(m, PLIB_KVR_MODEL_COMMANDER);

    // No file is queued in the recorder, so this save is cancelled after its request is recorded.
    w.menu_bar()->save_slot();  // cancelled
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ui_dialog_request_t::SAVE_FILE);
    EXPECT_EQ(dialogs.requests[0].title, "Select file path");
    EXPECT_EQ(dialogs.requests[0].text, "./");
    EXPECT_EQ(dialogs.requests[0].filter, "power(*.power)");

    const QString good = dir.filePath("bench.power");
    dialogs.files.push_back(good);
    w.menu_bar()->save_slot();
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("<root>"));
    // Commander tabs write nothing, so two open tabs yield one cfg_data element.
    EXPECT_EQ(text.count("<cfg_data"), 1);  // the commander tab writes nothing
    EXPECT_TRUE(dialogs.texts().isEmpty());

    // The folder does not exist, so the write fails and a single "Tips" message is shown.
    dialogs.files.push_back(dir.filePath("no/such/dir/x.power"));
    w.menu_bar()->save_slot();
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_EQ(dialogs.requests.back().title, "Tips");
}

// A bootloader tab is left out of the file, so the second window, which numbers from 1 again, gets
// only the R720X and H210X tabs.
TEST_F(ui_manage_test, a_saved_bench_recalls_into_the_same_tabs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.power");
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    pick(m, PLIB_KVR_MODEL_R720X);
    pick(m, PLIB_KVR_MODEL_BOOTLOADER);  // not saved
    pick(m, PLIB_KVR_MODEL_H210X);
    dialogs.files.push_back(path);
    w.menu_bar()->save_slot();
    ASSERT_TRUE(QFileInfo::exists(path));

    ui_main_window_t again(path.toStdString());
    EXPECT_EQ(titles(*again.manage_window()), QStringList({"", "1.R720X", "2.H210X", ""}));
}

TEST_F(ui_manage_test, connect_window_tree_and_context_menus)
{
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    pick(m, PLIB_KVR_MODEL_N605X);
    ui_connect_window_t* cw = m.device_page(0)->connect_window();
    EXPECT_EQ(cw->tree()->headerItem()->text(0), "Devices and Interfaces");
    EXPECT_EQ(cw->network_item()->text(0), "Network Devices");

    QSignalSpy connects(cw, &ui_connect_window_t::connect_device);
    // Double-clicking "Network Devices" does nothing.
    emit cw->tree()->itemDoubleClicked(cw->network_item(), 0);
    EXPECT_EQ(connects.count(), 0);

    auto entries = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) {
            out << a->text();
        }
        delete menu;
        return out;
    };
    // The "Network Devices" node offers only the creation of a resource.
    EXPECT_EQ(entries(cw->build_context_menu(cw->network_item())), QStringList({"Create VISA TCP/IP Resource"}));

    const QString tcp = "TCPIP0::10.1.2.3::inst0::INSTR";
    cw->add_network_resource(tcp);
    cw->add_network_resource(tcp);  // already in the tree: not twice
    EXPECT_EQ(cw->network_item()->childCount(), 1);
    EXPECT_EQ(entries(cw->build_context_menu(cw->find_item(tcp))), QStringList({"Connect", "Disconnect", "Delete"}));
    // An item outside "Network Devices", here a USB name, cannot be deleted from its menu.
    auto* usb = new QTreeWidgetItem(cw->tree(), QStringList("USB0::0x1234::0x5678::SN1::INSTR"));
    EXPECT_EQ(entries(cw->build_context_menu(usb)), QStringList({"Connect", "Disconnect"}));

    emit cw->tree()->itemDoubleClicked(cw->find_item(tcp), 0);
    ASSERT_EQ(connects.count(), 1);
    EXPECT_EQ(connects.at(0).at(0).toString(), tcp);

    // Coloured after a connect, and again after a refresh.
    cw->device_connected(tcp);
    EXPECT_EQ(cw->find_item(tcp)->foreground(0).color(), QColor(Qt::green));
    // The refresh rebuilds the list from the registry, so the entry must be saved first; the green
    // colour survives the rebuild.
    ASSERT_TRUE(cfg_resource_mngr_t::instance().add(tcp.toStdString()));
    cw->refresh_resource(false);
    ASSERT_NE(cw->find_item(tcp), nullptr);
    EXPECT_EQ(cw->find_item(tcp)->foreground(0).color(), QColor(Qt::green));
    cw->device_disconnected(tcp);
    EXPECT_EQ(cw->find_item(tcp)->foreground(0).color(), QColor(Qt::red));
    EXPECT_TRUE(cw->connected_name().isEmpty());

    // Delete removes the item from the tree and the name from the saved list.
    cw->delete_resource(cw->find_item(tcp));
    EXPECT_EQ(cw->find_item(tcp), nullptr);
    std::vector<std::string> saved;
    cfg_resource_mngr_t::instance().list(saved);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), tcp.toStdString()), 0);
}

TEST_F(ui_manage_test, add_device_dialog_saves_a_valid_address_only)
{
    ui_add_device_window_t dlg;
    EXPECT_EQ(dlg.windowTitle(), "New Device");
    EXPECT_EQ(dlg.size(), QSize(400, 150));
    QSignalSpy added(&dlg, &ui_add_device_window_t::add_network_device);

    // 256 is out of range for an octet, so nothing is emitted and one message is shown.
    dlg.address_edit()->setText("10.0.0.256");
    dlg.ok_button()->click();
    EXPECT_EQ(added.count(), 0);
    EXPECT_EQ(dialogs.texts(), QStringList({"Invalid IP address!"}));

    dlg.address_edit()->setText("10.0.0.77");
    dlg.ok_button()->click();
    ASSERT_EQ(added.count(), 1);
    // A valid address becomes a VXI-11 resource with device inst0 and is added to the registry.
    EXPECT_EQ(added.at(0).at(0).toString(), "TCPIP0::10.0.0.77::inst0::INSTR");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    std::vector<std::string> saved;
    cfg_resource_mngr_t::instance().list(saved);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), "TCPIP0::10.0.0.77::inst0::INSTR"), 1);
    // The registry folder is shared by the whole suite, so the added entry is removed again.
    cfg_resource_mngr_t::instance().remove("TCPIP0::10.0.0.77::inst0::INSTR");
}

TEST_F(ui_manage_test, add_tab_reports_an_unknown_resource)
{
    ui_main_window_t w;
    ui_manage_window_t& m = *w.manage_window();
    // Nothing answers on this name: no tab, one message.
    m.add_page()->process_connect("TEST0::NOBODY::INSTR");
    // Identification runs on the commander's worker; the answer comes back queued.
    ui_panel_call::wait_idle(m.add_page()->device_mngr()->mngr());
    drain_events();
    EXPECT_EQ(m.count(), 2);
    EXPECT_EQ(dialogs.texts(), QStringList({"The resource model does not exist!"}));
    // Disconnecting a resource no tab holds does nothing.
    dialogs.clear();
    m.add_page()->process_disconnect("TEST0::NOBODY::INSTR");
    EXPECT_TRUE(dialogs.texts().isEmpty());
}

TEST_F(ui_manage_test, about_and_help_open_without_blocking)
{
    ui_main_window_t w;
    QAction* website = w.menu_bar()->website_action();
    // The recorder captures the link request as OPEN_URL, so nothing is opened and the test does
    // not wait.
    website->trigger();
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ui_dialog_request_t::OPEN_URL);
    EXPECT_EQ(w.menu_bar()->actions().at(0)->text(), "&File");
    EXPECT_EQ(w.menu_bar()->actions().at(1)->text(), "&Help");
    EXPECT_EQ(w.menu_bar()->save_action()->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(w.menu_bar()->refresh_action()->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(w.menu_bar()->exit_action()->shortcut(), QKeySequence("Ctrl+Q"));
}

}  // namespace
