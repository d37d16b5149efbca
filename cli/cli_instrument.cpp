#include "cli_instrument.h"

#include "plib/plib.h"
#include "visa/visa.h"

namespace cli {

namespace {

std::string strip_line_end(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

}  // namespace

std::string status_text(int status)
{
    return remote_main_t::status_text(status) + " (" + std::to_string(status) + ")";
}

instrument_t::instrument_t(int timeout_ms) : m_timeout_ms(timeout_ms)
{
    m_remote.install_notify([this](plib_remote_notify_t n) {
        if (n == PLIB_REMOTE_NOTIFY_DISCONNECT)
            m_lost.store(true);
    });
}

instrument_t::~instrument_t()
{
    m_drv.reset();
    if (m_open)
        m_remote.close(m_session);
    m_remote.install_notify(nullptr);
}

bool instrument_t::open(const std::string& resource, std::string& error)
{
    m_resource = resource;
    if (m_remote.rm_status() != 0) {
        error = "cannot open the VISA resource manager: " + status_text(m_remote.rm_status());
        return false;
    }
    const int st = m_remote.open(resource, m_session);
    if (st != 0) {
        error = resource + ": cannot open: " + status_text(st);
        return false;
    }
    m_open = true;
    m_remote.set_timeout(m_session, m_timeout_ms);
    return true;
}

int instrument_t::query(const std::string& command, std::string& reply)
{
    std::string cmd = command;
    if (cmd.empty() || cmd.back() != '\n')
        cmd += '\n';
    reply.clear();
    std::string part;
    int st = m_remote.query(m_session, cmd, part, 0);
    reply = part;
    // A long reply fills whole reads first; a bound keeps a babbling peer finite.
    constexpr std::size_t max_reply = 1u << 20;
    while (st == VI_SUCCESS_MAX_CNT && reply.size() < max_reply) {
        part.clear();
        st = m_remote.read(m_session, part);
        reply += part;
    }
    return st == VI_SUCCESS_MAX_CNT ? VI_ERROR_IO : st;
}

int instrument_t::write(const std::string& command)
{
    std::string cmd = command;
    if (cmd.empty() || cmd.back() != '\n')
        cmd += '\n';
    return m_remote.write(m_session, cmd);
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
    if (info.model.empty() && info.manufacturer != cfg_remote_t::bootloader_manufacturer)
        info.model = cfg_remote_t::private_identify(m_remote, m_session);
    m_info = info;
    std::string model = cfg_remote_t::strip_family_prefix(info.model);
    if (is_bootloader()) {
        // A bootloader names its product only in the private identification.
        model = cfg_remote_t::strip_family_prefix(cfg_remote_t::private_identify(m_remote, m_session));
    }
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
    m_drv = std::make_unique<drv_if_t>(&m_remote, m_model);
    m_drv->set_session(m_session);
    // Slow firmware loses a command that follows the previous one too soon.
    m_drv->wait_interval(0);
    return true;
}

}  // namespace cli
