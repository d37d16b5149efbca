// List data of one instrument: per channel its steps and run settings;
// download, run, pause and stop on the instrument; running a list from the
// PC; the list CSV file; snapshots for the configuration file.
//
// Threads: the GUI thread calls the operations; the timer thread only
// hands a firing over to this object's own "list" worker, which performs
// the step (instrument I/O), so one slow instrument never delays another's
// list or acquisition.  Every piece of shared state sits under one lock,
// which is never held across instrument I/O or a callback.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfg_list_csv.h"
#include "drv/drv_types.h"
#include "nsp_src/lib/thd/lib_thd_msg.h"
#include "nsp_src/lib/thd/lib_thd_msg_manager.h"
#include "plib/plib.h"

class drv_if_t;
class cfg_data_list_t;

// Per-channel list parameters.
struct cfg_list_param_t {
    bool use_onpc = false;          // run the list from the PC
    std::int32_t timer_id = -1;     // run-on-PC timer, -1 when none
    std::int32_t steps = 1;
    std::int32_t cycles = 1;        // 0 = endless
    std::int32_t cycle_count = 0;   // passes completed (PC run)
    std::int32_t step_index = -1;   // step being output (PC run), -1 before a pass
    std::int32_t run_state = 2;     // 0 running, 1 paused, 2 stopped
};

enum cfg_list_run_state_t : std::int32_t {
    CFG_LIST_RUNNING = 0,
    CFG_LIST_PAUSED = 1,
    CFG_LIST_STOPPED = 2,
};

using cfg_list_param_map_t = std::map<int, cfg_list_param_t>;

struct cfg_list_snapshot_t {
    cfg_list_step_map_t step_map;
    cfg_list_param_map_t param_map;
};

// Worker message: perform the next PC step of one channel.
class cfg_list_step_msg_t : public nsp::thd::msg_t<> {
public:
    cfg_list_step_msg_t(cfg_data_list_t* plist, int ch) : m_plist(plist), m_ch(ch) {}

protected:
    int handler() override;

private:
    cfg_data_list_t* m_plist;
    int m_ch;
};

// Worker message that does nothing: a call returns once the worker has
// finished what it was doing.
class cfg_list_sync_msg_t : public nsp::thd::msg_t<> {
protected:
    int handler() override { return 0; }
};

class cfg_data_list_t {
public:
    // Channels a list can run from the PC (one worker message each).
    static constexpr int max_pc_channels = 4;

    explicit cfg_data_list_t(drv_if_t* pdrv);
    // Stops the PC timers (outputs are left as they are) and the worker.
    ~cfg_data_list_t();
    cfg_data_list_t(const cfg_data_list_t&) = delete;
    cfg_data_list_t& operator=(const cfg_data_list_t&) = delete;

    // Stores the steps and their slopes in bank [priority]; the list
    // priority becomes priority.
    void set_list(int ch, const std::vector<cfg_list_step_t>& steps, plib_priority_t priority);
    // The stored steps (if any) with the slopes of bank [priority].
    void get_list(int ch, std::vector<cfg_list_step_t>& steps, plib_priority_t priority);
    void set_steps(int ch, int steps);
    int get_steps(int ch);
    void set_cycles(int ch, int cycles);
    int get_cycles(int ch);
    void set_onpc(int ch, bool onpc);
    bool get_onpc(int ch);
    // A copy taken under the lock (the worker changes the run fields).
    cfg_list_param_t get_list_param(int ch);
    plib_priority_t get_list_priority();
    bool is_list_running();

    bool download_list(int ch, const std::vector<cfg_list_step_t>& steps);
    bool run_stop_list(int ch, const std::vector<cfg_list_step_t>& steps);
    bool pause_list(int ch);
    // Disconnect: PC runs take no further step (their timers are disabled
    // and stay so, as after a lost connection: run/stop then ends the run);
    // then waits for the step in flight.  Resumed at the next connect,
    // with the timers still disabled.
    void suspend_pc_runs();
    void resume_pc_runs();

    // Told of every run-state change and every PC step; runs on the thread
    // that made the change (GUI or "list" worker), never under the lock.
    void set_run_state_callback(std::function<void(int)> cb);

    bool import_csv(const std::string& path, cfg_list_step_map_t& map);
    bool export_csv(const std::string& path, const cfg_list_step_map_t& map);

    void take_snapshot(cfg_list_snapshot_t& snapshot);
    cfg_list_snapshot_t take_snapshot();
    void restore_snapshot(const cfg_list_snapshot_t& snapshot);

private:
    friend class cfg_list_step_msg_t;

    // Shared with the timer callbacks, which may run after this object is
    // gone: they check target under the same lock that guards the data.
    struct gate_t {
        std::mutex lock;
        cfg_data_list_t* target = nullptr;
    };

    // The run of one channel from the PC: the steps it was started with and
    // the generation of its timer (a firing of an older timer is ignored).
    struct pc_run_t {
        std::uint64_t generation = 0;
        std::vector<cfg_list_step_t> steps;
        bool busy = false;  // a step is queued or being performed
    };

    cfg_list_param_t& _param(int ch);                       // under the lock
    void _store_slopes(int bank, int ch, const std::vector<cfg_list_step_t>& steps);  // under the lock
    bool _apply_state(int ch);
    void _timer_fired(int ch, std::uint64_t generation);     // timer thread, under the lock
    void _pc_step(int ch);                                   // worker thread
    // Under the lock: ends the run's bookkeeping, returns the timer to remove.
    std::int32_t _detach_timer(int ch, cfg_list_param_t& p);
    void _remove_timer(std::int32_t id);                     // not under the lock
    void _callback(int ch);

    drv_if_t* m_pdrv;
    std::shared_ptr<gate_t> m_gate;

    // Guarded by m_gate->lock.
    cfg_list_step_map_t m_step_map;
    cfg_list_param_map_t m_param_map;
    plib_priority_t m_priority = PLIB_PRIORITY_CV;
    std::array<std::map<int, std::vector<std::pair<double, double>>>, 2> m_slope_banks;
    std::function<void(int)> m_callback;
    std::map<int, pc_run_t> m_runs;
    std::uint64_t m_generation = 0;
    bool m_suspended = false;

    nsp::thd::msg_manager_t m_mngr;
    std::vector<std::unique_ptr<cfg_list_step_msg_t>> m_step_msgs;
    cfg_list_sync_msg_t m_sync_msg;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
