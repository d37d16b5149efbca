// Test harness around the kvr_sim program.
//
// The test executable runs inside its own network namespace (registered
// with arbel_add_test(... NETNS ...)), so every 127.0.0.x address and port
// 111 are free.  The harness starts kvr_sim as a child process, waits until
// every instrument answers, hands out VISA resource names, switches faults
// through the child's standard input (a channel no SCPI client can reach),
// and stops the child by its PID in the destructor, also when a test fails.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct kvr_sim_instrument_t {
    std::string model;                  // catalogue name, e.g. "N605X"
    std::string address;                // "127.0.0.2"
    std::string serial;                 // empty: the simulator's default
    double load_ohm = 0;                // 0: the simulator's default (10 ohm)
    std::vector<std::string> options;   // further key=value words of kvr_sim --instrument
};

struct kvr_sim_options_t {
    // Restart time of "*UPGRADE"; shorter than the instruments' 8 s so that
    // tests stay quick (the upgrade engine waits 8 s whatever the value).
    int restart_ms = 1000;
    int start_timeout_ms = 10000;       // bound of start-up and the first answers
    std::vector<std::string> extra_args;
};

class kvr_sim_harness_t {
public:
    explicit kvr_sim_harness_t(std::vector<kvr_sim_instrument_t> instruments, kvr_sim_options_t opt = {});
    ~kvr_sim_harness_t();
    kvr_sim_harness_t(const kvr_sim_harness_t&) = delete;
    kvr_sim_harness_t& operator=(const kvr_sim_harness_t&) = delete;

    // True when the child started and every instrument answered in time.
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    pid_t pid() const { return m_pid; }
    std::size_t size() const { return m_instruments.size(); }

    const std::string& address(std::size_t i) const;
    std::string vxi11_resource(std::size_t i) const;   // "TCPIP0::127.0.0.x::inst0::INSTR"
    std::string socket_resource(std::size_t i) const;  // "TCPIP0::127.0.0.x::5025::SOCKET"

    // Faults (true when the simulator accepted the command).
    bool fault_drop(std::size_t i, bool on = true);
    bool fault_stall(std::size_t i, bool on = true);
    bool fault_delay(std::size_t i, int ms);
    bool fault_garbage(std::size_t i, bool on = true);
    bool fault_empty(std::size_t i, bool on = true);
    bool fault_vanish(std::size_t i, bool on = true);
    bool fault_refuse_packets(std::size_t i, int n);
    bool clear_faults(std::size_t i);

    bool set_load(std::size_t i, int ch, double ohm);     // ch 1-based; ohm 0: open circuit
    // "application", "bootloader" or "restarting"; empty on failure
    std::string mode(std::size_t i);
    bool wait_mode(std::size_t i, const std::string& mode, int timeout_ms);
    // Bytes the bootloader accepted, in packet order.
    std::vector<std::uint8_t> bootloader_image(std::size_t i);
    // The instrument's internal state ("ch1.output" -> "1", ...).
    std::map<std::string, std::string> state(std::size_t i);
    // Runs one SCPI command inside the simulator, bypassing the network.
    std::string scpi(std::size_t i, const std::string& command);
    // Polls "*IDN?" over the SCPI socket until it answers.
    bool wait_answering(std::size_t i, int timeout_ms);

    // One raw control line; returns the reply line ("" when the child is gone).
    std::string control(const std::string& line, int timeout_ms = 10000);
    // Stops the child (SIGTERM, then SIGKILL after 3 s) and reaps it.
    void stop();
    // After stop(): the child's exit code (0 for a clean stop; a sanitizer
    // report in the child makes it non-zero), 128 + signal when killed,
    // -1 when it never ran.
    int exit_status() const { return m_exit_status; }

private:
    bool _start();
    bool _read_line(std::string& line, int timeout_ms);
    bool _ok_reply(const std::string& line);

    std::vector<kvr_sim_instrument_t> m_instruments;
    kvr_sim_options_t m_opt;
    bool m_ok = false;
    std::string m_error;
    pid_t m_pid = -1;
    int m_exit_status = -1;
    std::uint16_t m_scpi_port = 5025;  // --scpi-port among the extra arguments
    int m_in = -1;   // child's stdin
    int m_out = -1;  // child's stdout
    std::string m_buf;
    std::mutex m_mutex;
};

// Minimal raw SCPI socket client for tests (blocking, bounded by time-outs).
class kvr_sim_socket_t {
public:
    kvr_sim_socket_t() = default;
    ~kvr_sim_socket_t();
    kvr_sim_socket_t(const kvr_sim_socket_t&) = delete;
    kvr_sim_socket_t& operator=(const kvr_sim_socket_t&) = delete;

    bool connect(const std::string& address, std::uint16_t port = 5025, int timeout_ms = 2000);
    void close();
    bool is_open() const { return m_fd >= 0; }
    bool send(const std::string& bytes);
    // One reply line without its line feed; nullopt on time-out or closed connection.
    std::optional<std::string> read_line(int timeout_ms = 2000);
    // Exactly n bytes; nullopt on time-out or closed connection.
    std::optional<std::string> read_bytes(std::size_t n, int timeout_ms = 2000);
    std::optional<std::string> query(const std::string& command, int timeout_ms = 2000);
    // True when the peer closed the connection (reads EOF/error within the time).
    bool closed_by_peer(int timeout_ms = 2000);

private:
    bool _fill(int timeout_ms);
    int m_fd = -1;
    std::string m_buf;
};
