// An instrument with a bootloader, behind the engine's I/O path, for tests
// of the engine's decisions without a network.
#pragma once

#include "upgrade/upgrade_format.h"
#include "upgrade/upgrade_io.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Shared between a test and the fake: the test sets replies and faults before the engine runs and
// reads back what the engine sent. The fake keeps only a reference, so this object must outlive
// it.
struct upgrade_fake_state_t {
    // What the instrument answers.
    std::string idn = "Maker,KVRN605X,KVR5XAAA1234567,1.01.01.02\n";
    // Answered to "*IDN?" while in_boot is set; "*UPGRADE" sets in_boot and "*GOTOMAIN" clears it,
    // and neither command queues a reply.
    std::string boot_idn = "RID Az Udo,BOOT,0,1.0\n";
    std::string product_reply = "120\n";  // empty: no answer
    std::string private_reply;            // empty: no answer
    std::string cpu_reply;                // empty: no answer
    bool in_boot = false;
    // When false, a start packet sent in boot mode queues no echo, so the engine's next read times
    // out.
    bool answer_start = true;
    std::vector<std::string> resources;
    // Packet number refused this many times.
    std::uint32_t refuse_packet = 0;
    // Each send of packet refuse_packet uses up one refusal: packet 3 with refuse_times 2 is
    // rejected twice, then accepted on the third send.
    int refuse_times = 0;
    // Every transfer fails after this many writes (-1: never).
    int drop_after_writes = -1;

    // What the engine did.
    std::vector<std::string> commands;  // plain commands and "<start>", "<data N>", "<status N>"
    std::vector<std::string> opened;
    // Accepted bodies are placed at packet number times length, e.g. packet 2 of 4096 bytes at
    // offset 8192, and the vector grows as needed.
    std::vector<std::uint8_t> image;
    std::uint32_t chunk = 0;
    int writes = 0;
    int open_sessions = 0;
    // A single reply slot: one read takes it, and a later answering write overwrites anything
    // still unread.
    std::string pending;
};

class upgrade_fake_io_t : public upgrade_io_t {
public:
    explicit upgrade_fake_io_t(upgrade_fake_state_t& s) : m_s(s) {}

    int open(const std::string& resource, std::uint32_t& session) override
    {
        m_s.opened.push_back(resource);
        if (_dropped()) {
            return tmo;
        }
        // Sessions are numbered from 1, so read and write can treat 0 as no session.
        session = ++m_next;
        ++m_s.open_sessions;
        return 0;
    }
    int close(std::uint32_t) override
    {
        --m_s.open_sessions;
        return 0;
    }
    int set_timeout(std::uint32_t, int) override { return 0; }
    int find_resource(std::vector<std::string>& out) override
    {
        out = m_s.resources;
        return 0;
    }
    int read(std::uint32_t session, std::string& reply) override
    {
        if (session == 0 || _dropped() || m_s.pending.empty()) {
            return tmo;
        }
        reply.swap(m_s.pending);
        m_s.pending.clear();
        return 0;
    }
    int write(std::uint32_t session, const std::string& data) override
    {
        if (session == 0) {
            return inv_object;
        }
        // Counted before the drop check: with drop_after_writes 2, writes 1 and 2 succeed, and
        // every later write, open and read fails.
        ++m_s.writes;
        if (_dropped()) {
            return tmo;
        }
        upgrade_packet_header_t h;
        // Only a parsable header with one of these two magics is a packet. Anything else is a text
        // command compared exactly, so "*IDN?" must carry its newline.
        if (upgrade_parse_packet_header(data, h) && (h.magic == "UPGRADE1" || h.magic == "USBTMC01")) {
            _packet(h, data);
            return 0;
        }
        m_s.commands.push_back(data);
        if (data == "*IDN?\n") {
            m_s.pending = m_s.in_boot ? m_s.boot_idn : m_s.idn;
        } else if (data == "system:product:id?") {
            m_s.pending = m_s.product_reply;
        } else if (data == "IDN-QRVL-PRI?") {
            m_s.pending = m_s.private_reply;
        } else if (data == "*CPU?") {
            m_s.pending = m_s.cpu_reply;
        } else if (data == "*UPGRADE") {
            m_s.in_boot = true;
        } else if (data == "*GOTOMAIN") {
            m_s.in_boot = false;
        }
        return 0;
    }

    static constexpr int tmo = int(0xBFFF0015u);
    static constexpr int inv_object = int(0xBFFF000Eu);

private:
    bool _dropped() const { return m_s.drop_after_writes >= 0 && m_s.writes > m_s.drop_after_writes; }

    void _packet(const upgrade_packet_header_t& h, const std::string& data)
    {
        const auto* body = reinterpret_cast<const std::uint8_t*>(data.data()) + UPGRADE_PACKET_HEADER_SIZE;
        const std::size_t size = data.size() - UPGRADE_PACKET_HEADER_SIZE;
        if (h.kind == UPGRADE_PACKET_START) {
            m_s.commands.push_back("<start " + h.magic + ">");
            if (m_s.in_boot && m_s.answer_start) {
                m_s.pending = data;
            }
            return;
        }
        if (h.kind == UPGRADE_PACKET_DATA) {
            m_s.commands.push_back("<data " + std::to_string(h.number) + ">");
            // Accepted only in boot mode, with a length field equal to the body size and a
            // checksum matching the body. The refusal below can still override it.
            m_accept = m_s.in_boot && h.length == size && upgrade_checksum(body, size) == h.checksum;
            if (m_s.refuse_times > 0 && h.number == m_s.refuse_packet) {
                --m_s.refuse_times;
                m_accept = false;
            }
            if (m_accept) {
                m_s.chunk = h.length;
                const std::size_t at = std::size_t(h.number) * h.length;
                if (m_s.image.size() < at + size) {
                    m_s.image.resize(at + size);
                }
                std::copy(body, body + size, m_s.image.begin() + std::ptrdiff_t(at));
            }
            return;
        }
        if (h.kind == UPGRADE_PACKET_STATUS) {
            m_s.commands.push_back("<status " + std::to_string(h.number) + ">");
            // Echoes the status packet's header plus one byte: 1 if the last data packet was
            // accepted, otherwise 0.
            m_s.pending = data.substr(0, UPGRADE_PACKET_HEADER_SIZE) + char(m_accept ? 1 : 0);
        }
    }

    upgrade_fake_state_t& m_s;
    std::uint32_t m_next = 0;
    // Outcome of the latest data packet, read by the status packet that follows it; false before
    // any data packet has arrived.
    bool m_accept = false;
};
