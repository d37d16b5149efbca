// The Upgrade page against a simulated J310X with its bootloader: the start
// checks, the settings, a broken file, a whole upgrade, every other ending,
// and leaving the program in the middle of a transfer.

#include "sim/harness/kvr_sim_harness.h"
#include "ui/connect/ui_connect_window.h"
#include "ui/connect/ui_registry.h"
#include "ui/manage/ui_manage_window.h"
#include "ui/manage/ui_select_model_window.h"
#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/operate/ui_status_bar.h"
#include "ui/operate/upgrade/ui_operate_upgrade_window.h"
#include "ui/ui_application.h"
#include "ui/ui_bundle.h"
#include "ui/ui_central_widget.h"
#include "ui/ui_main_window.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"
#include "cfg/cfg_resource_mngr.h"
#include "upgrade/upgrade_maker.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace {

kvr_sim_harness_t* g_sim = nullptr;
constexpr int sim_restart_ms = 300;

// Draws each byte from an mt19937 seeded with `seed`, keeping the low 8 bits of each 32-bit draw.
// The same seed always gives the same image, so every test uses its own seed, and a failure can be
// repeated exactly.
std::vector<std::uint8_t> random_image(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        b = std::uint8_t(gen());
    }
    return v;
}

// Rounds the size up to a whole number of `chunk`s and fills the tail with 0xFF. For example,
// 12000 bytes with a chunk of 1024 gives (12000 + 1023) / 1024 = 12 chunks, so 12288 bytes with
// 288 bytes of 0xFF added. This is the form in which the simulator holds a written image. `chunk`
// must not be zero.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> image, std::size_t chunk)
{
    image.resize((image.size() + chunk - 1) / chunk * chunk, 0xFF);
    return image;
}

// A J310X file (product 64) whose decoded image is `image`.
std::vector<std::uint8_t> j310x_file(const std::vector<std::uint8_t>& image)
{
    // Only the product is set; every other option, the key among them, keeps its default.
    upgrade_make_options_t o;
    o.product = 64;
    return upgrade_make_file(image, o);
}

class ui_upgrade_test : public ::testing::Test {
protected:
    // The temporary folder is a function-local static, so it lives until the program exits. Both
    // the resource folder and the QSettings paths, in native and INI format, point into it.
    static void SetUpTestSuite()
    {
        static QTemporaryDir dir;
        cfg_resource_mngr_t::set_folder(dir.path().toStdString());
        // The user's own settings stay untouched.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        kvr_sim_options_t opt;
        opt.restart_ms = sim_restart_ms;
        // One simulated J310X, always at index 0, whose restart takes `sim_restart_ms`.
        g_sim = new kvr_sim_harness_t({{"J310X", "127.0.0.2", "", 0, {}}}, opt);
    }
    static void TearDownTestSuite()
    {
        delete g_sim;
        g_sim = nullptr;
    }
    // Runs in this order: check the simulator, clear its faults, bring it back to application
    // mode, reset the settings, then build a fresh window and open the J310X tab.
    void SetUp() override
    {
        ASSERT_TRUE(g_sim->ok()) << g_sim->error();
        g_sim->clear_faults(0);
        // Back in the application, whatever the previous test left.
        if (g_sim->mode(0) != "application") {
            kvr_sim_socket_t sock;
            if (g_sim->wait_mode(0, "bootloader", 3000) && sock.connect(g_sim->address(0))) {
                sock.send("*GOTOMAIN");
            }
        }
        ASSERT_TRUE(g_sim->wait_mode(0, "application", 5000));
        QSettings settings;
        // Every test starts with no key setting. The restart wait is 300 + 300 = 600 ms, longer
        // than the simulated restart.
        settings.clear();
        settings.setValue("upgrade/restart_wait_ms", sim_restart_ms + 300);
        settings.sync();

        window = std::make_unique<ui_main_window_t>();
        page = open_tab(PLIB_KVR_MODEL_J310X);
        upgrade = page->operate_window()->upgrade();
        ASSERT_NE(upgrade, nullptr);
    }
    // The window goes first, so that draining events afterwards runs any deferred deletions it
    // posted.
    void TearDown() override
    {
        window.reset();
        drain_events();
    }

    // Adds a page, picks the model's series, then clicks the button whose id is the model's enum
    // value. It returns the page at index `device_count() - 1`.
    ui_central_widget_t* open_tab(plib_kvr_model_t model)
    {
        ui_manage_window_t& m = *window->manage_window();
        ui_manage_model_widget_t* models = m.add_page()->select_window()->model_widget();
        models->set_current_series(plib_product_catalogue_t::instance().series_of(model));
        models->button_group()->button(static_cast<int>(model))->click();
        return m.device_page(m.device_count() - 1);
    }
    // The VXI-11 resource string of the simulated instrument at index 0.
    static QString res() { return QString::fromStdString(g_sim->vxi11_resource(0)); }
    static bool connected(ui_central_widget_t* p) { return ui_bundle::session_open(p->device_mngr()->mngr()); }
    // Connects the way the user would: register the resource, refresh the tree, then emit the
    // connect signal. It waits up to 20 s for the manager to be idle with a session open.
    void connect_instrument(ui_central_widget_t* p)
    {
        // Listed in the tree as a network instrument the user added.
        ui_registry::add(res().toStdString());
        p->connect_window()->refresh_resource(false);
        emit p->connect_window()->connect_device(res());
        ASSERT_TRUE(ui_wait_for([&] { return !p->device_mngr()->busy() && connected(p); }, 20000));
        drain_events();
    }
    // Writes into the per-test folder. An open failure is only recorded by EXPECT, so the path is
    // returned regardless. The file is closed when `f` leaves scope, before the caller uses the
    // path.
    QString write_file(const QString& name, const std::vector<std::uint8_t>& data)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(data.data()), qint64(data.size()));
        return path;
    }
    // Start, then wait until the run and its messages are over.
    void run(const QString& path, int ms = 60000)
    {
        upgrade->path_edit()->setText(path);
        upgrade->start_button()->click();
        EXPECT_TRUE(ui_wait_for([&] { return !upgrade->is_running(); }, ms));
        drain_events();
    }
    // Returns true only when every tab except Upgrade is enabled and the connect window is enabled
    // too.
    bool others_enabled() const
    {
        ui_operate_window_t* op = page->operate_window();
        for (int i = 0; i < op->count(); ++i) {
            if (op->widget(i) != upgrade && !op->isTabEnabled(i)) {
                return false;
            }
        }
        return page->connect_window()->isEnabled();
    }

    // Records dialogs instead of showing them. Queued `files` and `buttons` answer file dialogs
    // and questions in turn.
    dialog_recorder_t dialogs;
    QTemporaryDir m_dir;
    std::unique_ptr<ui_main_window_t> window;
    ui_central_widget_t* page = nullptr;
    ui_operate_upgrade_window_t* upgrade = nullptr;
};

TEST_F(ui_upgrade_test, starts_idle_and_checks_the_file_then_the_connection)
{
    EXPECT_TRUE(upgrade->hint_label()->isHidden());
    EXPECT_TRUE(upgrade->progress_bar()->isHidden());
    EXPECT_EQ(upgrade->path_edit()->width(), 400);
    EXPECT_EQ(upgrade->start_button()->size(), QSize(70, 24));

    // With no path set, the file check comes first.
    upgrade->start_button()->click();
    EXPECT_EQ(dialogs.texts(), QStringList({"Please select the appropriate file first!"}));

    dialogs.clear();
    // With a valid file but no connection, the connection check refuses, and the run never starts.
    upgrade->path_edit()->setText(write_file("fw.ads", j310x_file(random_image(11000, 1))));
    upgrade->start_button()->click();
    EXPECT_EQ(dialogs.texts(), QStringList({"Please connect the device first!"}));
    EXPECT_FALSE(upgrade->is_running());
    EXPECT_TRUE(upgrade->hint_label()->isHidden());

    // The file dialog: a chosen path replaces the text, a cancel keeps it.
    dialogs.clear();
    // One queued answer for the first file dialog. The second click finds none and behaves as a
    // cancel.
    dialogs.files.push_back("/tmp/other.ugf");
    upgrade->select_button()->click();
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Select upgrade file");
    EXPECT_EQ(dialogs.requests[0].filter, "*.ADS *.ugf");
    EXPECT_EQ(upgrade->path_edit()->text(), "/tmp/other.ugf");
    upgrade->select_button()->click();
    EXPECT_EQ(upgrade->path_edit()->text(), "/tmp/other.ugf");
}

TEST_F(ui_upgrade_test, malformed_settings_are_refused_before_the_instrument_is_touched)
{
    const QString bad_key = "The setting upgrade/key must be 32 hexadecimal digits!";
    const QString bad_wait = "The setting upgrade/restart_wait_ms must be a number of milliseconds from 0 to 600000!";
    // Each case pairs a setting with a malformed value and the one message expected for it.
    const struct {
        const char* name;
        const char* value;
        QString message;
    } cases[] = {
        {"upgrade/key", "not a key", bad_key},
        {"upgrade/key", "0011223344556677889900112233445", bad_key},    // 31 digits
        {"upgrade/key", "001122334455667788990011223344556", bad_key},  // 33
        {"upgrade/key", "0011223344556677889900112233445g", bad_key},
        {"upgrade/restart_wait_ms", "soon", bad_wait},
        {"upgrade/restart_wait_ms", "-1", bad_wait},
        {"upgrade/restart_wait_ms", "600001", bad_wait},
    };
    // Connecting first makes each refusal show that the settings are checked before anything is
    // sent.
    connect_instrument(page);
    const QString path = write_file("fw.ads", j310x_file(random_image(11000, 2)));
    for (const auto& c : cases) {
        // Failures are labelled with the offending value.
        SCOPED_TRACE(c.value);
        {
            // The inner scope destroys this QSettings object, which writes the value out before
            // Start reads it.
            QSettings s;
            s.setValue(c.name, QString(c.value));
        }
        dialogs.clear();
        upgrade->path_edit()->setText(path);
        upgrade->start_button()->click();
        EXPECT_EQ(dialogs.texts(), QStringList({c.message}));
        // Never shown back to the user.
        EXPECT_FALSE(dialogs.texts().join("").contains(c.value));
        EXPECT_FALSE(upgrade->is_running());
        EXPECT_TRUE(upgrade->hint_label()->isHidden());
        EXPECT_TRUE(others_enabled());
        drain_events();
        // Nothing reached the instrument: still connected, never restarted.
        EXPECT_TRUE(connected(page));
        EXPECT_EQ(g_sim->mode(0), "application");
        // Removing the setting keeps each case down to a single bad value.
        QSettings().remove(c.name);
    }
}

TEST_F(ui_upgrade_test, a_broken_file_is_reported_and_the_window_enabled_again)
{
    connect_instrument(page);
    auto file = j310x_file(random_image(11000, 3));
    // Flips bit 4 of the middle byte of the file, which the engine must report as broken.
    file[file.size() / 2] ^= 0x10;
    run(write_file("fw.ads", file));
    EXPECT_EQ(dialogs.texts(), QStringList({"This file is broken!"}));
    EXPECT_TRUE(others_enabled());
    EXPECT_TRUE(upgrade->start_button()->isEnabled());
    // The bar stays visible, but at zero.
    EXPECT_EQ(upgrade->progress_bar()->value(), 0);
    EXPECT_FALSE(upgrade->progress_bar()->isHidden());
    EXPECT_TRUE(g_sim->wait_mode(0, "application", 3000));  // sent back by the engine
    // An empty bootloader image means nothing was written.
    EXPECT_TRUE(g_sim->bootloader_image(0).empty());
}

TEST_F(ui_upgrade_test, a_whole_upgrade_and_the_instrument_connected_again)
{
    connect_instrument(page);
    const auto image = random_image(12000, 4);
    QList<int> values;
    // Collects every progress value, to check below that they never go down.
    QObject::connect(upgrade->progress_bar(), &QProgressBar::valueChanged, [&](int v) { values << v; });
    bool disabled_while_running = false;
    QString style_while_running;
    // Samples the window's state at any value strictly between 0 and 100. If no such value ever
    // arrives, both stay at their initial values and the checks below fail.
    QObject::connect(upgrade->progress_bar(), &QProgressBar::valueChanged, [&](int v) {
        if (v > 0 && v < 100) {
            disabled_while_running = !others_enabled() && !upgrade->start_button()->isEnabled();
            style_while_running = upgrade->start_button()->styleSheet();
        }
    });
    run(write_file("fw.ads", j310x_file(image)));

    EXPECT_EQ(dialogs.texts(), QStringList({"Upgrade success!"}));
    ASSERT_FALSE(values.isEmpty());
    for (int i = 1; i < values.size(); ++i) {
        EXPECT_GE(values[i], values[i - 1]) << i;
    }
    EXPECT_EQ(values.last(), 100);
    EXPECT_TRUE(disabled_while_running);
    EXPECT_EQ(style_while_running, ui_operate_upgrade_window_t::running_style);
    EXPECT_EQ(upgrade->start_button()->styleSheet(), ui_operate_upgrade_window_t::idle_style);
    EXPECT_TRUE(others_enabled());

    // The resource is marked gone; the tab holds none until connected again.
    QTreeWidgetItem* item = page->connect_window()->find_item(res());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->foreground(0).color(), QColor(Qt::red));
    EXPECT_TRUE(page->connect_window()->connected_name().isEmpty());
    EXPECT_TRUE(page->device_mngr()->resource().empty());
    EXPECT_FALSE(ui_bundle::is_bound(res().toStdString()));

    // The new image, byte for byte; then the instrument answers again.
    EXPECT_EQ(g_sim->bootloader_image(0), padded(image, 1024));
    // After its restart delay the instrument is back in application mode and can be connected
    // again.
    ASSERT_TRUE(g_sim->wait_mode(0, "application", 5000));
    connect_instrument(page);
    EXPECT_EQ(page->connect_window()->connected_name(), res());
}

TEST_F(ui_upgrade_test, the_key_in_the_settings_deciphers_the_file)
{
    // A file made with another key than the built-in one: broken until the
    // setting names its key.
    upgrade_make_options_t o;
    o.product = 64;
    // The file is made with this key in place of the default.
    upgrade_parse_key("00112233445566778899AABBCCDDEEFF", o.key);
    const auto image = random_image(11000, 8);
    const QString path = write_file("fw.ugf", upgrade_make_file(image, o));
    // Unset, the key leaves the file broken. Set in lower case, the same key deciphers it.
    const struct {
        const char* key;  // null: unset
        const char* message;
    } cases[] = {
        {nullptr, "This file is broken!"},
        {"00112233445566778899aabbccddeeff", "Upgrade success!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The failed first case returns the instrument to application mode, so each case waits for
        // it.
        ASSERT_TRUE(g_sim->wait_mode(0, "application", 5000));
        if (c.key != nullptr) {
            QSettings().setValue("upgrade/key", QString(c.key));
        }
        connect_instrument(page);
        dialogs.clear();
        run(path);
        EXPECT_EQ(dialogs.texts(), QStringList({c.message}));
    }
    // Only the second case wrote anything, so the image is checked once, after both.
    EXPECT_EQ(g_sim->bootloader_image(0), padded(image, 1024));
}

TEST_F(ui_upgrade_test, every_other_ending_is_said_and_leaves_the_window_enabled)
{
    // Runs that end without a message from the engine, or before it starts.
    const struct {
        const char* file;
        bool exists;
        QString message;
    } cases[] = {
        {"settings.cfg", true, "Upgrade failure!"},  // accepted, nothing transferred
        {"firmware.bin", true, "This file type is not supported! Please select an .ADS or .ugf file."},
        {"missing.ads", false, "This file cannot be read!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        connect_instrument(page);
        // The missing file's path is never written, so it does not exist.
        QString path = m_dir.filePath(c.file);
        if (c.exists) {
            path = write_file(c.file, j310x_file(random_image(11000, 5)));
        }
        dialogs.clear();
        run(path);
        EXPECT_EQ(dialogs.texts(), QStringList({c.message}));
        EXPECT_TRUE(others_enabled());
        EXPECT_TRUE(upgrade->start_button()->isEnabled());
        EXPECT_EQ(upgrade->start_button()->styleSheet(), ui_operate_upgrade_window_t::idle_style);
        // No case here moves the instrument out of application mode.
        EXPECT_EQ(g_sim->mode(0), "application");
    }
}

TEST_F(ui_upgrade_test, quitting_mid_transfer_asks_then_leaves_a_bootloader_that_can_be_upgraded_again)
{
    connect_instrument(page);
    // About sixty packets: several seconds, plenty of time to quit.
    const auto image = random_image(60000, 6);
    const QString path = write_file("fw.ads", j310x_file(image));
    upgrade->path_edit()->setText(path);
    upgrade->start_button()->click();
    // Quit only once the transfer is at least 10% done.
    ASSERT_TRUE(ui_wait_for([&] { return upgrade->progress_bar()->value() >= 10; }, 30000));

    // No: nothing changes.
    dialogs.buttons.push_back(QMessageBox::No);
    // Answering No cancels the close, so it returns false and the run continues.
    EXPECT_FALSE(window->close());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ui_dialog_request_t::QUESTION);
    EXPECT_TRUE(upgrade->is_running());

    // Yes: the run stops at its next step and the thread is joined.
    dialogs.clear();
    dialogs.buttons.push_back(QMessageBox::Yes);
    QElapsedTimer t;
    t.start();
    // Answering Yes lets the close succeed within 8 s, and `is_running` is already false when
    // close returns.
    EXPECT_TRUE(window->close());
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_FALSE(upgrade->is_running());
    drain_events();
    // The question, and no box while leaving.
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ui_dialog_request_t::QUESTION);

    // A partial image, and the instrument left in its bootloader.
    const auto partial = g_sim->bootloader_image(0);
    EXPECT_FALSE(partial.empty());
    // The partial image is smaller than the 60000-byte image.
    EXPECT_LT(partial.size(), image.size());
    // Up to one second of events, after which the instrument must still be in its bootloader.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
    EXPECT_EQ(g_sim->mode(0), "bootloader");

    // Listed as the bootloader pseudo-model: its tab offers Scpi and Upgrade.
    window->manage_window()->add_page()->process_connect(res());
    ui_manage_window_t& m = *window->manage_window();
    ASSERT_TRUE(ui_wait_for([&] { return m.device_count() == 2; }, 20000)) << dialogs.texts().join("|").toStdString();
    ui_central_widget_t* boot = m.device_page(1);
    EXPECT_EQ(boot->device_mngr()->model(), "bootloader");
    ASSERT_TRUE(ui_wait_for([&] { return !boot->device_mngr()->busy() && connected(boot); }, 20000));
    ui_operate_window_t* op = boot->operate_window();
    ASSERT_EQ(op->count(), 2);
    EXPECT_EQ(op->tabText(0), "Scpi");
    EXPECT_EQ(op->tabText(1), "Upgrade");

    // Run again from there, to the end this time.
    page = boot;
    upgrade = op->upgrade();
    dialogs.clear();
    run(path);
    EXPECT_EQ(dialogs.texts(), QStringList({"Upgrade success!"}));
    // 59 chunks of 1024 give 60416 bytes.
    EXPECT_EQ(g_sim->bootloader_image(0), padded(image, 1024));
    EXPECT_TRUE(g_sim->wait_mode(0, "application", 5000));
}

// Under Xvfb with ARBEL_SCREENSHOT_DIR set: the page in the middle of a transfer.
TEST_F(ui_upgrade_test, screenshot)
{
    // Runs only when the environment variable is set.
    const QByteArray dir = qgetenv("ARBEL_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "ARBEL_SCREENSHOT_DIR not set";
    }
    ui_application_t::install_font();
    window->resize(1200, 300);
    window->show();
    connect_instrument(page);
    page->connect_window()->network_item()->setExpanded(true);
    page->operate_window()->setCurrentWidget(upgrade);
    const auto image = random_image(60000, 7);
    upgrade->path_edit()->setText(write_file("J310X_V1.02.ads", j310x_file(image)));
    upgrade->start_button()->click();
    // Waits until the transfer is 45% done, then grabs the window mid-transfer.
    ASSERT_TRUE(ui_wait_for([&] { return upgrade->progress_bar()->value() >= 45; }, 60000));
    // A path that tells where such a file lives, rather than the test's folder.
    upgrade->path_edit()->setText("/home/user/firmware/J310X_V1.02.ads");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    // Saved as a PNG in the given folder.
    EXPECT_TRUE(window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("screenshot-upgrade.png")));
    EXPECT_TRUE(ui_wait_for([&] { return !upgrade->is_running(); }, 60000));
    EXPECT_EQ(dialogs.texts(), QStringList({"Upgrade success!"}));
}

}  // namespace
