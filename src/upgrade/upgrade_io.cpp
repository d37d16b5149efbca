/*
 * Forwards each I/O call unchanged to a remote_main_t that this object creates and owns, so the
 * engine's connections stay apart from the bundle's service; every return value is the remote
 * service's own.
 */
#include "upgrade/upgrade_io.h"

#include "remote/remote_main.h"

// The service lives exactly as long as this object.
upgrade_remote_io_t::upgrade_remote_io_t() : m_remote(new remote_main_t) {}

upgrade_remote_io_t::~upgrade_remote_io_t() = default;

int upgrade_remote_io_t::open(const std::string& resource, std::uint32_t& session)
{
    return m_remote->open(resource, session);
}

int upgrade_remote_io_t::close(std::uint32_t session)
{
    return m_remote->close(session);
}

int upgrade_remote_io_t::write(std::uint32_t session, const std::string& data)
{
    return m_remote->write(session, data);
}

int upgrade_remote_io_t::read(std::uint32_t session, std::string& reply)
{
    return m_remote->read(session, reply);
}

int upgrade_remote_io_t::find_resource(std::vector<std::string>& out)
{
    return m_remote->find_resource(out);
}

int upgrade_remote_io_t::set_timeout(std::uint32_t session, int ms)
{
    return m_remote->set_timeout(session, ms);
}
