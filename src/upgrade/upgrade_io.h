// The upgrade engine's path to the instrument.  The engine normally talks
// through a VISA remote service of its own; tests may give it another path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class remote_main_t;

class upgrade_io_t {
public:
    virtual ~upgrade_io_t() = default;
    // Each returns the VISA status: 0 success, negative errors, positive
    // completion codes.
    virtual int open(const std::string& resource, std::uint32_t& session) = 0;
    virtual int close(std::uint32_t session) = 0;
    virtual int write(std::uint32_t session, const std::string& data) = 0;
    virtual int read(std::uint32_t session, std::string& reply) = 0;
    virtual int find_resource(std::vector<std::string>& out) = 0;
    virtual int set_timeout(std::uint32_t session, int ms) = 0;
};

// Through a remote service owned by this object (its own "remote" thread).
class upgrade_remote_io_t : public upgrade_io_t {
public:
    upgrade_remote_io_t();
    ~upgrade_remote_io_t() override;
    int open(const std::string& resource, std::uint32_t& session) override;
    int close(std::uint32_t session) override;
    int write(std::uint32_t session, const std::string& data) override;
    int read(std::uint32_t session, std::string& reply) override;
    int find_resource(std::vector<std::string>& out) override;
    int set_timeout(std::uint32_t session, int ms) override;

private:
    std::unique_ptr<remote_main_t> m_remote;
};
