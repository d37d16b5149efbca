// One simulated instrument: its firmware state, the SCPI command set of its
// series, the load model, lists/timers in real time and the bootloader.
// Not thread-safe: the instrument's server thread owns it.  Time is passed
// in, so tests can drive it with a clock of their own.
#pragma once

#include "sim_catalogue.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr_sim {

using sim_clock_t = std::chrono::steady_clock;
using sim_time_t = sim_clock_t::time_point;

struct sim_step_t {
    double voltage = 0;
    double current = 0;
    double width = 0;  // s
    double delay = 0;  // s, output held at zero before the step
    bool slope = false;
    double v_rise = 0, v_fall = 0, i_rise = 0, i_fall = 0;
};

struct sim_sequence_t {
    std::vector<sim_step_t> steps;
    unsigned cycles = 1;        // 0: endless
    double slope_per_s = 1;     // slope unit per second (1000 when the unit is per ms)
    bool cv_priority = true;    // slopes ramp the voltage (CV) or the current (CC)
};

// Plays a sequence in real time; a pure function of the active (unpaused) time.
class sim_runner_t {
public:
    struct level_t {
        bool finished = false;
        bool output = false;   // false during a step's delay
        double voltage = 0;
        double current = 0;
        std::size_t step = 0;  // 0-based step index
        unsigned cycle = 0;    // completed cycles
    };
    void start(const sim_sequence_t& seq, sim_time_t now);
    void stop() { m_running = false; m_paused = false; }
    void pause(sim_time_t now);
    void resume(sim_time_t now);
    bool running() const { return m_running; }
    bool paused() const { return m_paused; }
    level_t level(sim_time_t now) const;

private:
    double _active_s(sim_time_t now) const;
    sim_sequence_t m_seq;
    bool m_running = false;
    bool m_paused = false;
    sim_time_t m_start{};
    sim_time_t m_pause_since{};
    sim_clock_t::duration m_paused_total{};
};

struct sim_channel_t {
    bool output = false;
    double vset = 0;
    double iset = 0;
    double load_ohm = 10;       // <= 0 or infinite: open circuit
    int sense = 0;              // 0 2W, 1 4W
    int priority = 1;           // 0 CC, 1 CV
    bool output_enable = true;
    bool list_enable = true;
    bool coupling = false;
    std::vector<sim_step_t> steps;  // index 1..50 (timer: 1..5); 0 unused
    std::vector<bool> step_set;     // M000X: which steps were written
    unsigned step_count = 0;        // N000X/R000X: "LIST:STEP"
    unsigned cycles = 1;            // 0: endless
    bool continuous = false;        // M000X
    bool list_on = false;           // M000X "LIST:RUN", H/J timer switch
    sim_runner_t runner;
};

struct sim_instrument_config_t {
    std::string model;
    std::string address;            // 127.0.0.x
    std::string serial;             // empty: derived from the model
    std::string version = "1.01.01.02";
    std::string manufacturer = "Arbel Bench Instruments";
    std::string cpu = "STM32F407VGT6";
    std::optional<bool> answers_product_id;  // default from the model
    // Slow firmware: a command arriving sooner than this after the previous
    // one is lost (0: every command is taken).
    int min_interval_ms = 0;
    double load_ohm[4] = {10, 10, 10, 10};
};

enum class sim_mode_t { application, bootloader };

class sim_instrument_t {
public:
    // Result of one message: the reply (with its line feed) and what the
    // transport has to do.
    struct result_t {
        std::optional<std::string> reply;
        bool restart_to_bootloader = false;
    };

    sim_instrument_t(const sim_model_t& model, const sim_instrument_config_t& cfg, int index);

    const sim_model_t& model() const { return m_model; }
    const std::string& serial() const { return m_serial; }
    sim_mode_t mode() const { return m_mode; }

    // One SCPI command line (without its terminator).
    result_t execute(std::string_view line, sim_time_t now);
    // One bootloader packet (header + data); nullopt reply for data packets.
    result_t packet(std::string_view bytes, sim_time_t now);
    static bool is_packet_magic(std::string_view bytes);
    static constexpr std::size_t packet_header_size = 24;
    static constexpr std::uint32_t max_packet_data = 1u << 20;

    // Called by the transport when the restart has completed.
    void enter_bootloader();
    void refuse_packets(int n) { m_refuse = n < 0 ? 0 : n; }
    std::vector<std::uint8_t> image() const;
    std::int64_t announced_length() const { return m_file_len; }

    void set_load(int ch, double ohm);
    // Internal state as "key=value" words, for the harness.
    std::string state_text(sim_time_t now);

    // Measured values of one channel at `now` (0-based channel).
    void measure(int ch, sim_time_t now, double& v, double& i);

private:
    using args_t = std::vector<std::string>;
    std::optional<std::string> _app(const std::string& hdr, const args_t& a, sim_time_t now, bool& restart);
    std::optional<std::string> _common(const std::string& hdr, const args_t& a, bool& handled);
    std::optional<std::string> _h(const std::string& hdr, const args_t& a, sim_time_t now);
    std::optional<std::string> _j(const std::string& hdr, const args_t& a, sim_time_t now);
    std::optional<std::string> _m(const std::string& hdr, const args_t& a, sim_time_t now);
    std::optional<std::string> _n(const std::string& hdr, const args_t& a, sim_time_t now);
    std::optional<std::string> _r(const std::string& hdr, const args_t& a, sim_time_t now);
    std::optional<std::string> _boot(const std::string& hdr, const args_t& a, sim_time_t now);

    void _reset_state();
    void _advance(sim_time_t now);
    void _reconcile(sim_time_t now);  // N000X/R000X: run lists whose conditions hold
    sim_sequence_t _sequence(int ch) const;
    bool _set_voltage(int ch, const std::string& text);
    bool _set_current(int ch, const std::string& text);
    unsigned _status_word(sim_time_t now);
    void _timer_switch(int ch, bool on, sim_time_t now);
    void _output_switch_timer(int ch, bool on, sim_time_t now);
    void _m_run(int ch, bool on, sim_time_t now);
    void _m_wait(int ch, bool on, sim_time_t now);
    std::optional<std::string> _list_step_param(int ch, unsigned n, const std::string& what,
                                                const std::string& value);
    bool _n_mode_allowed(const std::string& mode) const;

    const sim_model_t& m_model;
    sim_instrument_config_t m_cfg;
    std::string m_serial;
    bool m_answers_pid;
    sim_mode_t m_mode = sim_mode_t::application;

    std::vector<sim_channel_t> m_ch;
    int m_track = 0;               // J000X/M000X work mode value (0, 1, 2)
    std::string m_role;            // N000X/R000X device role text
    bool m_list_mode = false;      // N000X "LIST:STATE", R000X "SOURCE:LIST:STATE"
    bool m_wait = false;           // N000X/R000X list pause

    // bootloader
    std::string m_boot_magic;
    struct pending_t {
        std::uint32_t number = 0;
        std::uint32_t checksum = 0;
        bool valid = false;
        std::string data;
    };
    std::optional<pending_t> m_pending;
    std::map<std::uint32_t, std::string> m_chunks;
    std::int64_t m_file_len = -1;
    int m_refuse = 0;
    std::optional<sim_time_t> m_last_command;
};

std::uint32_t sim_checksum(std::string_view data);

} // namespace kvr_sim
