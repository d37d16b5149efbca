/*
 * Firmware upgrade engines. upgrade_t keeps the settings, report callback, resource name, cancel
 * flag and ending text under one mutex. It copies them into run fields at the start of each run
 * and offers a cancellable pause and progress reporting. upgrade_ads_v1_t identifies the
 * instrument, sends it into its bootloader and reconnects. It then sends a start packet and
 * streams the decoded image in chunks, each confirmed by a status query and sent up to three
 * times, and ends with *GOTOMAIN. The ending text records why a run stopped; the v2 and cfg
 * engines return 0 and transfer nothing.
 */
#include "upgrade/upgrade.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

// A read returned data: VISA's success and completion codes are not negative
// (a reply that filled the buffer is still a reply).
bool _read_ok(int status)
{
    return status >= 0;
}

// Decimal integer at the start of the reply (blanks before it allowed, text
// after it ignored).  False when there is no number or it does not fit.
bool _parse_decimal(const std::string& reply, int& out)
{
    std::size_t i = 0;
    while (i < reply.size() && std::isspace(static_cast<unsigned char>(reply[i]))) {
        ++i;
    }
    // One leading plus sign is skipped by hand because from_chars rejects it, while a minus is
    // parsed by from_chars itself; for example "  +42,x" gives 42 and "abc" gives false.
    if (i < reply.size() && reply[i] == '+') {
        ++i;
    }
    const char* b = reply.data() + i;
    const char* e = reply.data() + reply.size();
    int v = 0;
    const auto r = std::from_chars(b, e, v);
    // from_chars reports a value too large for int as an error, so it is rejected; ptr equal to b
    // means no digit was read.
    if (r.ec != std::errc() || r.ptr == b) {
        return false;
    }
    out = v;
    return true;
}

// A query whose pause was cut short by a cancel: nothing was read.
constexpr int cancelled_status = -1;

std::string _to_text(long long v)
{
    // 24 bytes hold any long long in decimal: at most 19 digits plus a sign.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

// ---- upgrade_t ----

upgrade_t::upgrade_t() = default;
upgrade_t::~upgrade_t() = default;

// The setters change the shared copy only; a run that has started keeps the copy _begin_run took,
// so a change applies from the next run on.
void upgrade_t::set_report(upgrade_report_t report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_report = std::move(report);
}

void upgrade_t::set_settings(const upgrade_settings_t& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = settings;
}

upgrade_settings_t upgrade_t::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void upgrade_t::set_resource_name(const std::string& resource)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resource = resource;
}

std::string upgrade_t::resource_name() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resource;
}

void upgrade_t::cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancel = true;
    }
    // Notified after the lock is released, so a _pause waiting on the flag wakes at once and sees
    // it set.
    m_cancel_cv.notify_all();
}

// _begin_run does not reset the flag, so after a cancel this must run before a new upgrade, or the
// new run stops at its first check.
void upgrade_t::clear_cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancel = false;
}

bool upgrade_t::cancelled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancel;
}

std::string upgrade_t::ending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ending;
}

void upgrade_t::_set_ending(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = text;
}

// Waits up to ms milliseconds and wakes early on a cancel; returns false when cancelled. A zero or
// negative ms does not wait but still reports the flag, and after cancel() a _pause(100) returns
// false at once.
bool upgrade_t::_pause(int ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ms > 0) {
        m_cancel_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_cancel; });
    }
    return !m_cancel;
}

// The run reads these copies without locking. upgrade_file calls this and upgrade calls it again,
// so the later copy is the one the transfer uses.
void upgrade_t::_begin_run()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_run_settings = m_settings;
    m_run_report = m_report;
    m_run_resource = m_resource;
    m_ending.clear();
}

void upgrade_t::_debug(const char* function, const std::string& text) const
{
    const std::string line = std::string("[UPGRADE_DEBUG ]: ") + function + ": " + text;
    // Debug lines go to the settings' debug sink when one is set, and otherwise to standard
    // output.
    if (m_run_settings.debug_sink) {
        m_run_settings.debug_sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A non-empty info also becomes the ending text; progress-only reports pass an empty info and
// leave the ending alone.
void upgrade_t::_report(int progress, const std::string& info)
{
    if (!info.empty()) {
        _set_ending(info);
    }
    if (m_run_report) {
        m_run_report(progress, info);
    }
}

int upgrade_t::upgrade_file(const std::string& path)
{
    _begin_run();
    // Opened at the end so that tellg gives the file size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        _debug(__func__, std::string("cannot open ") + path);
        _report(0, UPGRADE_MSG_UNREADABLE);
        return -1;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        _report(0, UPGRADE_MSG_UNREADABLE);
        return -1;
    }
    // Larger than the work buffer: broken, and nothing is read or allocated.
    if (std::uint64_t(size) > UPGRADE_MAX_FILE_SIZE) {
        _debug(__func__, UPGRADE_MSG_BROKEN);
        _report(0, UPGRADE_MSG_BROKEN);
        return -1;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    in.seekg(0);
    // An empty file skips the read and is passed on as an empty buffer.
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size)) {
        _debug(__func__, std::string("cannot read ") + path);
        _report(0, UPGRADE_MSG_UNREADABLE);
        return -1;
    }
    // upgrade takes the settings snapshot again before using it.
    return upgrade(data);
}

// ---- upgrade_ads_v1_t ----

upgrade_ads_v1_t::upgrade_ads_v1_t() = default;
upgrade_ads_v1_t::~upgrade_ads_v1_t() = default;

int upgrade_ads_v1_t::upgrade(const std::vector<std::uint8_t>& data)
{
    _begin_run();
    // Checked here as well because data can reach upgrade directly, without passing through
    // upgrade_file.
    if (data.size() > UPGRADE_MAX_FILE_SIZE) {
        _debug(__func__, UPGRADE_MSG_BROKEN);
        _report(0, UPGRADE_MSG_BROKEN);
        return -1;
    }
    // A factory in the settings supplies the I/O object; otherwise an upgrade_remote_io_t is made.
    // Either way the object lives only for this run.
    m_io = m_run_settings.io_factory ? m_run_settings.io_factory()
                                     : std::unique_ptr<upgrade_io_t>(new upgrade_remote_io_t);
    const int rc = _do_upgrade(data, m_run_resource);
    // Closing here covers every return path of _do_upgrade; _close_session does nothing when the
    // session is already 0.
    _close_session();
    m_io.reset();
    return rc;
}

int upgrade_ads_v1_t::_do_upgrade(const std::vector<std::uint8_t>& data, const std::string& resource_name)
{
    // Per-run identification state is reset so that nothing from an earlier run carries over.
    m_progress = 0;
    m_resource_name = resource_name;
    m_serial_number.clear();
    m_is_bootmode = false;
    m_is_j000c_st = false;
    m_is_f207 = false;
    m_is_private_id = false;
    m_product_id = -1;
    m_last_packet_number = 0;
    m_last_packet_checksum = 0;
    // The connection type comes from the resource name, and a USB name also yields the serial
    // number used later to find the instrument again. A name with neither keeps the connection
    // type from before.
    if (resource_name.find("USB") != std::string::npos) {
        m_connect_type = UPGRADE_CONN_USB;
        m_serial_number = get_serial_number_from_usb_resource_name(resource_name);
    } else if (resource_name.find("TCPIP") != std::string::npos) {
        m_connect_type = UPGRADE_CONN_TCPIP;
    } else {
        _debug(__func__, "The resource_name is incorrect!");
    }
    // Narrowed to int8_t; a -1 from the query stays -1 and is what update_thread_process checks
    // for.
    m_product_id = std::int8_t(query_kvr_product_id());
    _debug(__func__, "upgrade_data_arr_size :" + _to_text(static_cast<long long>(data.size())));
    return update_thread_process(data, m_connect_type, m_is_j000c_st, m_is_f207, m_product_id);
}

std::string upgrade_ads_v1_t::get_serial_number_from_usb_resource_name(const std::string& resource_name)
{
    const std::string serial = upgrade_serial_from_usb_resource(resource_name);
    _debug(__func__, "serial_number: " + serial);
    return serial;
}

int upgrade_ads_v1_t::query_kvr_product_id()
{
    int product_id = -1;
    if (cancelled()) {
        return -1;  // nothing touched yet
    }
    // A failed open leaves session 0 and goes on; the queries below then find out whether anything
    // answers.
    if (m_io->open(m_resource_name, m_session) != 0) {
        m_session = 0;
        _debug(__func__, "open resource failure!");
    } else if (m_run_settings.io_timeout_ms > 0) {
        m_io->set_timeout(m_session, m_run_settings.io_timeout_ms);
    }

    std::string reply;
    _query("*IDN?\n", reply, 100);
    if (cancelled()) {
        return -1;
    }
    // A reply containing this marker means the instrument already runs its bootloader, so it is
    // not told to enter it again and its session stays open.
    if (reply.find("RID Az Udo") != std::string::npos) {
        m_is_bootmode = true;
        _debug(__func__, "m_is_bootmode = TRUE");
    }

    int value = 0;
    const int st = _query("system:product:id?", reply, 100);
    if (cancelled()) {
        return -1;
    }
    // A reply that is not a number counts as no answer.
    if (_read_ok(st) && !reply.empty() && _parse_decimal(reply, value)) {
        product_id = value;
        _debug(__func__, "new product_id:" + _to_text(product_id));
    } else {
        _debug(__func__, "system:product:id? failure");
        _query("IDN-QRVL-PRI?", reply, 100);
        if (cancelled()) {
            return -1;
        }
        const std::size_t pos = reply.find("KVR");
        if (pos == std::string::npos) {
            _close_session();
            _report(m_progress, UPGRADE_MSG_ADS_MISMATCH);
            return -1;
        }
        // The model runs from the prefix to the end of the reply, minus one trailing newline.
        std::string model = reply.substr(pos);
        if (!model.empty() && model.back() == '\n') {
            model.pop_back();
        }
        // Maps the model name to an id. -1 means unknown; a known id marks the instrument as
        // private, which later makes a USB run search for its new resource name.
        product_id = upgrade_private_product_id(model);
        if (product_id != -1) {
            m_is_private_id = true;
        }
        _debug(__func__, "private model: " + model + ", product_id:" + _to_text(product_id));
        if (model == "KVRJ310C") {
            m_is_j000c_st = true;
            _debug(__func__, "m_is_j000c_st = TRUE");
        }
        // This query sets m_is_f207, which keeps 2048-byte chunks even over TCP/IP.
        _query("*CPU?", reply, 100);
        if (reply.find("STM32F207VET6") != std::string::npos) {
            m_is_f207 = true;
        }
    }

    // An instrument we cannot identify is not put into its bootloader, where
    // nothing would take it out again.
    if (std::int8_t(product_id) == -1 || cancelled()) {
        return -1;
    }
    // Only with a known id is the instrument told to enter its bootloader.
    normal_open_device_process();
    return product_id;
}

void upgrade_ads_v1_t::normal_open_device_process()
{
    if (m_is_bootmode) {
        return;
    }
    // After *UPGRADE the session is closed, and the run waits restart_wait_ms, or less if
    // cancelled, before it opens the instrument again.
    _write("*UPGRADE");
    _close_session();
    _pause(int(m_run_settings.restart_wait_ms));
}

int upgrade_ads_v1_t::update_thread_process(const std::vector<std::uint8_t>& data, int connect_type,
                                            bool is_j000c_st, bool is_f207, std::int8_t product_id)
{
    if (cancelled()) {
        return _stop_cancelled();
    }
    if (product_id == -1) {
        _debug(__func__, UPGRADE_MSG_INVALID_ID);
        if (ending().empty()) {  // else the identification reported why
            _set_ending(UPGRADE_MSG_INVALID_ID);
        }
        _close_session();
        return -1;
    }

    if (!m_is_bootmode) {
        // On USB a private-id instrument is looked up again among all resources by its serial
        // number. If no USB resource matches, the old name is reopened.
        if (m_is_private_id && connect_type == UPGRADE_CONN_USB) {
            if (is_j000c_st) {
                // For this variant the search matches a fixed serial string instead of the one
                // read from the resource name.
                m_serial_number = "KVR00000000000";
                _debug(__func__, "KVRJ310C ST Version, m_serial_number become :" + m_serial_number);
            }
            std::vector<std::string> found;
            m_io->find_resource(found);
            for (const std::string& r : found) {
                if (r.find("USB") != std::string::npos && r.find(m_serial_number) != std::string::npos) {
                    m_resource_name = r;
                    _debug(__func__, "Old upgrade enter bootloader,find resource success!");
                    break;
                }
            }
        }
        // Reopens after the restart; in boot mode this is skipped because the session from
        // identification was never closed.
        if (m_io->open(m_resource_name, m_session) != 0) {
            m_session = 0;
            _debug(__func__, "Enter bootloader,open resource failure!");
        } else if (m_run_settings.io_timeout_ms > 0) {
            m_io->set_timeout(m_session, m_run_settings.io_timeout_ms);
        }
    }

    if (cancelled()) {
        return _stop_cancelled();
    }
    const std::string magic = is_j000c_st ? UPGRADE_MAGIC_J310C : UPGRADE_MAGIC;
    std::string reply;
    // The start reply's content is not inspected; only a successful read counts.
    const int start_status = _query(upgrade_start_packet(magic), reply, 100);
    if (cancelled()) {
        return _stop_cancelled();
    }
    if (!_read_ok(start_status)) {
        _report(m_progress, UPGRADE_MSG_NO_UPDATE_MODE);
        // It may still be listening: do not leave it in its bootloader.
        _goto_main();
        _close_session();
        return -1;
    }
    // The pause result is not checked here; a cancel during it is caught at the next check inside
    // the transfer.
    _pause(100);

    bool ok = false;
    if (is_j000c_st) {
        _debug(__func__, "KVRJ310C ST, Execute old_upgrade_process!");
        ok = old_upgrade_process(data);
    } else {
        std::vector<std::uint8_t> work;
        std::size_t length = 0;
        if (decode_upgrade_file(data, work, length)) {
            // Chunks are 1024 bytes over TCP/IP unless m_is_f207 is set, and 2048 otherwise. The
            // image length is rounded up to whole chunks and the buffer padded with 0xFF; for
            // example a length of 5000 with 1024-byte chunks becomes 5120.
            const std::size_t chunk = (connect_type == UPGRADE_CONN_TCPIP && !is_f207) ? 1024 : 2048;
            const std::size_t rounded = (length + chunk - 1) / chunk * chunk;
            work.resize(UPGRADE_IMAGE_OFFSET + rounded, 0xFF);
            // The rounded length is sent before the first data packet.
            _write("FILE:LEN " + _to_text(static_cast<long long>(rounded)));
            ok = new_upgrade(work.data() + UPGRADE_IMAGE_OFFSET, rounded, chunk, UPGRADE_MAGIC);
        }
    }

    // A failure caused by a cancel ends as cancelled, with no *GOTOMAIN.
    if (!ok && cancelled()) {
        return _stop_cancelled();
    }
    if (ok) {
        _goto_main();
        _debug(__func__, UPGRADE_MSG_SUCCESS);
        _report(m_progress, UPGRADE_MSG_SUCCESS);
    } else {
        _debug(__func__, UPGRADE_MSG_FAILURE);
        // The failing step reported its own message; this one only stands
        // when it did not.
        if (ending().empty()) {
            _set_ending(UPGRADE_MSG_FAILURE);
        }
    }
    _close_session();
    // Returns 0 once the transfer stage was reached, whether it succeeded or failed; the outcome
    // is in ending(). -1 is returned for stops before that stage and for cancels.
    return 0;
}

bool upgrade_ads_v1_t::decode_upgrade_file(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& work,
                                           std::size_t& image_length)
{
    // Decodes data into work using the product id and the settings key, and returns the image
    // length. Broken and mismatching files both send *GOTOMAIN so the instrument leaves its
    // bootloader.
    switch (upgrade_decode_file(data.data(), data.size(), work, m_product_id, m_run_settings.key, image_length)) {
    case UPGRADE_DECODE_OK:
        return true;
    case UPGRADE_DECODE_BROKEN:
        _debug(__func__, UPGRADE_MSG_BROKEN);
        _report(m_progress, UPGRADE_MSG_BROKEN);
        _goto_main();
        return false;
    case UPGRADE_DECODE_MISMATCH:
        _goto_main();
        _debug(__func__, UPGRADE_MSG_MISMATCH);
        _report(m_progress, UPGRADE_MSG_MISMATCH);
        return false;
    }
    // Any other decode result counts as a failure, with no report.
    return false;
}

bool upgrade_ads_v1_t::new_upgrade(const std::uint8_t* image, std::size_t length, std::size_t chunk,
                                   const std::string& magic)
{
    // An empty image sends nothing and counts as done at 100.
    if (length < 1) {
        m_progress = 100;
        return true;
    }
    std::vector<std::uint8_t> buf(chunk);
    std::uint32_t number = 0;
    std::size_t sent = 0;
    std::string reply;
    while (sent < length) {
        const std::size_t n = std::min(chunk, length - sent);
        std::copy(image + sent, image + sent + n, buf.begin());
        // A short last chunk is padded with 0xFF to full size, so every packet carries chunk bytes
        // and the checksum covers the padding too.
        std::fill(buf.begin() + std::ptrdiff_t(n), buf.end(), std::uint8_t(0xFF));
        const std::string packet = upgrade_data_packet(magic, number, buf.data(), buf.size());
        m_last_packet_number = number;
        m_last_packet_checksum = upgrade_checksum(buf.data(), buf.size());
        const std::string status = upgrade_status_packet(magic, m_last_packet_number, m_last_packet_checksum);
        // Each packet is sent at most three times: a status other than accepted resends the same
        // packet, and the third refusal ends the transfer.
        for (int sends = 1;; ++sends) {
            // Between packets: a cancelled transfer just stops.
            if (cancelled()) {
                return false;
            }
            _write(packet);
            if (!_pause(100)) {
                return false;
            }
            // A failed status read ends the transfer at once, without any retry.
            const int st = _query(status, reply, 50);
            if (cancelled()) {
                return false;
            }
            if (!_read_ok(st)) {
                _goto_main();
                _report(m_progress, UPGRADE_MSG_NO_STATUS);
                return false;
            }
            if (upgrade_status_of_reply(reply) == UPGRADE_STATUS_ACCEPTED) {
                break;
            }
            if (sends == 3) {
                const std::string msg = "FileNum:" + _to_text(number) + " Send 3 times";
                _debug(__func__, msg);
                _goto_main();
                _report(m_progress, msg);
                return false;
            }
        }
        ++number;
        sent += n;
        // From the bytes actually sent, so it ends at 100 and never passes it.
        m_progress = int(std::uint64_t(sent) * 100u / length);
        _debug(__func__, "upgrade process :" + _to_text(m_progress));
        // Progress reports pass an empty info so the ending text is kept; for example, 1024 of
        // 5120 bytes reports 20.
        _report(m_progress, "");
    }
    return true;
}

bool upgrade_ads_v1_t::old_upgrade_process(const std::vector<std::uint8_t>& data)
{
    // In the old format a fixed header at the start of the file is checked and then skipped; the
    // rest is sent unchanged in 2048-byte chunks.
    if (!upgrade_j310c_header_ok(data.data(), data.size())) {
        _report(m_progress, UPGRADE_MSG_MISMATCH);
        _goto_main();
        return false;
    }
    return new_upgrade(data.data() + UPGRADE_J310C_HEADER_SIZE, data.size() - UPGRADE_J310C_HEADER_SIZE, 2048,
                       UPGRADE_MAGIC_J310C);
}

int upgrade_ads_v1_t::_write(const std::string& data)
{
    return m_io->write(m_session, data);
}

int upgrade_ads_v1_t::_read(std::string& reply)
{
    // The reply is cleared first, so a failed read leaves it empty.
    reply.clear();
    return m_io->read(m_session, reply);
}

int upgrade_ads_v1_t::_query(const std::string& cmd, std::string& reply, int delay_ms)
{
    reply.clear();
    const int st = _write(cmd);
    // A failed write returns its status at once, without pausing or reading.
    if (st < 0) {
        return st;
    }
    if (!_pause(delay_ms)) {
        // cancelled_status is negative, so _read_ok treats a cancelled query as no answer.
        return cancelled_status;
    }
    return _read(reply);
}

void upgrade_ads_v1_t::_goto_main()
{
    // After a cancel the image may be partial: the bootloader must not start it.
    if (cancelled()) {
        return;
    }
    _write("*GOTOMAIN");
}

void upgrade_ads_v1_t::_close_session(const char* caller)
{
    // Session 0 means no session is open, so repeated closes do nothing.
    if (m_session == 0) {
        return;
    }
    if (m_io->close(m_session) != 0) {
        _debug(caller, "close resource failure!");
    }
    m_session = 0;
}

int upgrade_ads_v1_t::_stop_cancelled(const char* caller)
{
    // Records the cancel as the ending text and closes the session; each caller returns the -1.
    _debug(caller, UPGRADE_MSG_CANCELLED);
    _set_ending(UPGRADE_MSG_CANCELLED);
    _close_session(caller);
    return -1;
}

// ---- the engines that transfer nothing ----

int upgrade_ads_v2_t::upgrade(const std::vector<std::uint8_t>&)
{
    // Accepts any data and returns 0 without contacting an instrument.
    return 0;
}

int upgrade_cfg_t::upgrade(const std::vector<std::uint8_t>&)
{
    return 0;
}

