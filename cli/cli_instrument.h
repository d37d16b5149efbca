// One instrument as arbelctl uses it: a VISA session, the identity the
// program reads, and the model's driver.
//
// Unlike the program's connect, opening here changes nothing on the
// instrument: a script switches an output on in one call and measures in
// the next, so outputs and lists are left as they are.
//
// The session is opened and its own queries ("*IDN?", scpi text) are made
// on the calling thread, straight through the VISA calls: a one-shot
// command then starts no thread and hands nothing over.  The remote service
// (a thread of its own) is started only for what needs it: the driver and
// the private identification.  Both use the same session; the calls never
// overlap, since every caller here waits for its call to finish.
#pragma once

#include "cfg/cfg_remote.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace cli {

// Exit statuses.
enum exit_status_t : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,  // instrument or I/O failure
    EXIT_USAGE = 2,   // bad command line or value
};

class instrument_t {
public:
    explicit instrument_t(int timeout_ms);
    ~instrument_t();
    instrument_t(const instrument_t&) = delete;
    instrument_t& operator=(const instrument_t&) = delete;

    // Opens the resource and sets the I/O time-out; false with `error`.
    bool open(const std::string& resource, std::string& error);
    // Identification as the program reads it ("*IDN?" split, the private
    // query when the reply names no model); false with `error` when the
    // instrument does not answer.
    bool identify(std::string& error);
    // identify(), then the driver of the identified model; false when the
    // instrument is no supported model.
    bool attach_driver(std::string& error);

    // The remote service, started on first use.
    remote_main_t& remote();
    std::uint32_t session() const { return m_session; }
    const std::string& resource() const { return m_resource; }
    const cfg_device_info_t& info() const { return m_info; }
    bool is_bootloader() const { return m_info.manufacturer == cfg_remote_t::bootloader_manufacturer; }
    // Catalogue name ("N605X"); empty before identify() or when unknown.
    const std::string& model() const { return m_model; }
    drv_if_t* drv() { return m_drv.get(); }
    // True once the remote service counted six failed transfers in a row
    // (calls through the driver; this object's own queries do not count).
    bool lost() const { return m_lost.load(); }

    // Text query without a pause between write and read, on the calling
    // thread; the reply is read to its end (replies longer than one read
    // come in several).
    int query(const std::string& command, std::string& reply);
    int write(const std::string& command);

private:
    int m_timeout_ms;
    std::string m_resource;
    std::uint32_t m_rm = 0;
    std::uint32_t m_session = 0;
    bool m_open = false;
    // Declared after the session: destroyed (and its thread stopped) first.
    std::unique_ptr<remote_main_t> m_remote;
    cfg_device_info_t m_info;
    std::string m_model;
    std::unique_ptr<drv_if_t> m_drv;
    std::atomic<bool> m_lost{false};
};

// Text of a VISA status for messages ("VI_ERROR_TMO ..." or the code).
std::string status_text(int status);

}  // namespace cli
