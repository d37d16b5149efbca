/*
 * Implements instrument_t. open gets a VISA resource manager and a session with the I/O time-out.
 * identify reads "*IDN?" straight on that session and falls back to the private identification,
 * which starts the remote service on first use. attach_driver runs identify, then builds the
 * model's driver over the same session. open must succeed before either of them, and the
 * destructor tears down in the reverse order.
 */
#include "cli_instrument.h"

#include "plib/plib.h"
#include "visa/visa.h"

#include <algorithm>

namespace cli {

namespace {

std::string strip_line_end(std::string s)
{
    // Removes every trailing CR and LF, e.g. "A,B\r\n" becomes "A,B".
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

}  // namespace

std::string status_text(int status)
{
    return remote_main_t::status_text(status) + " (" + std::to_string(status) + ")";
}

instrument_t::instrument_t(int timeout_ms) : m_timeout_ms(timeout_ms) {}

instrument_t::~instrument_t()
{
    // The driver goes first because it holds a pointer to the remote service, and the notify hook
    // is cleared before the service dies so no notice reaches this object afterwards.
    m_drv.reset();
    if (m_remote)
        m_remote->install_notify(nullptr);
    m_remote.reset();
    // The session is closed only when viOpen succeeded, while a nonzero m_rm means the manager was
    // opened even if the session was not.
    if (m_open)
        viClose(m_session);
    if (m_rm != 0)
        viClose(m_rm);
}

remote_main_t& instrument_t::remote()
{
    if (!m_remote) {
        m_remote = std::make_unique<remote_main_t>();
        // The hook captures this; a disconnect notice sets the atomic m_lost, which lost() reads
        // from any thread.
        m_remote->install_notify([this](plib_remote_notify_t n) {
            if (n == PLIB_REMOTE_NOTIFY_DISCONNECT)
                m_lost.store(true);
        });
    }
    return *m_remote;
}

bool instrument_t::open(const std::string& resource, std::string& error)
{
    m_resource = resource;
    ViSession rm = VI_NULL;
    const ViStatus rm_st = viOpenDefaultRM(&rm);
    if (rm_st != VI_SUCCESS) {
        error = "cannot open the VISA resource manager: " + status_text(rm_st);
        return false;
    }
    // Storing the manager before viOpen lets the destructor close it even when the session fails
    // to open.
    m_rm = rm;
    ViSession s = VI_NULL;
    const ViStatus st = viOpen(m_rm, resource.c_str(), VI_NULL, 0, &s);
    if (st != VI_SUCCESS) {
        error = resource + ": cannot open: " + status_text(st);
        return false;
    }
    m_session = s;
    m_open = true;
    // The time-out is in milliseconds; the status of setting it is not checked.
    viSetAttribute(m_session, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(m_timeout_ms));
    return true;
}

int instrument_t::query(const std::string& command, std::string& reply)
{
    // Clearing first means a failed write returns with an empty reply.
    reply.clear();
    int st = write(command);
    if (st != VI_SUCCESS)
        return st;
    // A long reply fills whole reads first; a bound keeps a babbling peer finite.
    constexpr std::size_t max_reply = 1u << 20;
    unsigned char buf[4096];
    do {
        ViUInt32 got = 0;
        // VI_SUCCESS_MAX_CNT means the buffer filled before the message ended, so another read
        // follows: a 10000-byte reply arrives as 4096, 4096 and 1808 bytes.
        st = viRead(m_session, buf, sizeof buf, &got);
        reply.append(reinterpret_cast<const char*>(buf), std::min<std::size_t>(got, sizeof buf));
    } while (st == VI_SUCCESS_MAX_CNT && reply.size() < max_reply);
    // Stopping at the cap while the device still has data reports VI_ERROR_IO and keeps the
    // partial reply.
    return st == VI_SUCCESS_MAX_CNT ? VI_ERROR_IO : st;
}

int instrument_t::write(const std::string& command)
{
    std::string cmd = command;
    // A newline terminator is added unless present; an empty command sends just "\n".
    if (cmd.empty() || cmd.back() != '\n')
        cmd += '\n';
    ViUInt32 done = 0;
    return viWrite(m_session, reinterpret_cast<const unsigned char*>(cmd.data()), static_cast<ViUInt32>(cmd.size()),
                   &done);
}

bool instrument_t::identify(std::string& error)
{
    // No pause between the write and the read: both transports wait for the
    // reply, and the private query below keeps the program's own pause.
    std::string reply;
    const int st = query("*IDN?", reply);
    if (st != 0) {
        error = m_resource + ": no identification: " + status_text(st);
        return false;
    }
    if (strip_line_end(reply).empty()) {
        error = m_resource + ": empty identification reply";
        return false;
    }
    cfg_device_info_t info;
    cfg_remote_t::parse_idn_reply(reply, info);
    // The private query runs only when "*IDN?" named no model and the manufacturer is not the
    // bootloader's.
    if (info.model.empty() && info.manufacturer != cfg_remote_t::bootloader_manufacturer)
        info.model = cfg_remote_t::private_identify(remote(), m_session);
    m_info = info;
    std::string model = cfg_remote_t::strip_family_prefix(info.model);
    // m_info keeps the "*IDN?" values; only the catalogue lookup uses the privately reported name.
    if (is_bootloader()) {
        // A bootloader names its product only in the private identification.
        model = cfg_remote_t::strip_family_prefix(cfg_remote_t::private_identify(remote(), m_session));
    }
    // An unknown name leaves m_model empty, which attach_driver rejects as unsupported.
    m_model = plib_product_catalogue_t::instance().contains(model) ? model : std::string();
    return true;
}

bool instrument_t::attach_driver(std::string& error)
{
    if (!identify(error))
        return false;
    if (m_model.empty()) {
        error = m_resource + ": not a supported power supply (identified as \"" + m_info.model + "\")";
        return false;
    }
    if (is_bootloader()) {
        error = m_resource + ": the instrument is in its bootloader (finish or repeat the upgrade first)";
        return false;
    }
    // remote() starts the service if identify did not, and the driver shares this session.
    m_drv = std::make_unique<drv_if_t>(&remote(), m_model);
    m_drv->set_session(m_session);
    // Slow firmware loses a command that follows the previous one too soon.
    m_drv->wait_interval(0);
    return true;
}

}  // namespace cli
