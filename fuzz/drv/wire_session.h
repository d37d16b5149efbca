#pragma once
// One remote service and one open session on a recording device, shared by
// every run of a fuzz target: the replies of a run are queued, the target
// talks, and whatever was left unread is drained.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "remote/remote_main.h"
#include "visa/visa.h"
#include "visa/visa_test_backend.h"

struct fuzz_wire_session_t {
    static constexpr const char* resource = "TEST0::FUZZ::INSTR";

    static fuzz_wire_session_t& instance()
    {
        // Never destroyed: the service thread must outlive every run.
        static fuzz_wire_session_t* s = new fuzz_wire_session_t();
        return *s;
    }

    remote_main_t m_remote;
    std::shared_ptr<visa_test::recording_device_t> m_dev;
    std::uint32_t m_session = 0;

    // Splits the input into replies at 0x1E (kept out of the reply), so
    // that mutations keep whole replies apart; the first byte chooses which
    // of the first transfers fail.
    void load(const std::uint8_t* data, std::size_t size, std::uint8_t fail_bits)
    {
        if (fail_bits & 1)
            m_dev->fail_reads(1 + ((fail_bits >> 1) & 3), (fail_bits & 16) ? VI_ERROR_CONN_LOST : VI_ERROR_TMO);
        if (fail_bits & 8)
            m_dev->fail_writes(1);
        std::string cur;
        for (std::size_t k = 0; k < size; ++k) {
            if (data[k] == 0x1E) {
                m_dev->queue_reply(cur);
                cur.clear();
            } else {
                cur.push_back(static_cast<char>(data[k]));
            }
        }
        m_dev->queue_reply(cur);
    }

    // Unread replies and armed failures must not leak into the next run.
    void drain()
    {
        m_dev->fail_writes(0);
        m_dev->fail_reads(0);
        std::string rest;
        while (m_remote.read(m_session, rest) != VI_ERROR_TMO) {
        }
        m_dev->clear_writes();
    }

private:
    fuzz_wire_session_t()
    {
        m_dev = visa_test::register_device(resource);
        if (m_remote.open(resource, m_session) != 0)
            __builtin_trap();
    }
};
