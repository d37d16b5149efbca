// The engine's decisions against a scripted instrument (no network).
#include "upgrade/upgrade.h"
#include "upgrade/upgrade_maker.h"
#include "upgrade_fake_instrument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Gives the same pseudo-random bytes for the same size and seed, so the tests can compare images
// exactly.
std::vector<std::uint8_t> random_image(std::size_t n, unsigned seed = 1)
{
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        b = std::uint8_t(gen());
    }
    return v;
}

// Builds an upgrade file for `image` stamped with `product`. A product that differs from the
// instrument's is the mismatch case.
std::vector<std::uint8_t> ads_file(const std::vector<std::uint8_t>& image, int product)
{
    upgrade_make_options_t o;
    o.product = product;
    return upgrade_make_file(image, o);
}

// One report call: a progress value, plus a text that is empty for progress-only reports.
struct report_t {
    int progress;
    std::string info;
};

class engine_fixture_t : public ::testing::Test {
protected:
    engine_fixture_t()
    {
        upgrade_settings_t s;
        // A zero restart wait means the restart of the instrument costs no real time.
        s.restart_wait_ms = 0;
        // Every connection the engine opens is a fake bound to the same m_inst. The state it
        // records therefore spans all sessions of a run. The counter shows whether the engine
        // opened any connection at all.
        s.io_factory = [this] {
            ++m_factory_calls;
            return std::unique_ptr<upgrade_io_t>(new upgrade_fake_io_t(m_inst));
        };
        s.debug_sink = [this](const std::string& line) { m_debug.push_back(line); };
        m_engine.set_settings(s);
        m_engine.set_report([this](int p, const std::string& info) { m_reports.push_back({p, info}); });
        // A TCPIP resource by default. Tests that need another connection kind replace it.
        m_engine.set_resource_name("TCPIP0::127.0.0.2::inst0::INSTR");
    }

    // Only reports that carry text, so progress-only reports are left out.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& r : m_reports) {
            if (!r.info.empty()) {
                out.push_back(r.info);
            }
        }
        return out;
    }

    // Substring search over all debug lines.
    bool debug_has(const std::string& text) const
    {
        return std::any_of(m_debug.begin(), m_debug.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // Counts exact matches among all commands the fake instrument received.
    std::size_t count(const std::string& cmd) const
    {
        return std::size_t(std::count(m_inst.commands.begin(), m_inst.commands.end(), cmd));
    }

    // The decoded image as the bootloader must receive it: padded with 0xFF to whole chunks.
    static std::vector<std::uint8_t> padded(std::vector<std::uint8_t> image, std::size_t chunk)
    {
        // Rounds up to whole chunks. For example, 30000 bytes with 1024-byte chunks gives 30
        // chunks, that is 30720 bytes, with the tail filled with 0xFF.
        image.resize((image.size() + chunk - 1) / chunk * chunk, 0xFF);
        return image;
    }

    // The scripted instrument. Tests assign a fresh one to reset it between cases.
    upgrade_fake_state_t m_inst;
    upgrade_ads_v1_t m_engine;
    std::vector<report_t> m_reports;
    std::vector<std::string> m_debug;
    int m_factory_calls = 0;
};

}  // namespace

TEST_F(engine_fixture_t, upgrades_over_tcpip_in_kilobyte_chunks)
{
    const auto image = random_image(30000);
    // The 30000-byte image is sent as 30 packets of 1024 bytes, numbered 0 to 29, after FILE:LEN
    // announces the padded 30720 bytes.
    EXPECT_EQ(m_engine.upgrade(ads_file(image, 120)), 0);

    EXPECT_EQ(messages(), std::vector<std::string>{"Upgrade success!"});
    EXPECT_EQ(m_inst.chunk, 1024u);
    EXPECT_EQ(m_inst.image, padded(image, 1024));
    EXPECT_FALSE(m_inst.in_boot);  // back in the application after "*GOTOMAIN"
    EXPECT_EQ(m_inst.open_sessions, 0);
    // The identification order, and the private query is never needed.
    ASSERT_GE(m_inst.commands.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(m_inst.commands.begin(), m_inst.commands.begin() + 6),
                ElementsAre("*IDN?\n", "system:product:id?", "*UPGRADE", "<start UPGRADE1>", "FILE:LEN 30720",
                            "<data 0>"));
    EXPECT_EQ(count("IDN-QRVL-PRI?"), 0u);
    EXPECT_EQ(count("*CPU?"), 0u);
    EXPECT_EQ(m_inst.commands.back(), "*GOTOMAIN");
    EXPECT_EQ(count("<data 29>"), 1u);
    EXPECT_EQ(count("<data 30>"), 0u);
    // Progress follows the bytes sent: rises, ends at 100, never beyond.
    int last = -1;
    // No report goes backwards or above 100, and the last one is exactly 100.
    for (const auto& r : m_reports) {
        EXPECT_LE(r.progress, 100);
        EXPECT_GE(r.progress, last);
        last = r.progress;
    }
    EXPECT_EQ(m_reports.back().progress, 100);
    EXPECT_EQ(m_engine.connection_kind(), UPGRADE_CONN_TCPIP);
    EXPECT_TRUE(debug_has("[UPGRADE_DEBUG ]: update_thread_process: Upgrade success!"));
    EXPECT_TRUE(debug_has("[UPGRADE_DEBUG ]: _do_upgrade: upgrade_data_arr_size :30164"));
    EXPECT_TRUE(debug_has("[UPGRADE_DEBUG ]: query_kvr_product_id: new product_id:120"));
}

TEST_F(engine_fixture_t, instrument_already_in_its_bootloader_is_not_restarted)
{
    // The instrument is already in its bootloader, so the restart step is skipped and no second
    // connection is opened.
    m_inst.in_boot = true;
    const auto image = random_image(12000);
    EXPECT_EQ(m_engine.upgrade(ads_file(image, 120)), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Upgrade success!"});
    EXPECT_EQ(count("*UPGRADE"), 0u);
    EXPECT_EQ(m_inst.opened.size(), 1u);  // the identification's connection is used throughout
    EXPECT_EQ(m_inst.image, padded(image, 1024));
    EXPECT_TRUE(debug_has("m_is_bootmode = TRUE"));
}

TEST_F(engine_fixture_t, packet_refused_twice_is_accepted_at_the_third_send)
{
    // Packet 3 is refused twice and accepted on the third send, so the run still succeeds.
    m_inst.refuse_packet = 3;
    m_inst.refuse_times = 2;
    const auto image = random_image(12000);
    EXPECT_EQ(m_engine.upgrade(ads_file(image, 120)), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Upgrade success!"});
    EXPECT_EQ(count("<data 3>"), 3u);
    EXPECT_EQ(m_inst.image, padded(image, 1024));
}

TEST_F(engine_fixture_t, packet_refused_three_times_ends_the_upgrade)
{
    // Three refusals of packet 2 end the run. The instrument is still sent back to its
    // application.
    m_inst.refuse_packet = 2;
    m_inst.refuse_times = 3;
    EXPECT_EQ(m_engine.upgrade(ads_file(random_image(12000), 120)), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"FileNum:2 Send 3 times"});
    EXPECT_EQ(count("<data 2>"), 3u);
    EXPECT_EQ(count("<data 3>"), 0u);
    EXPECT_EQ(m_inst.commands.back(), "*GOTOMAIN");
    EXPECT_FALSE(m_inst.in_boot);
    EXPECT_TRUE(debug_has("new_upgrade: FileNum:2 Send 3 times"));
    EXPECT_TRUE(debug_has("Upgrade failure!"));
    // Progress of the two accepted packets: 2 of 12 chunks.
    EXPECT_EQ(m_reports.back().progress, 2 * 1024 * 100 / 12288);
}

TEST_F(engine_fixture_t, file_checks_send_the_instrument_back)
{
    // Each case is built into a rejected file, and each is refused before FILE:LEN. The instrument
    // has by then entered its bootloader, so it is sent back with one *GOTOMAIN.
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* message;
    } cases[] = {
        {"wrong product", ads_file(random_image(12000), 121), "This file does not match the device!"},
        {"checksum", [] {
             auto f = ads_file(random_image(12000), 120);
             // Flips one bit inside the file so that its checksum no longer matches.
             f[5000] ^= 0x40;
             return f;
         }(),
         "This file is broken!"},
        {"too short", ads_file(random_image(100), 120), "This file is broken!"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh instrument and an empty report list.
        m_inst = upgrade_fake_state_t();
        m_reports.clear();
        EXPECT_EQ(m_engine.upgrade(c.file), 0) << c.name;
        EXPECT_EQ(messages(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(count("*GOTOMAIN"), 1u) << c.name;
        EXPECT_FALSE(m_inst.in_boot) << c.name;
        EXPECT_THAT(m_inst.commands, Not(Contains(HasSubstr("FILE:LEN")))) << c.name;
        EXPECT_TRUE(m_inst.image.empty()) << c.name;
    }
}

TEST_F(engine_fixture_t, file_above_the_work_buffer_touches_no_instrument)
{
    // One byte over the limit is refused and returns -1 before the factory is called even once.
    std::vector<std::uint8_t> huge(UPGRADE_MAX_FILE_SIZE + 1, 0);
    EXPECT_EQ(m_engine.upgrade(huge), -1);
    EXPECT_EQ(messages(), std::vector<std::string>{"This file is broken!"});
    EXPECT_EQ(m_factory_calls, 0);
}

TEST_F(engine_fixture_t, private_identification_when_the_product_query_fails)
{
    // No answer, an empty answer and an answer that is not a number all
    // lead to the private query.
    for (const char* reply : {"", "abc\n", "\n", "99999999999999\n"}) {
        // The fake is reset in every pass, so each count below covers one run only.
        m_inst = upgrade_fake_state_t();
        m_inst.product_reply = reply;
        m_inst.private_reply = "Maker KVRJ310X\n";
        m_inst.cpu_reply = "STM32F207VET6\n";
        m_reports.clear();
        const auto image = random_image(12000);
        EXPECT_EQ(m_engine.upgrade(ads_file(image, 64)), 0) << reply;
        EXPECT_EQ(messages(), std::vector<std::string>{"Upgrade success!"}) << reply;
        EXPECT_EQ(count("IDN-QRVL-PRI?"), 1u);
        EXPECT_EQ(count("*CPU?"), 1u);
        EXPECT_EQ(m_engine.product_id(), 64);
        // The processor reply makes the engine treat the instrument as an F207.
        EXPECT_TRUE(m_engine.is_f207());
        // TCPIP with the F207 processor uses 2048-byte chunks.
        EXPECT_EQ(m_inst.chunk, 2048u) << reply;
        EXPECT_EQ(m_inst.image, padded(image, 2048));
    }
    EXPECT_TRUE(debug_has("system:product:id? failure"));
}

TEST_F(engine_fixture_t, eight_bit_identifier_of_the_private_table)
{
    m_inst.product_reply = "";
    // The private reply alone yields product id 88 and 1024-byte chunks, although the file was
    // made for product 600.
    m_inst.private_reply = "KVRH210X\n";
    EXPECT_EQ(m_engine.upgrade(ads_file(random_image(12000), 600)), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Upgrade success!"});
    EXPECT_EQ(m_engine.product_id(), 88);
    EXPECT_EQ(m_inst.chunk, 1024u);
}

TEST_F(engine_fixture_t, unknown_private_model_is_not_put_into_its_bootloader)
{
    m_inst.product_reply = "";
    m_inst.private_reply = "KVRN999X\n";
    // The model is not in the private table, so the run ends with -1. The instrument is never
    // restarted and every session is closed.
    EXPECT_EQ(m_engine.upgrade(ads_file(random_image(12000), 64)), -1);
    EXPECT_EQ(count("*UPGRADE"), 0u);
    EXPECT_FALSE(m_inst.in_boot);
    EXPECT_EQ(m_inst.open_sessions, 0);
    EXPECT_TRUE(debug_has("update_thread_process: Invalid product id!"));
}

TEST_F(engine_fixture_t, private_reply_without_family_is_a_mismatch)
{
    m_inst.product_reply = "";
    m_inst.private_reply = "SOMETHING ELSE\n";
    // A private reply with no family in it ends the run before the CPU query, with the ADS
    // mismatch message.
    EXPECT_EQ(m_engine.upgrade(ads_file(random_image(12000), 64)), -1);
    EXPECT_EQ(messages(), std::vector<std::string>{"This ADS file does not match the device!"});
    EXPECT_EQ(count("*UPGRADE"), 0u);
    EXPECT_EQ(count("*CPU?"), 0u);
    EXPECT_EQ(m_inst.open_sessions, 0);
}

TEST_F(engine_fixture_t, j310c_over_usb_finds_its_bootloader_and_sends_the_file_as_stored)
{
    // The engine reads the serial number from the USB resource name. The fake lists the resources
    // in which the bootloader shows up under another serial.
    m_engine.set_resource_name("USB0::0x1AB1::0x0E11::KVR3CAAA0000001::INSTR");
    m_inst.product_reply = "";
    m_inst.private_reply = "KVRJ310C\n";
    m_inst.resources = {"TCPIP0::127.0.0.9::inst0::INSTR", "USB0::0x1AB1::0x0E11::KVR00000000000::INSTR"};
    const auto image = random_image(5000);
    // The J310C file is sent as stored, announced by a USBTMC start packet rather than FILE:LEN,
    // in 2048-byte chunks.
    EXPECT_EQ(m_engine.upgrade(upgrade_make_j310c_file(image, "J310C firmware, KVRJ310C, v2")), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Upgrade success!"});
    EXPECT_EQ(m_inst.opened.back(), "USB0::0x1AB1::0x0E11::KVR00000000000::INSTR");
    EXPECT_EQ(count("<start USBTMC01>"), 1u);
    EXPECT_THAT(m_inst.commands, Not(Contains(HasSubstr("FILE:LEN"))));
    EXPECT_EQ(m_inst.chunk, 2048u);
    EXPECT_EQ(m_inst.image, padded(image, 2048));
    EXPECT_EQ(m_engine.connection_kind(), UPGRADE_CONN_USB);
    EXPECT_TRUE(debug_has("KVRJ310C ST Version, m_serial_number become :KVR00000000000"));
    EXPECT_TRUE(debug_has("get_serial_number_from_usb_resource_name: serial_number: KVR3CAAA0000001"));
}

TEST_F(engine_fixture_t, j310c_file_without_its_header_text)
{
    m_inst.product_reply = "";
    m_inst.private_reply = "KVRJ310C\n";
    // The header text lacks the J310C marking, so the file is refused after the bootloader was
    // entered.
    EXPECT_EQ(m_engine.upgrade(upgrade_make_j310c_file(random_image(5000), "KVRJ310X")), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"This file does not match the device!"});
    EXPECT_EQ(m_inst.commands.back(), "*GOTOMAIN");
    EXPECT_TRUE(m_inst.image.empty());
}

TEST_F(engine_fixture_t, resource_of_another_kind_keeps_the_previous_connection_kind)
{
    EXPECT_EQ(m_engine.upgrade(ads_file(random_image(12000), 120)), 0);
    EXPECT_EQ(m_engine.connection_kind(), UPGRADE_CONN_TCPIP);
    m_inst = upgrade_fake_state_t();
    // A serial resource is neither TCPIP nor USB. The engine logs it and keeps the TCPIP kind, and
    // with it the 1024-byte chunks, from the run before.
    m_engine.set_resource_name("ASRL1::INSTR");
    EXPECT_EQ(m_engine.upgrade(ads_file(random_image(12000), 120)), 0);
    EXPECT_TRUE(debug_has("_do_upgrade: The resource_name is incorrect!"));
    EXPECT_EQ(m_engine.connection_kind(), UPGRADE_CONN_TCPIP);
    EXPECT_EQ(m_inst.chunk, 1024u);
}

TEST_F(engine_fixture_t, bootloader_that_does_not_answer_the_start_packet)
{
    // The bootloader stays silent after the start packet, so the run fails with -1 and the
    // instrument is sent back.
    m_inst.answer_start = false;
    EXPECT_EQ(m_engine.upgrade(ads_file(random_image(12000), 120)), -1);
    EXPECT_EQ(messages(), std::vector<std::string>{"Failed to GetUpdateMode!"});
    EXPECT_EQ(m_inst.commands.back(), "*GOTOMAIN");
    EXPECT_EQ(m_inst.open_sessions, 0);
}

TEST_F(engine_fixture_t, connection_lost_during_the_transfer)
{
    // Identification, start and length take 5 writes; then two packets.
    m_inst.drop_after_writes = 5 + 2 * 2;
    EXPECT_EQ(m_engine.upgrade(ads_file(random_image(12000), 120)), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Failed to get update status!"});
    // "*GOTOMAIN" was attempted on the dead connection.
    EXPECT_EQ(m_inst.writes, 5 + 2 * 2 + 2 + 1);
    EXPECT_TRUE(debug_has("Upgrade failure!"));
    EXPECT_EQ(m_inst.open_sessions, 0);
}

TEST_F(engine_fixture_t, the_ending_names_every_way_a_run_ends)
{
    // Whether the user was told (a report) or only the debug output was.
    const struct {
        const char* name;
        std::string product_reply;
        std::string private_reply;
        int refuse_times;
        const char* ending;
    } cases[] = {
        {"success", "120\n", "", 0, "Upgrade success!"},
        {"refused", "120\n", "", 3, "FileNum:0 Send 3 times"},
        {"unknown private model", "", "KVRN999X\n", 0, "Invalid product id!"},
        {"no family in the private reply", "", "SOMETHING ELSE\n", 0, "This ADS file does not match the device!"},
    };
    // ending() names the outcome even when no report text was given, as for the unknown model.
    for (const auto& c : cases) {
        m_inst = upgrade_fake_state_t();
        m_inst.product_reply = c.product_reply;
        m_inst.private_reply = c.private_reply;
        m_inst.refuse_times = c.refuse_times;
        m_engine.upgrade(ads_file(random_image(12000), 120));
        EXPECT_EQ(m_engine.ending(), c.ending) << c.name;
    }
}

TEST_F(engine_fixture_t, cancel_between_packets_leaves_the_instrument_in_its_bootloader)
{
    int packets = 0;
    // This replaces the default reporter. The second progress-only report arrives after the second
    // packet and cancels the run from inside the callback.
    m_engine.set_report([this, &packets](int p, const std::string& info) {
        m_reports.push_back({p, info});
        if (info.empty() && ++packets == 2) {
            m_engine.cancel();
        }
    });
    const auto image = random_image(12000);
    EXPECT_EQ(m_engine.upgrade(ads_file(image, 120)), -1);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(m_engine.ending(), "Upgrade cancelled!");
    // Two packets went, nothing after them: no third packet, no "*GOTOMAIN".
    EXPECT_EQ(m_inst.image, std::vector<std::uint8_t>(image.begin(), image.begin() + 2048));
    EXPECT_EQ(count("<data 2>"), 0u);
    EXPECT_EQ(count("*GOTOMAIN"), 0u);
    EXPECT_TRUE(m_inst.in_boot);
    EXPECT_EQ(m_inst.open_sessions, 0);
    EXPECT_TRUE(debug_has("Upgrade cancelled!"));

    // Cancelled stays cancelled: the next run touches nothing until cleared.
    m_inst = upgrade_fake_state_t();
    // The cancel flag outlives the run, so this run returns -1 without sending a single command.
    EXPECT_EQ(m_engine.upgrade(ads_file(image, 120)), -1);
    EXPECT_TRUE(m_inst.commands.empty());
    EXPECT_EQ(m_engine.ending(), "Upgrade cancelled!");

    // Once cleared, the instrument still in its bootloader is upgraded again.
    m_engine.clear_cancel();
    // clear_cancel() lifts the flag. With the instrument in its bootloader, the whole image is
    // sent again.
    m_inst.in_boot = true;
    m_engine.set_report([this](int p, const std::string& info) { m_reports.push_back({p, info}); });
    EXPECT_EQ(m_engine.upgrade(ads_file(image, 120)), 0);
    EXPECT_EQ(m_engine.ending(), "Upgrade success!");
    EXPECT_EQ(m_inst.image, padded(image, 1024));
}

TEST_F(engine_fixture_t, cancel_cuts_the_restart_wait_short)
{
    upgrade_settings_t s = m_engine.settings();
    // A 20 s restart wait, cut short by a cancel after 2 s from another thread. The whole run must
    // end within 10 s.
    s.restart_wait_ms = 20000;
    m_engine.set_settings(s);
    std::thread canceller([this] {
        // The identification takes 200 ms of pauses: by now it waits for the restart.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        m_engine.cancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    // The cancel lands during the restart wait, so the run returns -1 with the instrument left in
    // its bootloader.
    EXPECT_EQ(m_engine.upgrade(ads_file(random_image(12000), 120)), -1);
    const auto took = std::chrono::steady_clock::now() - t0;
    canceller.join();
    EXPECT_LT(took, std::chrono::seconds(10));
    // Restarted into its bootloader and left there: nothing after "*UPGRADE".
    EXPECT_EQ(m_inst.commands.back(), "*UPGRADE");
    EXPECT_EQ(m_inst.open_sessions, 0);
    EXPECT_EQ(m_engine.ending(), "Upgrade cancelled!");
}

TEST(upgrade_key_setting, only_thirty_two_hexadecimal_digits_make_a_key)
{
    upgrade_key_t key{};
    // Thirty-two hexadecimal digits in either case give one byte per digit pair, in order.
    ASSERT_TRUE(upgrade_parse_key("00112233445566778899aAbBcCdDeEfF", key));
    const upgrade_key_t want = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(key, want);
    for (const char* bad : {"", "0011223344556677889900112233445",     // 31 digits
                            "001122334455667788990011223344556",       // 33
                            "0011223344556677889900112233445g", " 011223344556677889900112233445f",
                            "0x1122334455667788990011223344556", "00112233445566778899001122334455\n"}) {
        // Each bad input must fail and leave the key untouched. The key starts filled with `want`
        // so that any partial write would show.
        upgrade_key_t k = want;
        EXPECT_FALSE(upgrade_parse_key(bad, k)) << bad;
        EXPECT_EQ(k, want) << bad;
    }
}
