// Firmware upgrade end to end: upgrade interface, its own remote service,
// the VISA stack and the simulated instrument with its bootloader.
#include "upgrade/upgrade_if.h"
#include "upgrade/upgrade_maker.h"

#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "sim/harness/kvr_sim_harness.h"
#include "support/test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

constexpr int sim_restart_ms = 300;

std::vector<std::uint8_t> random_image(std::size_t n, unsigned seed = 7)
{
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        b = std::uint8_t(gen());
    }
    return v;
}

// Builds the image the bootloader should end up holding: the image rounded up to whole chunk-sized
// packets and filled with 0xFF. For example, 12000 bytes with 1024-byte chunks gives (12000 +
// 1023) / 1024 = 12 packets, so 12288 bytes with 288 bytes of fill, and 11000 bytes gives 11264.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> image, std::size_t chunk)
{
    image.resize((image.size() + chunk - 1) / chunk * chunk, 0xFF);
    return image;
}

// One instrument bundle as the program builds it: remote service, driver,
// upgrade interface; the connection record names the simulated instrument.
class upgrade_sim_fixture_t : public ::testing::Test {
protected:
    void start(const std::string& model, std::vector<std::string> options = {})
    {
        kvr_sim_options_t opt;
        opt.restart_ms = sim_restart_ms;
        m_sim.reset(new kvr_sim_harness_t({{model, "127.0.0.2", "", 0, std::move(options)}}, opt));
        ASSERT_TRUE(m_sim->ok()) << m_sim->error();
        m_remote.reset(new remote_main_t);
        m_drv.reset(new drv_if_t(m_remote.get(), model));
        m_upgrade.reset(new upgrade_if_t(m_drv.get(), m_remote.get()));
        // The connection record points the remote service at the simulator's VXI-11 resource for
        // instrument 0, so all upgrade traffic reaches the simulation.
        remote_connect_record_t rec;
        rec.resource = m_sim->vxi11_resource(0);
        m_remote->set_connect_record(rec);

        upgrade_settings_t s;
        // 300 + 200 = 500 ms, so the upgrade waits out the simulated restart with a margin. The 1
        // s I/O time-out bounds each blocked exchange in the drop test.
        s.restart_wait_ms = sim_restart_ms + 200;
        s.io_timeout_ms = 1000;
        // Debug lines and reports can come from the upgrade's own work, so both sinks append under
        // m_mutex.
        s.debug_sink = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_debug.push_back(line);
        };
        m_upgrade->set_settings(s);
        // Each report is stored as (progress, info). m_on_progress is called while m_mutex is
        // held, so a hook must not call messages(), debug_has() or max_progress().
        m_upgrade->set_report_callback([this](int progress, const std::string& info) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.emplace_back(progress, info);
            if (m_on_progress) {
                m_on_progress(progress);
            }
        });
    }

    // A firmware file in the scratch directory; its path.
    std::string write_firmware(const std::string& name, const std::vector<std::uint8_t>& data) const
    {
        const std::string path = m_dir.path(name);
        test_write_all(path, data);
        return path;
    }

    // Only reports with text count; progress-only reports with empty info are dropped, so a clean
    // upgrade yields exactly one message.
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& r : m_reports) {
            if (!r.second.empty()) {
                out.push_back(r.second);
            }
        }
        return out;
    }

    bool debug_has(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_debug.begin(), m_debug.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // Returns the highest progress value reported, or 0 if there were no reports.
    int max_progress()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int m = 0;
        for (const auto& r : m_reports) {
            m = std::max(m, r.first);
        }
        return m;
    }

    // Destroys in reverse order of construction: the upgrade interface and driver point into the
    // remote service, and the simulator goes last. Tests also call it between loop cases.
    void TearDown() override
    {
        m_upgrade.reset();
        m_drv.reset();
        m_remote.reset();
        m_sim.reset();
    }

    test_tmp_dir_t m_dir{"upgrade_sim"};
    std::unique_ptr<kvr_sim_harness_t> m_sim;
    std::unique_ptr<remote_main_t> m_remote;
    std::unique_ptr<drv_if_t> m_drv;
    std::unique_ptr<upgrade_if_t> m_upgrade;
    std::mutex m_mutex;
    // Every report callback, in arrival order. Tests clear it between cases so each check sees
    // only its own run.
    std::vector<std::pair<int, std::string>> m_reports;
    std::vector<std::string> m_debug;
    // Optional hook run on each report, used to inject a fault at a chosen progress.
    std::function<void(int)> m_on_progress;
};

// Wraps image in an upgrade container tagged with product. A product that differs from the
// instrument's gives "This file does not match the device!".
std::vector<std::uint8_t> ads_file(const std::vector<std::uint8_t>& image, int product)
{
    upgrade_make_options_t o;
    o.product = product;
    return upgrade_make_file(image, o);
}

}  // namespace

TEST_F(upgrade_sim_fixture_t, upgrades_and_the_bootloader_receives_the_decoded_image)
{
    const struct {
        const char* model;
        std::vector<std::string> options;
        int product;
        std::size_t chunk;
    } cases[] = {
        {"J310X", {}, 64, 1024},                                        // answers its product identifier
        {"J310X-E", {"product-id=no"}, 65, 1024},                       // private table
        {"J310X", {"product-id=no", "cpu=STM32F207VET6"}, 64, 2048},  // F207 over TCPIP
        {"H210X-C", {"product-id=no"}, 601, 1024},                      // 601 held as 89
    };
    // Each case builds a fresh bundle and tears it down at the end, so a case sees only its own
    // reports and bootloader image.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        start(c.model, c.options);
        const auto image = random_image(12000);
        const std::string path = write_firmware("fw.ads", ads_file(image, c.product));
        EXPECT_EQ(m_upgrade->upgrade(path), 0);
        EXPECT_EQ(messages(), std::vector<std::string>{"Upgrade success!"});
        EXPECT_EQ(max_progress(), 100);
        // 12000 bytes pad to 12288 with both 1024-byte and 2048-byte packets (12 × 1024 = 6 ×
        // 2048).
        EXPECT_EQ(m_sim->bootloader_image(0), padded(image, c.chunk));
        EXPECT_TRUE(m_sim->wait_mode(0, "application", 2000));
        // Tears down before the next start(), so the old objects are gone before a new harness
        // takes 127.0.0.2. m_sim.reset(new ...) alone would build the new harness while the old
        // one still exists.
        TearDown();
        m_reports.clear();
        m_debug.clear();
    }
}

TEST_F(upgrade_sim_fixture_t, instrument_already_in_its_bootloader)
{
    start("J310X");
    // The raw socket sends "*UPGRADE\n" directly, so the instrument is already in its bootloader
    // when upgrade() begins.
    kvr_sim_socket_t sock;
    ASSERT_TRUE(sock.connect(m_sim->address(0)));
    ASSERT_TRUE(sock.send("*UPGRADE\n"));
    ASSERT_TRUE(m_sim->wait_mode(0, "bootloader", 3000));
    sock.close();

    const auto image = random_image(11000, 3);
    // The upper-case ".ADS" extension is accepted as a firmware file.
    EXPECT_EQ(m_upgrade->upgrade(write_firmware("fw.ADS", ads_file(image, 64))), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Upgrade success!"});
    // The debug line shows that the upgrade found the device already in boot mode.
    EXPECT_TRUE(debug_has("m_is_bootmode = TRUE"));
    EXPECT_EQ(m_sim->bootloader_image(0), padded(image, 1024));
    EXPECT_TRUE(m_sim->wait_mode(0, "application", 2000));
}

TEST_F(upgrade_sim_fixture_t, packet_refused_twice_then_accepted)
{
    start("J310X");
    // The simulator refuses the next two packets; the upgrade resends them and still delivers the
    // whole image.
    ASSERT_TRUE(m_sim->fault_refuse_packets(0, 2));
    const auto image = random_image(11000, 4);
    EXPECT_EQ(m_upgrade->upgrade(write_firmware("fw.ugf", ads_file(image, 64))), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Upgrade success!"});
    EXPECT_EQ(m_sim->bootloader_image(0), padded(image, 1024));
}

TEST_F(upgrade_sim_fixture_t, packet_refused_three_times)
{
    start("J310X");
    // A third refusal ends the transfer. upgrade() still returns 0, so the failure shows only in
    // the message and the debug log.
    ASSERT_TRUE(m_sim->fault_refuse_packets(0, 3));
    EXPECT_EQ(m_upgrade->upgrade(write_firmware("fw.ads", ads_file(random_image(11000), 64))), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"FileNum:0 Send 3 times"});
    EXPECT_TRUE(debug_has("Upgrade failure!"));
    EXPECT_TRUE(m_sim->wait_mode(0, "application", 2000));  // "*GOTOMAIN" took it back
}

TEST_F(upgrade_sim_fixture_t, broken_and_wrong_product_files)
{
    start("J310X");
    // Flipping one bit in the middle byte must be caught as a broken file before anything reaches
    // the bootloader.
    auto broken = ads_file(random_image(11000), 64);
    broken[broken.size() / 2] ^= 0x10;
    const struct {
        std::vector<std::uint8_t> file;
        const char* message;
    } cases[] = {
        {broken, "This file is broken!"},
        {ads_file(random_image(11000), 65), "This file does not match the device!"},
    };
    // Both cases share one bundle, so m_reports is cleared before each. The bootloader image stays
    // empty because nothing was sent.
    for (const auto& c : cases) {
        m_reports.clear();
        EXPECT_EQ(m_upgrade->upgrade(write_firmware("fw.ads", c.file)), 0);
        EXPECT_EQ(messages(), std::vector<std::string>{c.message});
        EXPECT_TRUE(m_sim->wait_mode(0, "application", 2000)) << c.message;
        EXPECT_TRUE(m_sim->bootloader_image(0).empty());
    }
}

TEST_F(upgrade_sim_fixture_t, j310c_file_with_and_without_its_header)
{
    start("J310C");
    const auto image = random_image(5000, 9);
    // A J310C file whose header names J310C takes the older process (see the debug line) and pads
    // to 2048-byte packets, so 5000 bytes become 6144.
    EXPECT_EQ(m_upgrade->upgrade(write_firmware("fw.ads", upgrade_make_j310c_file(image, "KVRJ310C V1.2"))), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Upgrade success!"});
    EXPECT_TRUE(debug_has("KVRJ310C ST, Execute old_upgrade_process!"));
    EXPECT_EQ(m_sim->bootloader_image(0), padded(image, 2048));
    ASSERT_TRUE(m_sim->wait_mode(0, "application", 2000));

    m_reports.clear();
    // The same image with a header naming J310X is refused on a J310C.
    EXPECT_EQ(m_upgrade->upgrade(write_firmware("fw.ads", upgrade_make_j310c_file(image, "KVRJ310X V1.2"))), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"This file does not match the device!"});
    EXPECT_TRUE(m_sim->wait_mode(0, "application", 2000));
}

TEST_F(upgrade_sim_fixture_t, connection_dropped_during_the_transfer)
{
    start("J310X");
    std::atomic<bool> dropped{false};
    steady::time_point dropped_at;
    // The hook runs on every report. exchange() lets only the first report at or past 30 drop the
    // link, and it records when that happened.
    m_on_progress = [&](int progress) {
        if (progress >= 30 && !dropped.exchange(true)) {
            dropped_at = steady::now();
            m_sim->fault_drop(0, true);
        }
    };
    // upgrade() returns 0 even on this failure; the outcome is in the messages.
    EXPECT_EQ(m_upgrade->upgrade(write_firmware("fw.ads", ads_file(random_image(30000), 64))), 0);
    const auto after_drop = steady::now() - dropped_at;
    ASSERT_TRUE(dropped.load());
    EXPECT_EQ(messages(), std::vector<std::string>{"Failed to get update status!"});
    EXPECT_TRUE(debug_has("Upgrade failure!"));
    // Data, status and "*GOTOMAIN" each end within the 1 s I/O time-out.
    EXPECT_LT(after_drop, std::chrono::milliseconds(4 * 1000 + 500));
    // Lifts the drop before TearDown.
    m_sim->fault_drop(0, false);
}

TEST_F(upgrade_sim_fixture_t, file_kinds_by_extension)
{
    start("J310X");
    // One valid container is reused under different names, so only the extension decides the
    // outcome.
    const auto file = ads_file(random_image(11000), 64);
    // Another extension is refused with a message and no traffic.
    EXPECT_EQ(m_upgrade->upgrade(write_firmware("fw.bin", file)), -1);
    EXPECT_THAT(messages(), ::testing::ElementsAre(::testing::HasSubstr("not supported")));
    // A configuration file is accepted and nothing is transferred.
    m_reports.clear();
    // An upper-case ".CFG" file returns 0 and reports nothing, and the simulator never leaves its
    // application.
    EXPECT_EQ(m_upgrade->upgrade(write_firmware("fw.CFG", file)), 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(m_sim->mode(0), "application");
    // A file that does not exist.
    EXPECT_EQ(m_upgrade->upgrade("/nonexistent/fw.ads"), -1);
    // m_reports is not cleared before this call. The .CFG call added no messages, so the list
    // holds only the read error.
    EXPECT_EQ(messages(), std::vector<std::string>{"This file cannot be read!"});
}
