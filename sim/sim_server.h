// Network side of one simulated instrument: portmapper (TCP and UDP),
// VXI-11 core channel and raw SCPI socket on the instrument's own address,
// served by one thread per instrument so that a stalled or slow instrument
// never holds up another.
#pragma once

#include "sim_instrument.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvr_sim {

struct sim_server_options_t {
    std::uint16_t portmap_port = 111;
    std::uint16_t vxi11_port = 9009;
    std::uint16_t scpi_port = 5025;
    int restart_ms = 8000;
    // An unterminated SCPI socket message counts as complete after this
    // much silence (bootloader commands are written without a line feed).
    int idle_ms = 40;
};

struct sim_faults_t {
    bool drop = false;
    bool stall = false;
    bool garbage = false;
    bool empty = false;
    bool vanish = false;
    int delay_ms = 0;
};

class sim_server_t {
public:
    sim_server_t(const sim_model_t& model, const sim_instrument_config_t& cfg, int index,
                 const sim_server_options_t& opt, const sim_faults_t& faults, int refuse);
    ~sim_server_t();
    sim_server_t(const sim_server_t&) = delete;
    sim_server_t& operator=(const sim_server_t&) = delete;

    // Binds the listeners (unless the instrument starts vanished) and starts the thread.
    bool start(std::string& err);
    void stop();

    // Runs one control command on the instrument's thread; returns the reply line.
    std::string control(const std::vector<std::string>& words);

    const std::string& address() const { return m_cfg.address; }

private:
    struct out_msg_t {
        std::string data;
        std::size_t pos = 0;
        sim_time_t due{};
    };
    struct link_t {
        std::string in;
        std::deque<out_msg_t> out;
        bool msg_open = false;
    };
    struct pending_read_t {
        std::uint32_t xid = 0;
        std::int32_t lid = 0;
        std::uint32_t request = 0;
        bool term = false;
        char term_char = 0;
        sim_time_t deadline{};
    };
    enum class kind_t { pmap, vxi, scpi };
    struct conn_t {
        int fd = -1;
        kind_t kind = kind_t::scpi;
        std::string in;
        std::string out;
        std::deque<out_msg_t> delayed;
        std::optional<sim_time_t> idle_due;
        std::map<std::int32_t, link_t> links;
        std::optional<pending_read_t> pending;
        bool closing = false;
        bool want_write = false;
    };

    void _loop();
    bool _open_listeners(std::string& err);
    void _close_listeners();
    void _go_dark();
    void _accept(int lfd, kind_t kind);
    void _udp(sim_time_t now);
    void _udp_broadcast(int fd, sim_time_t now);
    void _open_broadcast_listeners();
    void _on_readable(conn_t& c, sim_time_t now);
    void _flush(conn_t& c);
    void _update_events(conn_t& c);
    void _close(conn_t& c);
    void _scpi_process(conn_t& c, sim_time_t now);
    void _scpi_exec(conn_t& c, std::string_view text, bool packet, sim_time_t now);
    void _rpc_process(conn_t& c, sim_time_t now);
    // Returns the reply record (without record mark); empty: no reply yet / none.
    std::string _rpc_call(conn_t* c, kind_t kind, std::string_view rec, sim_time_t now);
    std::string _vxi_call(conn_t& c, std::uint32_t xid, std::uint32_t proc, std::string_view args,
                          sim_time_t now);
    std::string _pmap_call(std::uint32_t xid, std::uint32_t vers, std::uint32_t proc, std::string_view args);
    bool _try_pending(conn_t& c, sim_time_t now);
    void _vxi_message(link_t& l, bool end, sim_time_t now);
    std::optional<std::string> _faulted(std::optional<std::string> reply) const;
    void _timers(sim_time_t now);
    int _timeout_ms(sim_time_t now) const;
    void _run_tasks();
    std::string _control(const std::vector<std::string>& w, sim_time_t now);
    void _send_record(conn_t& c, const std::string& body);

    sim_instrument_config_t m_cfg;
    sim_server_options_t m_opt;
    sim_instrument_t m_inst;
    sim_faults_t m_faults;

    int m_epoll = -1;
    int m_wake = -1;
    int m_l_pmap = -1, m_l_pmap_udp = -1, m_l_vxi = -1, m_l_scpi = -1;
    // Portmapper requests broadcast on the subnets holding the address.
    std::vector<int> m_l_bcast;
    std::map<int, std::unique_ptr<conn_t>> m_conns;
    std::int32_t m_next_lid = 1;
    std::optional<sim_time_t> m_restart_until;
    bool m_restart_now = false;
    sim_time_t m_reopen_at{};

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_task_mutex;
    std::vector<std::function<void()>> m_tasks;
};

} // namespace kvr_sim
