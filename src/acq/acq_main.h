// The acquisition engine of one instrument: measures every channel at a
// fixed period, keeps the newest values and the in-memory series, writes
// the record file and exports the series.
//
// One owner for the data: every change and every acquisition step runs on
// the engine's own "acq" thread.  The timer thread only posts the trigger
// (dropped while the previous one is still queued), so it never does
// instrument I/O and a slow instrument builds no backlog.
//
// What the windows read on every notification (acquisition state, newest
// values, record state, series slices) does not go through the queue: a
// step of a stalled instrument lasts up to eight I/O time-outs.  The engine
// publishes those under m_pub_lock, held only while copying (never across
// instrument I/O or a file write), and readers copy them on their own
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acq/acq_ch.h"
#include "acq/acq_stats.h"
#include "nsp_src/lib/thd/lib_thd_msg.h"
#include "nsp_src/lib/thd/lib_thd_msg_manager.h"
#include "plib/plib.h"
#include "plib/plib_acq.h"

class drv_if_t;
class acq_main_t;

// Second base of every engine message: the engine whose data it serves.
class acq_msg_base_t {
public:
    explicit acq_msg_base_t(acq_main_t* pacq) : m_pacq(pacq) {}

protected:
    acq_main_t* m_pacq;
};

// First handler sets, second gets (type 0 state, 1 product information,
// 2 software version).
class acq_parameter_msg_t : public nsp::thd::msg_t<plib_acq_parameter_set_msg_t>, public acq_msg_base_t {
public:
    using acq_msg_base_t::acq_msg_base_t;

protected:
    int handler(plib_acq_parameter_set_msg_t* p) override;
    int handler_second(plib_acq_parameter_set_msg_t* p) override;
};

// Get only: the newest measurement of every channel.
class acq_latest_msg_t : public nsp::thd::msg_t<std::map<plib_ch_t, plib_latest_data_t>>, public acq_msg_base_t {
public:
    using acq_msg_base_t::acq_msg_base_t;

protected:
    int handler_second(std::map<plib_ch_t, plib_latest_data_t>* p) override;
};

// Get only: a window of one series of every channel.
class acq_latest_vector_data_msg_t : public nsp::thd::msg_t<plib_latest_vector_msg_t>, public acq_msg_base_t {
public:
    using acq_msg_base_t::acq_msg_base_t;

protected:
    int handler_second(plib_latest_vector_msg_t* p) override;
};

// Set only: record settings, start/stop, clear, export.
class acq_record_parameter_data_msg_t : public nsp::thd::msg_t<plib_record_parameter_set_msg_t>,
                                        public acq_msg_base_t {
public:
    using acq_msg_base_t::acq_msg_base_t;

protected:
    int handler(plib_record_parameter_set_msg_t* p) override;
};

// Get only: whether recording runs and for how long.
class acq_record_run_state_info_msg_t : public nsp::thd::msg_t<plib_record_run_state_info_t>,
                                        public acq_msg_base_t {
public:
    using acq_msg_base_t::acq_msg_base_t;

protected:
    int handler_second(plib_record_run_state_info_t* p) override;
};

// Set only: one acquisition step (posted by the timer).
class acq_trig_msg_t : public nsp::thd::msg_t<>, public acq_msg_base_t {
public:
    using acq_msg_base_t::acq_msg_base_t;

protected:
    int handler() override;
};

struct acq_options_t {
    // false: no timer task; steps only through trigger() (tests, benchmarks).
    bool timer = true;
    // Replaces the driver's get_latest_data (tests that need chosen stamps).
    std::function<std::uint32_t(plib_ch_t, plib_latest_data_t&)> measure;
    // Samples kept per series (smaller in tests of the full store).
    std::size_t capacity = acq_store_t::max_samples;
};

class acq_main_t {
public:
    static constexpr std::size_t max_samples = acq_store_t::max_samples;
    static constexpr std::uint32_t initial_period_ms = 500;

    explicit acq_main_t(drv_if_t* pdrv, acq_options_t options = {});
    ~acq_main_t();
    acq_main_t(const acq_main_t&) = delete;
    acq_main_t& operator=(const acq_main_t&) = delete;

    // Direct operations (any thread, never waiting for a step in flight).
    // The callback runs on the "acq" thread.
    void set_notify(std::function<void(plib_acq_notify_t)> notify);
    // A step in flight when acquisition goes off ends after the channel it
    // is measuring and publishes nothing.
    void set_acq_state(std::uint32_t state) { m_acq_state.store(state); }
    std::uint32_t get_acq_state() const { return m_acq_state.load(); }
    int set_parameter(plib_acq_parameter_set_msg_t& p) { return _set_parameter(p); }
    int get_parameter(plib_acq_parameter_set_msg_t& p) const { return _get_parameter(p); }
    int get_latest(std::map<plib_ch_t, plib_latest_data_t>& out) const { return _get_latest(out); }
    // Live statistics of every channel since connect or the last reset,
    // updated in the same step as the newest values; the second form copies
    // both from the same step.
    int get_statistics(std::map<plib_ch_t, acq_stats_value_t>& out) const;
    int get_latest(std::map<plib_ch_t, plib_latest_data_t>& latest,
                   std::map<plib_ch_t, acq_stats_value_t>& stats) const;
    // Every channel starts over from its next measurement.
    void reset_statistics();
    // 0, or 1 for a series selector other than 0, 1, 2 (outputs untouched).
    int get_latest_vector(plib_latest_vector_msg_t& p) const { return _get_latest_vector(p); }
    int get_record_run_state(plib_record_run_state_info_t& p) const { return _get_record_run_state(p); }
    // Returns once no acquisition step is in progress.  Call it after
    // switching acquisition off (a disconnect does, before it closes the
    // session), or it may wait for the steps that keep coming.
    void wait_step() const;

    // Synchronous requests: each blocks until the engine thread served it.
    // 0 on success; a start that could not create its record file and an
    // export that could not write its file return non-zero.
    int set_record_parameter(plib_record_parameter_set_msg_t& p) { return m_msg_record_parameter_data.send(p); }
    // One acquisition step now, as the timer would trigger it.
    int trigger() { return m_msg_trig.send(); }

    const std::vector<plib_ch_t>& channels() const { return m_channels; }
    std::int32_t timer_id() const { return m_timer_id; }

    acq_parameter_msg_t m_msg_parameter{this};
    acq_latest_msg_t m_msg_latest{this};
    acq_latest_vector_data_msg_t m_msg_latest_vector_data{this};
    acq_record_parameter_data_msg_t m_msg_record_parameter_data{this};
    acq_record_run_state_info_msg_t m_msg_record_run_state_info{this};
    acq_trig_msg_t m_msg_trig{this};

private:
    friend class acq_parameter_msg_t;
    friend class acq_latest_msg_t;
    friend class acq_latest_vector_data_msg_t;
    friend class acq_record_parameter_data_msg_t;
    friend class acq_record_run_state_info_msg_t;
    friend class acq_trig_msg_t;

    // Lets the timer callback outlive the engine safely: the destructor
    // clears the target under the lock before it removes the timer.
    struct timer_gate_t {
        std::mutex lock;
        acq_main_t* target = nullptr;
    };

    void _create_timer_task();
    void _on_timer();
    int _set_parameter(plib_acq_parameter_set_msg_t& p);
    int _get_parameter(plib_acq_parameter_set_msg_t& p) const;
    int _get_latest(std::map<plib_ch_t, plib_latest_data_t>& out) const;
    int _get_latest_vector(plib_latest_vector_msg_t& p) const;
    int _set_record_parameter(const plib_record_parameter_set_msg_t& p);
    int _get_record_run_state(plib_record_run_state_info_t& p) const;
    void _acq_step();
    void _acq_step_body();
    void _record_step();
    bool _write_record_line();
    bool _open_record_file();
    int _set_record_run(bool run);
    void _set_interval(double seconds);
    void _clear();
    int _export(const char* path) const;
    void _set_run_all(bool run);
    void _notify(plib_acq_notify_t kind);
    // Engine thread: the record state readers get, copied under m_pub_lock.
    void _publish_record_state();
    bool _step_cancelled() const { return m_acq_state.load() != 1 || m_stop.load(); }
    acq_ch_t* _first() { return m_ch_list.empty() ? nullptr : m_ch_list.front(); }
    const acq_ch_t* _first() const { return m_ch_list.empty() ? nullptr : m_ch_list.front(); }

    drv_if_t* m_pdrv;
    acq_options_t m_options;
    std::int32_t m_timer_id = -1;
    std::shared_ptr<timer_gate_t> m_gate;
    std::atomic<std::uint32_t> m_acq_state{0};

    std::mutex m_notify_lock;
    std::function<void(plib_acq_notify_t)> m_notify;

    // Published for readers on any thread; the engine thread writes them
    // under this lock, and m_store too (its own reads need no lock, as it is
    // the only writer).
    mutable std::mutex m_pub_lock;
    std::map<plib_ch_t, plib_latest_data_t> m_pub_latest;
    plib_record_run_state_info_t m_pub_record{};
    std::vector<acq_stats_t> m_stats;  // per channel, in channel order
    plib_product_info_t m_product_info;
    std::string m_software_version;

    // A step is in progress (engine thread), for wait_step().
    mutable std::mutex m_step_lock;
    mutable std::condition_variable m_step_cond;
    bool m_step_running = false;

    // Owned by the engine thread from here on.
    std::vector<plib_ch_t> m_channels;
    std::map<plib_ch_t, acq_ch_t> m_ch_map;
    std::vector<acq_ch_t*> m_ch_list;  // m_ch_map in channel order
    std::map<plib_ch_t, plib_latest_data_t> m_latest_map;
    acq_store_t m_store;
    std::vector<double> m_step_time;             // per channel, one step
    std::vector<plib_latest_data_t> m_step_data;  // per channel, one step
    std::vector<char> m_step_ok;                  // per channel: measured

    std::uint32_t m_record_position = PLIB_RECORD_POSITION_MEMORY;
    std::string m_file_path;
    bool m_auto_stop_enable = false;
    std::uint32_t m_auto_stop_mode = PLIB_AUTO_STOP_BY_TIME;
    std::uint32_t m_auto_stop_time = 300;
    std::uint32_t m_auto_stop_points = 10000;
    double m_interval_time = 0.5;
    bool m_record_run = false;
    double m_record_start_ms = 0;  // first channel's running time at the start
    double m_record_time = 0;      // s of the last written line
    std::uint32_t m_record_points = 0;
    bool m_buff_full_notify = true;

    nsp::thd::msg_manager_t m_mngr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
