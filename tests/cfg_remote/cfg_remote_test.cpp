// Connecting, identifying and disconnecting one instrument binding against
// the recording backend.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "cfg/cfg_remote.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "visa/visa_test_backend.h"

namespace {

// The queries exactly as the recording device sees them written, each ending in a newline.
const char* const IDN = "*IDN?\n";
const char* const PRI = "IDN-QRVL-PRI?\n";
const char* const PID = "SYSTEM:PRODUCT:ID?\n";
// The four comma-separated fields of this reply come back as manufacturer, model, serial number
// and version.
const char* const EXAMPLE_IDN = "Maker,KVRN605X,KVR5XAAA1234567,1.01.01.02\n";
// Printed by the remote service when connect sets the I/O time-out.
const std::string TMO_LINE = "_printf_vistatus: status = success\n";

// Couples a recording device, a remote service, a driver and a cfg_remote_t for one resource.
// Members are built in declaration order, so m_remote exists before m_drv takes its address, and
// m_drv exists before m_cfg takes its address.
class binding_t {
public:
    // The counter gives each binding its own resource name, so tests never share one recorded
    // device.
    binding_t(const std::string& driver_model, const std::string& expected)
        : m_res("TEST0::CFG" + std::to_string(++s_id) + "::INSTR"),
          m_dev(visa_test::register_device(m_res)),
          m_drv(&m_remote, driver_model),
          m_cfg(&m_drv, &m_remote)
    {
        // Sets the expected model and a connect record naming the resource; connect_change reads
        // both when it switches on.
        m_cfg.set_model(expected);
        remote_connect_record_t rec;
        rec.resource = m_res;
        m_cfg.set_connect_record(rec);
    }
    // Switches off a session left open, so the remote service closes it before the device is
    // unregistered.
    ~binding_t()
    {
        if (m_cfg.get_connect_record().session_open)
            m_cfg.connect_change(PLIB_SWITCH_OFF);
        visa_test::unregister_device(m_res);
    }

    std::string m_res;
    std::shared_ptr<visa_test::recording_device_t> m_dev;
    remote_main_t m_remote;
    drv_if_t m_drv;
    cfg_remote_t m_cfg;
    // Shared by all bindings and atomic, so names stay unique even if bindings are built on
    // several threads.
    static std::atomic<int> s_id;
};

std::atomic<int> binding_t::s_id{0};

// The writes an N605X connect is expected to send after *IDN?: for each of CH1 to CH3 the three
// commands, in the order listed.
std::vector<std::string> n605x_all_off()
{
    std::vector<std::string> w;
    for (const char* ch : {"CH1", "CH2", "CH3"}) {
        w.push_back(std::string("OUTPUT:CHANNEL:STATE ") + ch + ",OFF\n");
        w.push_back("LIST:STATE ON\n");
        w.push_back(std::string("OUTPUT:CHANNEL:STATE ") + ch + ",OFF\n");
    }
    return w;
}

TEST(cfg_remote_connect, example_reply_identifies_and_switches_everything_off)
{
    binding_t b("N605X", "N605X");
    b.m_dev->on(IDN, EXAMPLE_IDN);
    // A return of 0 from switching on means the connect succeeded.
    ASSERT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 0u);
    EXPECT_EQ(b.m_cfg.get_manufacturer(), "Maker");
    EXPECT_EQ(b.m_cfg.get_device_model(), "KVRN605X");
    EXPECT_EQ(b.m_cfg.get_serial_number(), "KVR5XAAA1234567");
    EXPECT_EQ(b.m_cfg.get_version(), "1.01.01.02");

    std::vector<std::string> expected{IDN};
    for (const auto& w : n605x_all_off())
        expected.push_back(w);
    EXPECT_EQ(b.m_dev->writes(), expected);

    remote_connect_record_t rec = b.m_cfg.get_connect_record();
    EXPECT_TRUE(rec.session_open);
    EXPECT_TRUE(rec.opened_once);
    EXPECT_NE(rec.session, 0u);
    EXPECT_EQ(b.m_drv.get_session(), rec.session);
    // The remote service keeps its own connect record, and after the connect it must agree with
    // cfg's record on resource, session and open state.
    remote_connect_record_t copy = b.m_remote.get_connect_record();
    EXPECT_EQ(copy.resource, b.m_res);
    EXPECT_EQ(copy.session, rec.session);
    EXPECT_TRUE(copy.session_open);
    int tmo = 0;
    // The time-out read back from the session must be the 7000 that the connect set.
    EXPECT_EQ(b.m_remote.get_timeout(rec.session, tmo), 0);
    EXPECT_EQ(tmo, 7000);

    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_OFF), 0u);
    rec = b.m_cfg.get_connect_record();
    EXPECT_FALSE(rec.session_open);
    EXPECT_TRUE(rec.opened_once);
    EXPECT_EQ(rec.session, 0u);
    EXPECT_EQ(b.m_drv.get_session(), 0u);
    EXPECT_FALSE(b.m_remote.get_connect_record().session_open);
    EXPECT_EQ(b.m_dev->open_sessions(), 0);
    // The identity survives the disconnect.
    EXPECT_EQ(b.m_cfg.get_serial_number(), "KVR5XAAA1234567");
    // Switching off while no session is open returns 2 and changes nothing.
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_OFF), 2u);
}

TEST(cfg_remote_connect, second_connect_is_refused_and_keeps_the_session)
{
    binding_t b("N605X", "N605X");
    b.m_dev->on(IDN, EXAMPLE_IDN);
    ASSERT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 0u);
    std::uint32_t session = b.m_cfg.get_connect_record().session;
    b.m_dev->clear_writes();
    // A second switch-on while connected returns 3, sends nothing and keeps the one open session.
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 3u);
    EXPECT_EQ(b.m_cfg.get_connect_record().session, session);
    EXPECT_EQ(b.m_drv.get_session(), session);
    EXPECT_EQ(b.m_dev->open_sessions(), 1);
    EXPECT_TRUE(b.m_dev->writes().empty());
}

TEST(cfg_remote_connect, open_failure_changes_nothing)
{
    binding_t b("N605X", "N605X");
    b.m_dev->fail_open(VI_ERROR_RSRC_NFOUND);
    // When opening fails, the return is 1 and opened_once stays false, unlike after a successful
    // connect and disconnect.
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 1u);
    remote_connect_record_t rec = b.m_cfg.get_connect_record();
    EXPECT_FALSE(rec.session_open);
    EXPECT_FALSE(rec.opened_once);
    EXPECT_EQ(rec.session, 0u);
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_OFF), 2u);
}

TEST(cfg_remote_connect, wrong_model_is_refused_with_the_session_left_open)
{
    binding_t b("N604X", "N604X");
    b.m_dev->on(IDN, EXAMPLE_IDN);
    testing::internal::CaptureStdout();
    // A model mismatch returns 4 and prints a message, but leaves the session open. The stored
    // identity stays empty and nothing is switched off, and switching off then returns 0 because
    // the session is still open.
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              TMO_LINE + "model is not match, expect N604X, but device is KVRN605X!\n");
    EXPECT_TRUE(b.m_cfg.get_connect_record().session_open);
    EXPECT_EQ(b.m_dev->open_sessions(), 1);
    EXPECT_EQ(b.m_dev->writes(), std::vector<std::string>{IDN});  // nothing switched
    EXPECT_EQ(b.m_cfg.get_device_model(), "");
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_OFF), 0u);
}

TEST(cfg_remote_connect, lower_case_model_is_found_but_does_not_match)
{
    binding_t b("N605X", "N605X");
    // A model read from *IDN? is not upper-cased, so a lower-case model mismatches. It is also not
    // empty, so no private query is sent.
    b.m_dev->on(IDN, "Maker,kvrn605x,KVR5XAAA1234567,1.01.01.02\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              TMO_LINE + "model is not match, expect N605X, but device is kvrn605x!\n");
    EXPECT_EQ(b.m_dev->writes(), std::vector<std::string>{IDN});  // private query not needed
}

TEST(cfg_remote_connect, bootloader_manufacturer_skips_private_query)
{
    binding_t b("N605X", "N605X");
    // A private-query answer is set up, but with this reply it is never asked for: only *IDN? is
    // written and the model stays empty.
    b.m_dev->on(IDN, "RID Az Udo,BOOT,0,1\n");
    b.m_dev->on(PRI, "KVRN605X\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              TMO_LINE + "model is not match, expect N605X, but device is !\n");
    EXPECT_EQ(b.m_dev->writes(), std::vector<std::string>{IDN});
}

TEST(cfg_remote_connect, private_identification_supplies_a_missing_model)
{
    binding_t b("R720X", "R720X");
    // An *IDN? reply with an empty model leads to the private query. Its answer is upper-cased and
    // cut at the family name, dropping the leading text and the trailing blank and CRLF. The R720X
    // driver then sends its own SOURCE commands to switch off.
    b.m_dev->on(IDN, "Maker,,,2.0.0.1\n");
    b.m_dev->on(PRI, "ver 1 kvrr720x \r\n");
    ASSERT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 0u);
    EXPECT_EQ(b.m_cfg.get_device_model(), "KVRR720X");
    EXPECT_EQ(b.m_cfg.get_version(), "2.0.0.1");
    EXPECT_EQ(b.m_dev->writes(),
              (std::vector<std::string>{IDN, PRI, "SOURCE:OUTPUT OFF\n", "SOURCE:LIST:STATE OFF\n",
                                        "SOURCE:OUTPUT OFF\n"}));
}

TEST(cfg_remote_connect, failed_idn_query_still_tries_private_identification_then_fails)
{
    binding_t b("N605X", "N605X");
    // No *IDN? reply is set, so that query fails. The private query is still sent and answered,
    // yet connect returns 4.
    b.m_dev->on(PRI, "KVRN605X\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), TMO_LINE + "get device information fail!\n");
    EXPECT_EQ(b.m_dev->writes(), (std::vector<std::string>{IDN, PRI}));
    cfg_device_info_t info;
    // read_device_info returns false here but still fills in the model from the private answer.
    EXPECT_FALSE(cfg_remote_t::read_device_info(b.m_remote, b.m_cfg.get_connect_record().session, info));
    EXPECT_EQ(info.model, "KVRN605X");
}

TEST(cfg_remote_connect, commander_asks_nothing)
{
    // The commander driver connects without writing anything and without setting a device model.
    binding_t b("commander", "commander");
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 0u);
    EXPECT_TRUE(b.m_dev->writes().empty());
    EXPECT_EQ(b.m_cfg.get_device_model(), "");
}

// reply is what the device answers to the product-ID query, id is what query_product_id must
// return, connect is the expected connect_change result, and out is the output expected after the
// time-out line.
struct product_id_row_t {
    const char* reply;
    int id;
    std::uint32_t connect;
    const char* out;
};

class cfg_product_id_t : public ::testing::TestWithParam<product_id_row_t> {};

TEST_P(cfg_product_id_t, bootloader_driver_accepts_power_supply_identifiers_only)
{
    const product_id_row_t& r = GetParam();
    binding_t b("bootloader", "bootloader");
    b.m_dev->on(PID, r.reply);
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), r.connect);
    EXPECT_EQ(cfg_remote_t::query_product_id(b.m_remote, b.m_cfg.get_connect_record().session), r.id);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, TMO_LINE + r.out);
    // The product-ID query is written twice: once by connect_change and once by the direct
    // query_product_id call above.
    EXPECT_EQ(b.m_dev->writes(), (std::vector<std::string>{PID, PID}));
}

const char* const NOT_PSU = "the device is not power supply!\n";

// The rows probe the edges: 59, 560, 700 and 1400 are refused, while 60, 559, 600, 659, 800, 899,
// 1300 and 1399 are accepted. Like stoi, parsing skips leading blanks and stops at trailing text,
// so " 61abc" gives 61. Unparsable or overflowing replies print the stoi exception once for each
// of the two queries, and the not-power-supply line once, during connect.
INSTANTIATE_TEST_SUITE_P(
    bounds, cfg_product_id_t,
    ::testing::Values(
        product_id_row_t{"559\n", 559, 0, ""}, product_id_row_t{"560\n", -1, 4, NOT_PSU},
        product_id_row_t{"1399\n", 1399, 0, ""}, product_id_row_t{"1400\n", -1, 4, NOT_PSU},
        product_id_row_t{"60\n", 60, 0, ""}, product_id_row_t{"59\n", -1, 4, NOT_PSU},
        product_id_row_t{"600\n", 600, 0, ""}, product_id_row_t{"659\n", 659, 0, ""},
        product_id_row_t{"700\n", -1, 4, NOT_PSU}, product_id_row_t{"800\n", 800, 0, ""},
        product_id_row_t{"899\n", 899, 0, ""}, product_id_row_t{"1300\n", 1300, 0, ""},
        product_id_row_t{" 42x\n", -1, 4, NOT_PSU}, product_id_row_t{" 61abc\n", 61, 0, ""},
        product_id_row_t{"x\n", -1, 4,
                         "Invalid argument exception caught: stoi\n"
                         "the device is not power supply!\n"
                         "Invalid argument exception caught: stoi\n"},
        product_id_row_t{"", -1, 4,
                         "Invalid argument exception caught: stoi\n"
                         "the device is not power supply!\n"
                         "Invalid argument exception caught: stoi\n"},
        product_id_row_t{"99999999999\n", -1, 4,
                         "Out of range exception caught: stoi\n"
                         "the device is not power supply!\n"
                         "Out of range exception caught: stoi\n"}));

// Without any product-ID reply the query fails; connect returns 4 and prints only the
// not-power-supply line, with no stoi exception.
TEST(cfg_product_id, failed_query_is_minus_one)
{
    binding_t b("bootloader", "bootloader");
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), TMO_LINE + NOT_PSU);
}

struct idn_row_t {
    const char* name;
    const char* reply;
    cfg_device_info_t info;
};

class cfg_idn_parse_t : public ::testing::TestWithParam<idn_row_t> {};

TEST_P(cfg_idn_parse_t, fields)
{
    cfg_device_info_t got;
    cfg_remote_t::parse_idn_reply(GetParam().reply, got);
    EXPECT_EQ(got.manufacturer, GetParam().info.manufacturer);
    EXPECT_EQ(got.model, GetParam().info.model);
    EXPECT_EQ(got.serial_number, GetParam().info.serial_number);
    EXPECT_EQ(got.version, GetParam().info.version);
}

// The rows show that fields are not assigned purely by position: a serial-like first field leaves
// the manufacturer empty, an XQV model leaves the model taken from the third field, and a fifth
// field is never used. A reply without a terminator loses its last character, and a blank reply is
// kept whole as the manufacturer.
INSTANTIATE_TEST_SUITE_P(
    replies, cfg_idn_parse_t,
    ::testing::Values(
        idn_row_t{"example", EXAMPLE_IDN, {"Maker", "KVRN605X", "KVR5XAAA1234567", "1.01.01.02"}},
        idn_row_t{"lower_case_model", "Maker,kvrn605x,KVR5XAAA1234567,1.01.01.02\n",
                  {"Maker", "kvrn605x", "KVR5XAAA1234567", "1.01.01.02"}},
        idn_row_t{"no_terminator_loses_last_char", "Maker,KVRN605X,KVR5XAAA1234567,1.01.01.02",
                  {"Maker", "KVRN605X", "KVR5XAAA1234567", "1.01.01.0"}},
        idn_row_t{"five_fields_only_four_read", "Maker,KVRN605X,KVR5XAAA1234567,1.01.01.02,9.9.9.9\n",
                  {"Maker", "KVRN605X", "KVR5XAAA1234567", "1.01.01.02"}},
        idn_row_t{"model_in_fifth_field_ignored", "A,B,C,D,KVRN605X\n", {"A", "", "", ""}},
        idn_row_t{"xqv_family_and_short_serial", "Other,XQVN601X,KVR12,1.2.3.4\n",
                  {"Other", "KVR12", "", "1.2.3.4"}},
        idn_row_t{"serial_first_blocks_manufacturer", "KVR5XAAA1234567,Maker,KVRN605X,1.0.0.0\n",
                  {"", "KVRN605X", "KVR5XAAA1234567", "1.0.0.0"}},
        idn_row_t{"empty_reply", "", {"", "", "", ""}},
        idn_row_t{"blank_reply", " \r\n", {" \r\n", "", "", ""}},
        idn_row_t{"empty_fields", ",,,\n", {"", "", "", ""}}),
    [](const ::testing::TestParamInfo<idn_row_t>& i) { return std::string(i.param.name); });

TEST(cfg_remote_names, strip_family_prefix_and_match)
{
    // As these cases show, three leading characters are removed, and anything of three characters
    // or fewer gives an empty string.
    EXPECT_EQ(cfg_remote_t::strip_family_prefix("KVRN605X"), "N605X");
    EXPECT_EQ(cfg_remote_t::strip_family_prefix("KVRD"), "D");
    EXPECT_EQ(cfg_remote_t::strip_family_prefix("KVR"), "");
    EXPECT_EQ(cfg_remote_t::strip_family_prefix(""), "");
    drv_if_t drv(nullptr, "N605X");
    cfg_remote_t cfg(&drv, nullptr);
    cfg.set_model("N605X");
    // After the prefix is removed, the model must equal the expected one exactly: both KVR and XQV
    // prefixes pass, while a trailing newline, lower case or a missing character fail.
    EXPECT_TRUE(cfg.model_matches("KVRN605X"));
    EXPECT_TRUE(cfg.model_matches("XQVN605X"));
    EXPECT_FALSE(cfg.model_matches("KVRN605X\n"));
    EXPECT_FALSE(cfg.model_matches("kvrn605x"));
    EXPECT_FALSE(cfg.model_matches("KVRN605"));
    EXPECT_EQ(cfg.get_model(), "N605X");
}

TEST(cfg_remote_private, upper_cases_and_cuts_from_the_family_name)
{
    const std::string res = "TEST0::CFGPRI::INSTR";
    auto dev = visa_test::register_device(res);
    remote_main_t remote;
    std::uint32_t s = 0;
    ASSERT_EQ(remote.open(res, s), 0);
    dev->on(PRI, "model: kvrn605x\r\n");
    // The answer is upper-cased and taken from the family name up to the following whitespace.
    // With no family name the whole answer is returned upper-cased, newline included, and an empty
    // answer gives "".
    EXPECT_EQ(cfg_remote_t::private_identify(remote, s), "KVRN605X");
    dev->on(PRI, "abc xqvh210x\n");
    EXPECT_EQ(cfg_remote_t::private_identify(remote, s), "XQVH210X");
    dev->on(PRI, "unknown\n");
    EXPECT_EQ(cfg_remote_t::private_identify(remote, s), "UNKNOWN\n");
    dev->on(PRI, "");
    EXPECT_EQ(cfg_remote_t::private_identify(remote, s), "");
    // Makes the next read fail; private_identify then returns "" instead of raising an error.
    dev->fail_reads(1);
    EXPECT_EQ(cfg_remote_t::private_identify(remote, s), "");
    remote.close(s);
    visa_test::unregister_device(res);
}

TEST(cfg_remote_death, empty_models_assert)
{
    // The threadsafe style runs each death check in a fresh run of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    drv_if_t drv(nullptr, "N605X");
    cfg_remote_t cfg(&drv, nullptr);
    // An empty model passed to set_model, or a model_matches call before any model is set, aborts
    // on an assertion naming the empty model.
    EXPECT_DEATH(cfg.set_model(""), "!model.empty\\(\\).*cfg_remote");
    EXPECT_DEATH(cfg.model_matches("KVRN605X"), "!m_model.empty\\(\\)");
}

}  // namespace

namespace {

// Whatever an instrument answers, splitting it neither throws nor keeps
// more than the reply held.
TEST(cfg_idn_parse, arbitrary_replies_are_handled)
{
    std::uint32_t seed = 777;
    // A linear congruential generator with a fixed seed, so every run draws the same replies; each
    // draw returns the top 8 bits of the state.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    const char alphabet[] = "KVRXQVkvr.,, \r\n0123456789ABN";
    for (int round = 0; round < 20000; ++round) {
        std::string reply;
        unsigned len = next() % 48;
        for (unsigned k = 0; k < len; ++k)
            reply += (round % 3 == 0) ? static_cast<char>(next())
                                      : alphabet[next() % (sizeof alphabet - 1)];
        cfg_device_info_t info;
        cfg_remote_t::parse_idn_reply(reply, info);
        std::size_t total = info.manufacturer.size() + info.model.size() +
                            info.serial_number.size() + info.version.size();
        // The four fields together may hold at most one character more than the reply itself.
        ASSERT_LE(total, reply.size() + 1) << reply;
    }
}

}  // namespace

namespace {

// An identification reply longer than one read fails the query; its tail
// is not taken for the private identification's answer.
TEST(cfg_remote_connect, overlong_idn_reply_does_not_leak_into_the_next_query)
{
    binding_t b("N605X", "N605X");
    // The reply has an overlong serial field and names KVRN604X twice. It must fail as a whole,
    // and none of its tail may be read as the answer to the private query.
    b.m_dev->on(IDN, "Maker,KVRN604X," + std::string(400, 'x') + ",KVRN604X\n");
    b.m_dev->on(PRI, "KVRN605X\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.m_cfg.connect_change(PLIB_SWITCH_ON), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), TMO_LINE + "get device information fail!\n");
    cfg_device_info_t info;
    EXPECT_FALSE(cfg_remote_t::read_device_info(b.m_remote, b.m_cfg.get_connect_record().session, info));
    // The model comes from the clean private answer, not from the KVRN604X left over in the
    // overlong reply.
    EXPECT_EQ(info.model, "KVRN605X");
}

}  // namespace
