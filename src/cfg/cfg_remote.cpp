/*
 * Checks and drives the session of one instrument binding. connect_change(ON) opens a VISA session
 * through the remote service, records it in the connect record under m_record_mutex, publishes the
 * record to the service, hands the session to the driver and then runs _identify. Identification
 * sends "*IDN?", the private identification or the product-ID query, each through query_whole so
 * that an overlong reply cannot leak into the next query. A bootloader is accepted when its
 * product ID falls in the listed ranges. Any other device must report a model that matches m_model
 * once stripped.
 */
#include "cfg/cfg_remote.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "drv/drv_assert.h"
#include "drv/drv_if.h"
#include "visa/visa.h"

namespace {

// Delays in milliseconds passed to remote.query with the matching identification command.
constexpr int k_idn_delay_ms = 50;
constexpr int k_private_delay_ms = 30;
constexpr int k_product_id_delay_ms = 30;

bool is_terminator_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ASCII only: the process locale must not change what matches.
std::string to_upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// True when the upper-cased token contains either family marker anywhere, e.g. "kvrn605x" and
// "xKVR" both match.
bool names_family(const std::string& token)
{
    std::string up = to_upper(token);
    return up.find("KVR") != std::string::npos || up.find("XQV") != std::string::npos;
}

// A reply that fills a whole read is read to its end and dropped, so that
// its tail cannot become the answer to the next query; the status stays
// the failed one.
int query_whole(remote_main_t& remote, std::uint32_t session, const std::string& cmd,
                std::string& reply, int delay_ms, drv_if_t* pace)
{
    // The lambda bundles the query and its drain so that pacing wraps both as one transfer; the
    // status of the query, not of the drain reads, is what the caller sees.
    auto transfer = [&] {
        int st = remote.query(session, cmd, reply, delay_ms);
        if (st == VI_SUCCESS_MAX_CNT) {
            constexpr int k_max_drain_reads = 64;
            std::string rest;
            int more = st;
            // The drain loop is capped at 64 reads so a device that keeps replying with full
            // buffers cannot hold the caller forever.
            for (int n = 0; n < k_max_drain_reads && more == VI_SUCCESS_MAX_CNT; ++n)
                more = remote.read(session, rest);
        }
        return st;
    };
    // With a driver, transfer runs inside pace->paced; without one it runs directly.
    return pace ? pace->paced(transfer) : transfer();
}

}  // namespace

cfg_remote_t::cfg_remote_t(drv_if_t* drv, remote_main_t* remote, cfg_device_t* owner)
    : m_drv(drv), m_remote(remote), m_owner(owner)
{
}

void cfg_remote_t::set_model(const std::string& model)
{
    DRV_ASSERT(!model.empty());
    m_model = model;
}

// The record is copied under the lock and published after the lock is released. _publish_record
// takes the same non-recursive mutex through get_connect_record, so calling it while holding the
// lock would deadlock.
void cfg_remote_t::set_connect_record(const remote_connect_record_t& record)
{
    {
        std::lock_guard<std::mutex> lock(m_record_mutex);
        m_record = record;
    }
    _publish_record();
}

remote_connect_record_t cfg_remote_t::get_connect_record() const
{
    std::lock_guard<std::mutex> lock(m_record_mutex);
    return m_record;
}

void cfg_remote_t::_publish_record()
{
    if (m_remote)
        m_remote->set_connect_record(get_connect_record());
}

std::uint32_t cfg_remote_t::connect_change(plib_switch_t state)
{
    return state == PLIB_SWITCH_ON ? _connect() : _disconnect();
}

// Order matters here: the record is updated and published before the driver gets the session, and
// identification runs last on the open session. A refused identification leaves the session open
// and recorded as open, so connect_change(OFF) is what closes it.
std::uint32_t cfg_remote_t::_connect()
{
    const remote_connect_record_t rec = get_connect_record();
    if (rec.session_open)
        return CONNECT_ALREADY_OPEN;
    if (!m_remote || !m_drv)
        return CONNECT_VISA_FAILED;
    std::uint32_t session = 0;
    if (m_remote->open(rec.resource, session) != 0)
        return CONNECT_VISA_FAILED;
    // Failures counted on an earlier connection say nothing about this one.
    m_remote->reset_failures();
    {
        std::lock_guard<std::mutex> lock(m_record_mutex);
        m_record.session = session;
        m_record.opened_once = true;
        m_record.session_open = true;
    }
    _publish_record();
    m_drv->set_session(session);
    m_remote->set_timeout(session, io_timeout_ms);
    return _identify();
}

// When close fails, the record still says the session is open and the driver keeps it.
std::uint32_t cfg_remote_t::_disconnect()
{
    const remote_connect_record_t rec = get_connect_record();
    if (!rec.session_open)
        return CONNECT_NOT_OPEN;
    if (!m_remote || m_remote->close(rec.session) != 0)
        return CONNECT_VISA_FAILED;
    {
        std::lock_guard<std::mutex> lock(m_record_mutex);
        m_record.session_open = false;
        m_record.session = 0;
    }
    _publish_record();
    if (m_drv)
        m_drv->set_session(0);
    return CONNECT_OK;
}

// A bootloader is judged only by its product ID, and a commander is accepted without any query.
// Every other device must answer the identification and match m_model. m_info changes only on that
// last, successful path.
std::uint32_t cfg_remote_t::_identify()
{
    if (m_drv->is_bootloader()) {
        if (query_product_id(*m_remote, get_connect_record().session, m_drv) == -1) {
            std::cout << "the device is not power supply!" << std::endl;
            return CONNECT_REFUSED;
        }
        return CONNECT_OK;
    }
    if (m_drv->is_commander())
        return CONNECT_OK;

    cfg_device_info_t info;
    if (!read_device_info(*m_remote, get_connect_record().session, info, m_drv)) {
        std::cout << "get device information fail!" << std::endl;
        return CONNECT_REFUSED;
    }
    if (!model_matches(info.model)) {
        std::cout << "model is not match, expect " << m_model << ", but device is " << info.model
                  << "!" << std::endl;
        return CONNECT_REFUSED;
    }
    m_info = info;
    // A freshly connected instrument starts with every output and list off.
    for (plib_ch_t ch : m_drv->get_channels()) {
        m_drv->set_output(ch, PLIB_SWITCH_OFF);
        m_drv->set_list_state(ch, PLIB_SWITCH_OFF);
    }
    return CONNECT_OK;
}

bool cfg_remote_t::model_matches(const std::string& identified) const
{
    DRV_ASSERT(!m_model.empty());
    // m_model is asserted non-empty, so an identified text of three characters or fewer, which
    // strips to empty, never matches.
    return strip_family_prefix(identified) == m_model;
}

// Drops the first three characters: "KVRN605X" gives "N605X", while "KVR" gives empty because of
// the four-character minimum.
std::string cfg_remote_t::strip_family_prefix(const std::string& model)
{
    if (model.size() < 4)
        return std::string();
    return model.substr(3);
}

// The last character is taken to be the terminator and replaced by a comma, so every field ends in
// a comma. An empty or all-blank reply gets a comma appended instead. At most four fields are
// read. A family token of more than ten characters becomes the serial number and a shorter one the
// model. A token with more than two dots is the version. Otherwise a token becomes the
// manufacturer only while both serial and manufacturer are empty.
void cfg_remote_t::parse_idn_reply(const std::string& reply, cfg_device_info_t& info)
{
    std::string text = reply;
    bool blank = std::all_of(text.begin(), text.end(), is_terminator_blank);
    if (blank)
        text += ',';
    else
        text.back() = ',';

    std::string::size_type pos = 0;
    for (int taken = 0; taken < 4; ++taken) {
        std::string::size_type comma = text.find(',', pos);
        if (comma == std::string::npos)
            break;
        std::string token = text.substr(pos, comma - pos);
        pos = comma + 1;

        if (!token.empty()) {
            // Family tokens are only claimed while a model or serial slot is still free; after
            // that, such a token falls through to the version and manufacturer tests.
            if (info.model.empty() || info.serial_number.empty()) {
                if (names_family(token)) {
                    if (token.size() > 10)
                        info.serial_number = token;
                    else
                        info.model = token;
                    continue;
                }
            }
            if (std::count(token.begin(), token.end(), '.') > 2) {
                info.version = token;
                continue;
            }
        } else if (!info.model.empty() && !info.serial_number.empty()) {
            continue;
        }
        if (info.serial_number.empty() && info.manufacturer.empty())
            info.manufacturer = token;
    }
}

// The private identification runs whenever no model was parsed and the manufacturer is not the
// bootloader one, even if "*IDN?" itself failed. The return value reflects only the "*IDN?" query.
bool cfg_remote_t::read_device_info(remote_main_t& remote, std::uint32_t session,
                                    cfg_device_info_t& info, drv_if_t* pace)
{
    std::string reply;
    bool ok = query_whole(remote, session, "*IDN?\n", reply, k_idn_delay_ms, pace) == 0;
    if (ok)
        parse_idn_reply(reply, info);
    if (info.model.empty() && info.manufacturer != bootloader_manufacturer)
        info.model = private_identify(remote, session, pace);
    return ok;
}

std::string cfg_remote_t::private_identify(remote_main_t& remote, std::uint32_t session, drv_if_t* pace)
{
    std::string reply;
    if (query_whole(remote, session, "IDN-QRVL-PRI?\n", reply, k_private_delay_ms, pace) != 0)
        return reply;
    // The reply is upper-cased first. "KVR" is searched before "XQV", and the model runs from the
    // marker to the end with trailing blanks trimmed. With neither marker present, the whole
    // upper-cased reply is returned untrimmed.
    std::string up = to_upper(reply);
    std::string::size_type at = up.find("KVR");
    if (at == std::string::npos)
        at = up.find("XQV");
    if (at == std::string::npos)
        return up;
    std::string model = up.substr(at);
    while (!model.empty() && is_terminator_blank(model.back()))
        model.pop_back();
    return model;
}

int cfg_remote_t::query_product_id(remote_main_t& remote, std::uint32_t session, drv_if_t* pace)
{
    std::string reply;
    if (query_whole(remote, session, "SYSTEM:PRODUCT:ID?\n", reply, k_product_id_delay_ms, pace) != 0)
        return -1;

    // Decimal integer after leading blanks, like the standard conversion,
    // but without depending on the process locale.
    const char* p = reply.data();
    const char* end = p + reply.size();
    while (p != end && (is_terminator_blank(*p) || *p == '\v' || *p == '\f'))
        ++p;
    // from_chars accepts no leading '+', so a single '+' is skipped. It is left in place when
    // followed by '-', which then makes the parse fail as invalid.
    if (p != end && *p == '+' && p + 1 != end && *(p + 1) != '-')
        ++p;
    int id = 0;
    // Trailing text after the digits is ignored: " +605\r\n" parses to 605, which lies in
    // 600..659, so 605 is returned.
    auto res = std::from_chars(p, end, id, 10);
    if (res.ec == std::errc::invalid_argument) {
        std::cout << "Invalid argument exception caught: stoi" << std::endl;
        return -1;
    }
    if (res.ec == std::errc::result_out_of_range) {
        std::cout << "Out of range exception caught: stoi" << std::endl;
        return -1;
    }
    bool power_supply = (id >= 60 && id <= 559) || (id >= 600 && id <= 659) ||
                        (id >= 800 && id <= 849) || (id >= 850 && id <= 899) ||
                        (id >= 1300 && id <= 1399);
    return power_supply ? id : -1;
}
