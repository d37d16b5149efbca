/*
 * Holds list-mode steps and run parameters per channel and runs a list either on the instrument or
 * from the PC. An instrument run is a single run-state command; a PC run uses a lib_timer_t timer
 * whose callback reaches _timer_fired through a shared gate, and on the timer thread it only
 * disables the timer and posts the channel's step message to the worker thread that m_mngr serves.
 * There, _pc_step sends the step's voltage and current and re-arms the timer with the step's time.
 * All maps are guarded by m_gate->lock, while driver I/O and timer removal happen outside it. Each
 * PC run carries a generation number, so a late firing or step of an ended run finds nothing to
 * act on.
 */
#include "cfg/cfg_data_list.h"

#include <algorithm>
#include <cstdio>

#include "drv/drv_if.h"
#include "nsp_src/lib/lib_timer/lib_timer.h"
#include "nsp_src/lib/nsp_assert.h"
#include "nsp_src/lib/thd/lib_thd_common.h"

namespace {

// Converts a step time in seconds to a timer period in whole milliseconds, truncating: 1.5 s gives
// 1500, 0.0005 s gives 0. Negative times and NaN also give 0, because the comparison below fails
// for them.
std::uint32_t period_ms(double seconds)
{
    const double ms = seconds * 1000.0;
    if (!(ms >= 0)) {
        return 0;
    }
    // 0xFFFFFFFF would mean "keep the old period" to the timer.
    if (ms >= 4294967294.0) {
        // For example 5e6 s, or 5e9 ms, is clamped to 4294967294.
        return 4294967294u;
    }
    return static_cast<std::uint32_t>(ms);
}

std::uint16_t to_u16(std::int32_t v)
{
    // Counts outside 0..65535 are clamped: -3 gives 0, 70000 gives 65535.
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(v, 0, 0xFFFF));
}

bool valid_priority(plib_priority_t p)
{
    // Only these two values may index m_slope_banks.
    return p == PLIB_PRIORITY_CC || p == PLIB_PRIORITY_CV;
}

}  // namespace

int cfg_list_step_msg_t::handler()
{
    // Runs on the worker thread that m_mngr serves.
    m_plist->_pc_step(m_ch);
    return 0;
}

cfg_data_list_t::cfg_data_list_t(drv_if_t* pdrv) : m_pdrv(pdrv), m_gate(std::make_shared<gate_t>())
{
    NSP_ASSERT(m_pdrv != nullptr);
    m_gate->target = this;
    for (int ch = 0; ch < max_pc_channels; ++ch) {
        // One message per possible PC channel, indexed by channel number in _timer_fired; a
        // channel at or beyond max_pc_channels has none, so it cannot run from the PC.
        m_step_msgs.push_back(std::make_unique<cfg_list_step_msg_t>(this, ch));
        m_mngr.register_msg(m_step_msgs.back().get());
    }
    m_mngr.register_msg(&m_sync_msg);
    m_thread = std::thread([this] { nsp::thd::service_thread_entry(m_mngr, "list", 100, m_stop); });
}

cfg_data_list_t::~cfg_data_list_t()
{
    // The target is cleared first, so any firing from now on does nothing; timer ids are collected
    // under the lock and removed outside it.
    std::vector<std::int32_t> ids;
    {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        m_gate->target = nullptr;
        for (auto& [ch, p] : m_param_map) {
            if (p.timer_id >= 0) {
                ids.push_back(p.timer_id);
                p.timer_id = -1;
            }
        }
    }
    for (std::int32_t id : ids) {
        _remove_timer(id);
    }
    // The worker stops only after all timers are gone; interrupt wakes it to see m_stop.
    m_stop.store(true);
    m_mngr.interrupt();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

cfg_list_param_t& cfg_data_list_t::_param(int ch)
{
    // An unknown channel gets a default entry, so even the getters add entries to m_param_map.
    return m_param_map[ch];
}

void cfg_data_list_t::_store_slopes(int bank, int ch, const std::vector<cfg_list_step_t>& steps)
{
    // The bank index is the priority value; callers check it with valid_priority first.
    auto& v = m_slope_banks[static_cast<std::size_t>(bank)][ch];
    v.clear();
    v.reserve(steps.size());
    for (const cfg_list_step_t& s : steps) {
        v.emplace_back(s.rise_slope, s.fall_slope);
    }
}

void cfg_data_list_t::set_list(int ch, const std::vector<cfg_list_step_t>& steps, plib_priority_t priority)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    // With any other priority the steps are still stored, but the slopes and m_priority are left
    // as they were.
    if (valid_priority(priority)) {
        _store_slopes(priority, ch, steps);
        m_priority = priority;
    }
    m_step_map[ch] = steps;
}

void cfg_data_list_t::get_list(int ch, std::vector<cfg_list_step_t>& steps, plib_priority_t priority)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    auto it = m_step_map.find(ch);
    // When nothing is stored for the channel, the caller's steps are kept as given and only their
    // slopes are rewritten below.
    if (it != m_step_map.end() && !it->second.empty()) {
        steps = it->second;
    }
    const std::vector<std::pair<double, double>>* bank = nullptr;
    if (valid_priority(priority)) {
        auto b = m_slope_banks[static_cast<std::size_t>(priority)].find(ch);
        if (b != m_slope_banks[static_cast<std::size_t>(priority)].end()) {
            bank = &b->second;
        }
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Slopes come from the bank of the requested priority; a step past the bank's end gets 0:
        // with two stored pairs and three steps, the third step gets 0 and 0.
        if (bank != nullptr && i < bank->size()) {
            steps[i].rise_slope = (*bank)[i].first;
            steps[i].fall_slope = (*bank)[i].second;
        } else {
            steps[i].rise_slope = 0;
            steps[i].fall_slope = 0;
        }
    }
}

void cfg_data_list_t::set_steps(int ch, int steps)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    _param(ch).steps = steps;
}

int cfg_data_list_t::get_steps(int ch)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    return _param(ch).steps;
}

void cfg_data_list_t::set_cycles(int ch, int cycles)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    _param(ch).cycles = cycles;
}

int cfg_data_list_t::get_cycles(int ch)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    return _param(ch).cycles;
}

void cfg_data_list_t::set_onpc(int ch, bool onpc)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    _param(ch).use_onpc = onpc;
}

bool cfg_data_list_t::get_onpc(int ch)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    return _param(ch).use_onpc;
}

cfg_list_param_t cfg_data_list_t::get_list_param(int ch)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    return _param(ch);
}

plib_priority_t cfg_data_list_t::get_list_priority()
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    return m_priority;
}

bool cfg_data_list_t::is_list_running()
{
    const std::vector<plib_ch_t> channels = m_pdrv->get_channels();
    std::lock_guard<std::mutex> lock(m_gate->lock);
    for (plib_ch_t ch : channels) {
        if (_param(ch).run_state != CFG_LIST_STOPPED) {
            return true;
        }
    }
    return false;
}

void cfg_data_list_t::set_run_state_callback(std::function<void(int)> cb)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    m_callback = std::move(cb);
}

void cfg_data_list_t::_callback(int ch)
{
    std::function<void(int)> cb;
    {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        cb = m_callback;
    }
    if (cb) {
        cb(ch);
    }
}

bool cfg_data_list_t::download_list(int ch, const std::vector<cfg_list_step_t>& steps)
{
    std::uint16_t count = 0;
    std::uint16_t cycles = 0;
    plib_priority_t priority = PLIB_PRIORITY_CV;
    {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        const cfg_list_param_t& p = _param(ch);
        // Parameters are read under the lock and the driver is called only after it is released.
        count = to_u16(p.steps);
        cycles = to_u16(p.cycles);
        priority = m_priority;
    }
    const auto c = static_cast<plib_ch_t>(ch);
    // The returns of these three calls are not checked; only a failing step ends the download,
    // leaving the earlier steps already sent.
    m_pdrv->set_list_steps(c, count);
    m_pdrv->set_list_cycles(c, cycles);
    m_pdrv->set_priority(c, priority);
    for (const cfg_list_step_t& s : steps) {
        if (m_pdrv->set_list_step(c, s) != 0) {
            return false;
        }
    }
    return true;
}

bool cfg_data_list_t::run_stop_list(int ch, const std::vector<cfg_list_step_t>& steps)
{
    {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        cfg_list_param_t& p = _param(ch);
        // Toggles: a stopped channel starts, a running or paused one stops.
        p.run_state = p.run_state == CFG_LIST_STOPPED ? CFG_LIST_RUNNING : CFG_LIST_STOPPED;
        if (p.use_onpc) {
            // The steps are copied for a PC run only when use_onpc is set.
            m_step_map[ch] = steps;
        }
    }
    return _apply_state(ch);
}

bool cfg_data_list_t::pause_list(int ch)
{
    {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        cfg_list_param_t& p = _param(ch);
        if (p.run_state == CFG_LIST_STOPPED) {
            return true;
        }
        // Toggles between running and paused; a stopped channel is left alone and reported as
        // success.
        p.run_state = p.run_state == CFG_LIST_RUNNING ? CFG_LIST_PAUSED : CFG_LIST_RUNNING;
    }
    return _apply_state(ch);
}

std::int32_t cfg_data_list_t::_detach_timer(int ch, cfg_list_param_t& p)
{
    // Resets the run position so a new run starts at step 0 with no passes counted. The caller
    // holds the lock and removes the returned timer afterwards.
    const std::int32_t id = p.timer_id;
    p.timer_id = -1;
    p.cycle_count = 0;
    p.step_index = -1;
    m_runs.erase(ch);  // a firing still on its way finds no run and returns
    return id;
}

void cfg_data_list_t::_remove_timer(std::int32_t id)
{
    // Never under the lock: removal waits for a running callback of the
    // timer, and the callback takes the lock.
    if (id >= 0) {
        lib_timer_t::instance().remove_timer(static_cast<std::uint32_t>(id));
    }
}

bool cfg_data_list_t::_apply_state(int ch)
{
    std::int32_t state = CFG_LIST_STOPPED;
    bool pc = false;
    {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        const cfg_list_param_t& p = _param(ch);
        state = p.run_state;
        // A run the PC has started is also stopped by the PC, even if "Use on
        // PC" was switched off meanwhile.
        pc = p.use_onpc || p.timer_id >= 0;
    }
    const auto c = static_cast<plib_ch_t>(ch);
    if (!pc) {
        // A failing run-state command returns false without calling the callback.
        if (m_pdrv->set_list_run_state(c, state) != 0) {
            return false;
        }
        _callback(ch);
        return true;
    }
    lib_timer_t& timer = lib_timer_t::instance();
    switch (state) {
    case CFG_LIST_RUNNING: {
        if (ch < 0 || ch >= max_pc_channels) {
            return false;
        }
        // The output is switched on before the lock is taken, so the state is checked again
        // afterwards: a stop or pause during that I/O wins.
        m_pdrv->set_output(c, PLIB_SWITCH_ON);
        m_pdrv->wait_interval(0);
        std::lock_guard<std::mutex> lock(m_gate->lock);
        cfg_list_param_t& p = _param(ch);
        if (p.run_state != CFG_LIST_RUNNING) {
            break;
        }
        // An existing timer means the run was paused: enabling it resumes at the kept position.
        if (p.timer_id >= 0) {
            timer.set_enabled(static_cast<std::uint32_t>(p.timer_id), true);
            break;
        }
        pc_run_t& run = m_runs[ch];
        // Each new run gets a fresh generation and its own copy of the steps, so a later set_list
        // does not change a running list.
        run.generation = ++m_generation;
        run.steps = m_step_map[ch];
        run.busy = false;
        std::shared_ptr<gate_t> gate = m_gate;
        const std::uint64_t generation = run.generation;
        // The callback captures the gate, channel and generation, never this, and calls
        // _timer_fired under the gate lock.
        p.timer_id = static_cast<std::int32_t>(timer.add_timer(
            [gate, ch, generation](int) {
                std::lock_guard<std::mutex> l(gate->lock);
                if (gate->target != nullptr) {
                    gate->target->_timer_fired(ch, generation);
                }
            },
            0, lib_timer_t::infinite, true));
        break;
    }
    case CFG_LIST_PAUSED: {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        cfg_list_param_t& p = _param(ch);
        if (p.timer_id >= 0) {
            // Pausing only disables the timer; the run and its position stay in place.
            timer.set_enabled(static_cast<std::uint32_t>(p.timer_id), false);
        }
        break;
    }
    default: {
        m_pdrv->set_output(c, PLIB_SWITCH_OFF);
        m_pdrv->wait_interval(0);
        // Stopping switches the output off, detaches the timer under the lock and removes it
        // outside, as _remove_timer requires.
        std::int32_t id = -1;
        {
            std::lock_guard<std::mutex> lock(m_gate->lock);
            cfg_list_param_t& p = _param(ch);
            if (p.timer_id >= 0) {
                id = _detach_timer(ch, p);
            }
        }
        _remove_timer(id);
        break;
    }
    }
    // Reached on every PC path, including a start that found the state changed.
    _callback(ch);
    return true;
}

void cfg_data_list_t::suspend_pc_runs()
{
    {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        // Every PC timer is disabled; resume_pc_runs only clears the flag and enables no timer
        // itself.
        m_suspended = true;
        for (auto& [ch, p] : m_param_map) {
            if (p.timer_id >= 0) {
                lib_timer_t::instance().set_enabled(static_cast<std::uint32_t>(p.timer_id), false);
            }
        }
    }
    m_sync_msg.send();
}

void cfg_data_list_t::resume_pc_runs()
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    m_suspended = false;
}

void cfg_data_list_t::_timer_fired(int ch, std::uint64_t generation)
{
    // Timer thread, gate lock held: no I/O, only the hand-over to the worker.
    if (m_suspended) {
        // Firings during a suspension are dropped.
        return;
    }
    auto it = m_runs.find(ch);
    // A firing from an earlier run of this channel finds another generation and is ignored.
    if (it == m_runs.end() || it->second.generation != generation) {
        return;
    }
    cfg_list_param_t& p = _param(ch);
    if (p.timer_id < 0 || p.run_state != CFG_LIST_RUNNING) {
        return;
    }
    // Held until the worker has performed the step and set the next period.
    lib_timer_t::instance().set_enabled(static_cast<std::uint32_t>(p.timer_id), false);
    if (it->second.busy) {
        return;  // the step in progress re-arms the timer when it ends
    }
    it->second.busy = true;
    // If the message is still pending, busy is cleared and the timer re-enabled, so the step is
    // tried at the next firing.
    if (!m_step_msgs[static_cast<std::size_t>(ch)]->post_if_idle()) {
        it->second.busy = false;
        lib_timer_t::instance().set_enabled(static_cast<std::uint32_t>(p.timer_id), true);
    }
}

void cfg_data_list_t::_pc_step(int ch)
{
    lib_timer_t& timer = lib_timer_t::instance();
    // The generation and timer id are captured once; current() compares both, so a run stopped or
    // restarted during the I/O below is never touched.
    std::uint64_t generation = 0;
    std::int32_t id = -1;
    // The run this step belongs to, still current and not stopped.
    auto current = [&]() -> pc_run_t* {
        auto it = m_runs.find(ch);
        if (it == m_runs.end() || it->second.generation != generation || _param(ch).timer_id != id) {
            return nullptr;
        }
        return &it->second;
    };
    {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        auto it = m_runs.find(ch);
        const cfg_list_param_t& p = _param(ch);
        if (it == m_runs.end() || p.timer_id < 0) {
            return;
        }
        generation = it->second.generation;
        id = p.timer_id;
    }
    // The callback runs before the step's I/O and outside the lock.
    _callback(ch);
    // A session of 0 is taken as a lost connection.
    if (m_pdrv->get_session() == 0) {
        std::puts("the connection disconnected!");
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_gate->lock);
        if (pc_run_t* run = current()) {
            run->busy = false;  // the timer stays disabled; run/stop ends the run
        }
        return;
    }
    cfg_list_step_t step;
    int next = 0;
    std::int32_t finished = -1;
    {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        pc_run_t* run = current();
        if (run == nullptr) {
            return;
        }
        cfg_list_param_t& p = _param(ch);
        if (p.run_state != CFG_LIST_RUNNING) {
            run->busy = false;  // paused meanwhile: stays disabled, position kept
            return;
        }
        next = p.step_index + 1;
        // cycles 0 means endless. With 3 steps and cycles 1, steps 0, 1 and 2 are sent, the next
        // firing ends the pass and counts 1, and the firing after that stops the run.
        if (p.cycles != 0 && p.cycle_count >= p.cycles) {
            // The output stays as the last step left it.
            finished = _detach_timer(ch, p);
            p.run_state = CFG_LIST_STOPPED;
        } else if (next < 0 || static_cast<std::size_t>(next) >= run->steps.size()) {
            // End of a pass: one more firing at the next tick counts it.
            timer.restart(static_cast<std::uint32_t>(id), 0, !m_suspended);
            // With an empty step list every firing ends a pass at once.
            ++p.cycle_count;
            p.step_index = -1;
            run->busy = false;
            return;
        } else {
            step = run->steps[static_cast<std::size_t>(next)];
        }
    }
    if (finished >= 0) {
        _remove_timer(finished);
        return;
    }
    const auto c = static_cast<plib_ch_t>(ch);
    // The current is sent only when the voltage was accepted.
    bool ok = m_pdrv->set_voltage(c, step.voltage) == 0;
    if (ok) {
        m_pdrv->wait_interval(0);
        ok = m_pdrv->set_current(c, step.current) == 0;
    }
    std::lock_guard<std::mutex> lock(m_gate->lock);
    pc_run_t* run = current();
    if (run == nullptr) {
        return;
    }
    run->busy = false;
    cfg_list_param_t& p = _param(ch);
    // The timer is re-armed only when still running and not suspended; otherwise it stays
    // disabled.
    const bool running = p.run_state == CFG_LIST_RUNNING && !m_suspended;
    if (!ok) {
        // Same step again at the next firing, with the old period.
        if (running) {
            timer.set_enabled(static_cast<std::uint32_t>(id), true);
        }
        return;
    }
    p.step_index = next;
    // The timer now waits the step's time before the next step is sent.
    timer.restart(static_cast<std::uint32_t>(id), period_ms(step.time), running);
}

bool cfg_data_list_t::import_csv(const std::string& path, cfg_list_step_map_t& map)
{
    // Whether slope columns are read depends on the driver.
    return cfg_list_csv_read(path, map, m_pdrv->has_list_slope());
}

bool cfg_data_list_t::export_csv(const std::string& path, const cfg_list_step_map_t& map)
{
    return cfg_list_csv_write(path, map, m_pdrv->has_list_slope());
}

void cfg_data_list_t::take_snapshot(cfg_list_snapshot_t& snapshot)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    // Only steps and parameters are copied; slope banks and runs are not.
    snapshot.step_map = m_step_map;
    snapshot.param_map = m_param_map;
}

cfg_list_snapshot_t cfg_data_list_t::take_snapshot()
{
    cfg_list_snapshot_t s;
    take_snapshot(s);
    return s;
}

void cfg_data_list_t::restore_snapshot(const cfg_list_snapshot_t& snapshot)
{
    std::lock_guard<std::mutex> lock(m_gate->lock);
    // The run fields describe what runs now, not what the snapshot saw: a
    // running channel keeps its own (its timer must stay reachable), every
    // other channel restores as stopped.
    cfg_list_param_map_t params;
    // Channels running or holding a timer keep their current entry.
    for (const auto& [ch, p] : m_param_map) {
        if (p.run_state != CFG_LIST_STOPPED || p.timer_id >= 0) {
            params[ch] = p;
        }
    }
    for (const auto& [ch, p] : snapshot.param_map) {
        cfg_list_param_t& q = params[ch];
        const bool keep_run = q.run_state != CFG_LIST_STOPPED || q.timer_id >= 0;
        const cfg_list_param_t old = q;
        q = p;
        if (keep_run) {
            q.timer_id = old.timer_id;
            q.cycle_count = old.cycle_count;
            q.step_index = old.step_index;
            q.run_state = old.run_state;
        } else {
            const cfg_list_param_t fresh;
            q.timer_id = fresh.timer_id;
            q.cycle_count = fresh.cycle_count;
            q.step_index = fresh.step_index;
            q.run_state = fresh.run_state;
        }
    }
    m_param_map = std::move(params);
    m_step_map = snapshot.step_map;
    for (const auto& [ch, steps] : m_step_map) {
        // Both priority banks take the snapshot's slopes, replacing any the channel had.
        _store_slopes(PLIB_PRIORITY_CV, ch, steps);
        _store_slopes(PLIB_PRIORITY_CC, ch, steps);
    }
}
