/*
 * The acquisition engine of one instrument. The constructor builds the ordered channel list, sizes
 * the per-step buffers, registers the messages, starts the "acq" thread and, optionally, the
 * timer. Each step measures every channel with no lock held. Then, under m_pub_lock, it feeds the
 * clocks, publishes the newest values, updates the statistics and appends to the store. After that
 * it handles a full buffer, the record-file line, auto-stop and the notifications. The destructor
 * disarms the timer gate, removes the timer, and stops and joins the thread in that order.
 */
#include "acq/acq_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "acq/acq_record_file.h"
#include "acq/acq_text.h"
#include "drv/drv_if.h"
#include "nsp_src/lib/lib_timer/lib_timer.h"
#include "nsp_src/lib/nsp_assert.h"
#include "nsp_src/lib/thd/lib_thd_common.h"

namespace {

// Writes all of data to a path opened with the given flags.  Non-blocking
// open so that a FIFO without a reader fails instead of hanging the engine.
bool write_file(const std::string& path, int flags, const std::string& data)
{
    // The caller adds O_TRUNC or O_APPEND; a created file gets 0666 minus the umask.
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // Only EINTR is retried. Any other error, including EAGAIN on the non-blocking descriptor,
        // or a zero-byte write ends the call as a failure.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // close runs even after a failed write, and its result counts too.
    return (::close(fd) == 0) && ok;
}

std::uint32_t period_ms(double seconds)
{
    const double ms = seconds * 1000.0;
    // The negated comparison catches NaN as well as negative values; both give 0.
    if (!(ms >= 0)) {
        return 0;
    }
    // 0xFFFFFFFF would mean "keep the old period" to the timer.
    if (ms >= 4294967294.0) {
        return 4294967294u;
    }
    // Fractions of a millisecond are dropped: 0.25 s gives 250, and 0.0004 s gives 0.
    return static_cast<std::uint32_t>(ms);
}

}  // namespace

int acq_parameter_msg_t::handler(plib_acq_parameter_set_msg_t* p)
{
    return m_pacq->_set_parameter(*p);
}

int acq_parameter_msg_t::handler_second(plib_acq_parameter_set_msg_t* p)
{
    return m_pacq->_get_parameter(*p);
}

int acq_latest_msg_t::handler_second(std::map<plib_ch_t, plib_latest_data_t>* p)
{
    return m_pacq->_get_latest(*p);
}

int acq_latest_vector_data_msg_t::handler_second(plib_latest_vector_msg_t* p)
{
    return m_pacq->_get_latest_vector(*p);
}

int acq_record_parameter_data_msg_t::handler(plib_record_parameter_set_msg_t* p)
{
    return m_pacq->_set_record_parameter(*p);
}

int acq_record_run_state_info_msg_t::handler_second(plib_record_run_state_info_t* p)
{
    return m_pacq->_get_record_run_state(*p);
}

int acq_trig_msg_t::handler()
{
    m_pacq->_acq_step();
    // The step reports nothing to the sender; a cancelled step also returns 0.
    return 0;
}

acq_main_t::acq_main_t(drv_if_t* pdrv, acq_options_t options) : m_pdrv(pdrv), m_options(std::move(options))
{
    NSP_ASSERT(m_pdrv != nullptr);
    for (plib_ch_t ch : m_pdrv->get_channels()) {
        // m_ch_map is a std::map, so the loop below walks the channels ordered by plib_ch_t, not
        // in the driver's order. A duplicate channel from the driver is ignored by emplace.
        m_ch_map.emplace(ch, acq_ch_t(ch, m_pdrv, 0));
    }
    for (auto& [ch, c] : m_ch_map) {
        c.m_index = m_ch_list.size();
        // Pointers into the map stay valid because std::map nodes never move, and m_ch_map gets no
        // insert or erase after construction.
        m_ch_list.push_back(&c);
        m_channels.push_back(ch);
    }
    m_store = acq_store_t(m_ch_list.size(), m_options.capacity);
    for (plib_ch_t ch : m_channels) {
        // Every channel gets an entry, so the at() calls in get_latest always find one.
        m_pub_latest[ch] = plib_latest_data_t{};
    }
    // Sized once, so a step allocates nothing, and index i matches m_ch_list.
    m_step_time.resize(m_ch_list.size());
    m_step_data.resize(m_ch_list.size());
    m_step_ok.resize(m_ch_list.size());
    m_stats.resize(m_ch_list.size());

    m_mngr.register_msg(&m_msg_parameter);
    m_mngr.register_msg(&m_msg_latest);
    m_mngr.register_msg(&m_msg_latest_vector_data);
    m_mngr.register_msg(&m_msg_record_parameter_data);
    m_mngr.register_msg(&m_msg_record_run_state_info);
    m_mngr.register_msg(&m_msg_trig);
    m_stop.store(false);
    m_thread = std::thread([this] { nsp::thd::service_thread_entry(m_mngr, "acq", 100, m_stop); });
    // Last: a firing may post the trigger at once.
    if (m_options.timer) {
        _create_timer_task();
    }
}

acq_main_t::~acq_main_t()
{
    // A running callback holds the gate lock. Once target is null under that lock, no callback
    // reaches this engine, although the lambda's copy keeps the gate object alive.
    if (m_gate) {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        m_gate->target = nullptr;
    }
    if (m_timer_id >= 0) {
        lib_timer_t::instance().remove_timer(static_cast<std::uint32_t>(m_timer_id));
    }
    // The stop flag and the interrupt let the service thread leave its wait; it is joined before
    // the members it uses are destroyed.
    m_stop.store(true);
    m_mngr.interrupt();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void acq_main_t::set_notify(std::function<void(plib_acq_notify_t)> notify)
{
    std::lock_guard<std::mutex> lock(m_notify_lock);
    m_notify = std::move(notify);
}

void acq_main_t::_notify(plib_acq_notify_t kind)
{
    // The callback is copied under the lock and called outside it. A callback that calls
    // set_notify then cannot deadlock, and a concurrent replacement does not destroy the function
    // while it runs.
    std::function<void(plib_acq_notify_t)> cb;
    {
        std::lock_guard<std::mutex> lock(m_notify_lock);
        cb = m_notify;
    }
    if (cb) {
        cb(kind);
    }
}

void acq_main_t::_create_timer_task()
{
    m_gate = std::make_shared<timer_gate_t>();
    m_gate->target = this;
    // The lambda captures this shared copy, not this pointer, so the gate outlives the engine.
    std::shared_ptr<timer_gate_t> gate = m_gate;
    m_timer_id = static_cast<std::int32_t>(lib_timer_t::instance().add_timer(
        [gate](int) {
            std::lock_guard<std::mutex> lock(gate->lock);
            if (gate->target != nullptr) {
                gate->target->_on_timer();
            }
        },
        initial_period_ms, lib_timer_t::infinite, true));
}

void acq_main_t::_on_timer()
{
    // Timer thread: no I/O here, only the hand-over to the engine thread.
    if (m_acq_state.load() == 1) {
        // Only while acquisition state is 1; post_if_idle drops the trigger while an earlier one
        // is still queued.
        m_msg_trig.post_if_idle();
    }
}

int acq_main_t::_set_parameter(plib_acq_parameter_set_msg_t& p)
{
    switch (p.type) {
    case PLIB_ACQ_PARAMETER_ACQ_STATE:
        m_acq_state.store(p.acq_state);
        break;
    case PLIB_ACQ_PARAMETER_PRODUCT_INFO: {
        // Guarded because the engine thread reads these for file headers while direct callers
        // write them from other threads.
        std::lock_guard<std::mutex> lock(m_pub_lock);
        m_product_info = p.product_info;
        break;
    }
    case PLIB_ACQ_PARAMETER_SOFTWARE_VERSION: {
        std::lock_guard<std::mutex> lock(m_pub_lock);
        m_software_version = p.software_version;
        break;
    }
    default:
        break;
    }
    return 0;
}

int acq_main_t::_get_parameter(plib_acq_parameter_set_msg_t& p) const
{
    switch (p.type) {
    case PLIB_ACQ_PARAMETER_ACQ_STATE:
        p.acq_state = m_acq_state.load();
        break;
    case PLIB_ACQ_PARAMETER_PRODUCT_INFO: {
        std::lock_guard<std::mutex> lock(m_pub_lock);
        p.product_info = m_product_info;
        break;
    }
    case PLIB_ACQ_PARAMETER_SOFTWARE_VERSION: {
        std::lock_guard<std::mutex> lock(m_pub_lock);
        p.software_version = m_software_version;
        break;
    }
    default:
        // Unknown types leave p untouched and still return 0.
        break;
    }
    return 0;
}

int acq_main_t::_get_latest(std::map<plib_ch_t, plib_latest_data_t>& out) const
{
    std::lock_guard<std::mutex> lock(m_pub_lock);
    for (const auto& [ch, d] : m_pub_latest) {
        // Merges into out without clearing it, so entries for other channels stay.
        out[ch] = d;
    }
    return 0;
}

int acq_main_t::get_statistics(std::map<plib_ch_t, acq_stats_value_t>& out) const
{
    std::lock_guard<std::mutex> lock(m_pub_lock);
    for (std::size_t i = 0; i < m_channels.size(); ++i) {
        out[m_channels[i]] = m_stats[i].value();
    }
    return 0;
}

int acq_main_t::get_latest(std::map<plib_ch_t, plib_latest_data_t>& latest,
                           std::map<plib_ch_t, acq_stats_value_t>& stats) const
{
    std::lock_guard<std::mutex> lock(m_pub_lock);
    for (std::size_t i = 0; i < m_channels.size(); ++i) {
        latest[m_channels[i]] = m_pub_latest.at(m_channels[i]);
        stats[m_channels[i]] = m_stats[i].value();
    }
    return 0;
}

void acq_main_t::reset_statistics()
{
    std::lock_guard<std::mutex> lock(m_pub_lock);
    for (acq_stats_t& s : m_stats) {
        s.reset();
    }
}

int acq_main_t::_get_latest_vector(plib_latest_vector_msg_t& p) const
{
    if (p.type < PLIB_SERIES_CURRENT || p.type > PLIB_SERIES_POWER) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(m_pub_lock);
    for (const acq_ch_t* c : m_ch_list) {
        // Written for each channel in turn, so total_time ends as the last channel's span. The
        // lock is needed because append changes the store under it.
        p.total_time = m_store.span_s(c->m_index);
        auto out = p.vector_map.find(c->m_ch);
        // Channels the caller did not ask for, or mapped to null, are skipped. A false return from
        // slice leaves that output untouched and is not reported.
        if (out == p.vector_map.end() || out->second == nullptr) {
            continue;
        }
        m_store.slice(c->m_index, p.type, p.start_time, p.end_time, *out->second);
    }
    return 0;
}

int acq_main_t::_get_record_run_state(plib_record_run_state_info_t& p) const
{
    std::lock_guard<std::mutex> lock(m_pub_lock);
    p = m_pub_record;
    return 0;
}

void acq_main_t::_publish_record_state()
{
    plib_record_run_state_info_t s;
    // File position reports the file's run flag and time. Memory position reports the first
    // channel, whose run flag matches all channels because _set_run_all sets them together.
    if (m_record_position == PLIB_RECORD_POSITION_FILE) {
        s.run = m_record_run;
        s.time = m_record_time;
    } else if (const acq_ch_t* first = _first()) {
        s.run = first->m_run;
        s.time = first->m_time;
    } else {
        s.run = false;
        s.time = 0;
    }
    std::lock_guard<std::mutex> lock(m_pub_lock);
    m_pub_record = s;
}

void acq_main_t::wait_step() const
{
    std::unique_lock<std::mutex> lock(m_step_lock);
    // The predicate guards against spurious wake-ups; _acq_step clears the flag and notifies.
    m_step_cond.wait(lock, [this] { return !m_step_running; });
}

int acq_main_t::_set_record_parameter(const plib_record_parameter_set_msg_t& p)
{
    int ret = 0;
    switch (p.type) {
    case PLIB_RECORD_SET_POSITION:
        m_record_position = p.position;
        break;
    case PLIB_RECORD_SET_FILE_PATH:
        // A null path is stored as empty, which a later file start refuses.
        m_file_path = p.file_path != nullptr ? p.file_path : "";
        break;
    case PLIB_RECORD_SET_AUTO_STOP_MODE:
        m_auto_stop_mode = p.auto_stop_mode;
        break;
    case PLIB_RECORD_SET_AUTO_STOP_TIME:
        m_auto_stop_time = p.auto_stop_time;
        break;
    case PLIB_RECORD_SET_AUTO_STOP_POINTS:
        m_auto_stop_points = p.auto_stop_points;
        break;
    case PLIB_RECORD_SET_INTERVAL:
        _set_interval(p.interval_time);
        break;
    case PLIB_RECORD_SET_AUTO_STOP_ENABLE:
        m_auto_stop_enable = p.auto_stop_enable;
        break;
    case PLIB_RECORD_RUN:
        ret = _set_record_run(p.run);
        break;
    case PLIB_RECORD_CLEAR:
        _clear();
        break;
    case PLIB_RECORD_EXPORT:
        // Export changes no record state, so it returns before republishing.
        return _export(p.export_path);
    default:
        break;
    }
    // Every other request republishes at once, so readers see run changes without waiting for a
    // step.
    _publish_record_state();
    return ret;
}

void acq_main_t::_set_interval(double seconds)
{
    m_interval_time = seconds;
    if (m_timer_id >= 0) {
        // Without a timer, as in tests, only the value is kept; it still feeds the file header and
        // the statistics.
        lib_timer_t::instance().restart(static_cast<std::uint32_t>(m_timer_id), period_ms(seconds), true);
    }
}

void acq_main_t::_set_run_all(bool run)
{
    for (acq_ch_t* c : m_ch_list) {
        c->m_run = run;
    }
}

int acq_main_t::_set_record_run(bool run)
{
    int ret = 0;
    // A file start needs acquisition state 1, a path and a header that could be written; otherwise
    // the call returns 1.
    if (m_record_position == PLIB_RECORD_POSITION_FILE) {
        if (!run) {
            _set_run_all(false);
            m_record_run = false;
        } else if (m_acq_state.load() == 1 && !m_file_path.empty() && _open_record_file()) {
            m_record_run = true;
        } else {
            ret = 1;
        }
    }
    _set_run_all(run);
    return ret;
}

bool acq_main_t::_open_record_file()
{
    acq_record_header_t h;
    {
        std::lock_guard<std::mutex> lock(m_pub_lock);
        h.product_info = m_product_info;
        h.software_version = m_software_version;
    }
    h.interval_s = m_interval_time;
    // The header lists m_channels in map order, the same order in which _write_record_line walks
    // m_latest_map.
    h.channels = m_channels;
    h.when = std::time(nullptr);
    // O_TRUNC: a new recording replaces the file's old contents.
    if (!write_file(m_file_path, O_TRUNC, acq_record_header_text(h))) {
        return false;
    }
    if (acq_ch_t* first = _first()) {
        // Before the first measurement the start is now, on the driver's clock.
        if (!first->m_clock.valid()) {
            first->m_clock.feed(acq_now_ms32());
        }
        // Record line times count from this running millisecond value of the first channel.
        m_record_start_ms = first->m_clock.ms();
    } else {
        m_record_start_ms = 0;
    }
    m_record_time = 0;
    m_record_points = 0;
    return true;
}

bool acq_main_t::_write_record_line()
{
    const acq_ch_t* first = _first();
    // Example: a start of 10000 ms and a clock now at 12500 ms give 2.5 s.
    m_record_time = first != nullptr ? (first->m_clock.ms() - m_record_start_ms) / 1000.0 : 0.0;
    double pairs[2 * 4];
    std::vector<double> many;
    double* pp = pairs;
    // The stack buffer holds the pairs of up to four channels; more channels use the heap vector.
    if (m_latest_map.size() > 4) {
        many.resize(2 * m_latest_map.size());
        pp = many.data();
    }
    std::size_t k = 0;
    // Each channel contributes voltage first, then current, in plib_ch_t order.
    for (const auto& [ch, d] : m_latest_map) {
        pp[k++] = d.voltage;
        pp[k++] = d.current;
    }
    // Each line reopens the file in append mode; the caller stops recording when this fails.
    if (!write_file(m_file_path, O_APPEND, acq_record_line(m_record_time, pp, m_latest_map.size()))) {
        return false;
    }
    ++m_record_points;
    return true;
}

void acq_main_t::_clear()
{
    {
        std::lock_guard<std::mutex> lock(m_pub_lock);
        // The store is cleared under m_pub_lock because readers slice it from other threads.
        m_store.clear();
    }
    for (acq_ch_t* c : m_ch_list) {
        c->m_buff_full = false;
        c->m_time = 0;
    }
    // Re-arms the one-shot buffer-full notification.
    m_buff_full_notify = true;
}

int acq_main_t::_export(const char* path) const
{
    if (path == nullptr || *path == '\0') {
        return 1;
    }
    acq_atomic_file_t file(path);
    if (!file.is_open()) {
        return 1;
    }
    acq_record_header_t h;
    {
        std::lock_guard<std::mutex> lock(m_pub_lock);
        h.product_info = m_product_info;
        h.software_version = m_software_version;
    }
    h.interval_s = m_interval_time;
    h.channels = m_channels;
    h.when = std::time(nullptr);
    file.write(acq_record_header_text(h));
    const std::size_t rows = m_store.size();
    const std::size_t nc = m_store.channels();
    if (rows > 0 && nc > 0) {
        // Lines collect in the writer and are flushed whenever it runs out of room, plus once more
        // after the loop.
        acq_record_line_writer_t w(nc);
        std::vector<double> pairs(2 * nc);
        std::vector<const double*> volt(nc);
        std::vector<const double*> curr(nc);
        for (std::size_t c = 0; c < nc; ++c) {
            volt[c] = m_store.series(c, PLIB_SERIES_VOLTAGE).data();
            curr[c] = m_store.series(c, PLIB_SERIES_CURRENT).data();
        }
        // Export times are seconds from the axis's first sample.
        const double t0 = m_store.time_ms(0, 0);
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t c = 0; c < nc; ++c) {
                pairs[2 * c] = volt[c][i];
                pairs[2 * c + 1] = curr[c][i];
            }
            if (!w.has_room()) {
                file.write(w.pending());
                w.clear();
            }
            w.add((m_store.time_ms(0, i) - t0) / 1000.0, pairs.data());
        }
        file.write(w.pending());
    }
    // The result is the commit's: 0 on success, 1 otherwise.
    return file.commit() ? 0 : 1;
}

void acq_main_t::_acq_step()
{
    // Marked running before the state is read: a disconnect that switched
    // acquisition off and then found no step running cannot miss this one.
    {
        std::lock_guard<std::mutex> lock(m_step_lock);
        m_step_running = true;
    }
    if (!_step_cancelled()) {
        _acq_step_body();
    }
    {
        std::lock_guard<std::mutex> lock(m_step_lock);
        m_step_running = false;
    }
    // Waiters are woken after the lock is released.
    m_step_cond.notify_all();
}

void acq_main_t::_acq_step_body()
{
    const std::size_t n = m_ch_list.size();
    // Instrument I/O: no lock held, readers keep the previous step's values.
    for (std::size_t i = 0; i < n; ++i) {
        acq_ch_t& c = *m_ch_list[i];
        // A status of 0 means the measurement succeeded.
        const std::uint32_t st = m_options.measure ? m_options.measure(c.m_ch, c.m_latest)
                                                   : m_pdrv->get_latest_data(c.m_ch, c.m_latest);
        m_step_ok[i] = st == 0;
        // Switched off (a disconnect) or stopping: the rest of the step
        // would measure a closing session; nothing of it is kept.
        if (_step_cancelled()) {
            // Channels measured before the return keep their new m_latest. No clock, statistic,
            // store entry or published value changes, though.
            return;
        }
    }
    acq_ch_t* first = _first();
    // Decided before taking the lock; the first channel's run flag stands for all channels.
    const bool append = first != nullptr && first->m_run && m_store.can_append();
    {
        std::lock_guard<std::mutex> lock(m_pub_lock);
        for (std::size_t i = 0; i < n; ++i) {
            acq_ch_t& c = *m_ch_list[i];
            // feed turns each 32-bit stamp into the channel's running millisecond time that is
            // stored.
            m_step_time[i] = c.m_clock.feed(c.m_latest.time_ms);
            m_step_data[i] = c.m_latest;
            m_pub_latest[c.m_ch] = c.m_latest;
            // A failed measurement holds no reading, only what the driver left.
            if (m_step_ok[i]) {
                m_stats[i].add(m_step_time[i], c.m_latest.voltage, c.m_latest.current, c.m_latest.power,
                               m_interval_time);
            }
        }
        if (append) {
            m_store.append(m_step_time.data(), m_step_data.data());
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        // m_latest_map is read only on this thread, by _write_record_line, so it needs no lock.
        m_latest_map[m_ch_list[i]->m_ch] = m_ch_list[i]->m_latest;
    }
    if (append) {
        for (acq_ch_t* c : m_ch_list) {
            c->m_time = m_store.span_s(c->m_index);
        }
    } else if (first != nullptr && first->m_run) {
        for (acq_ch_t* c : m_ch_list) {
            c->m_buff_full = true;
            c->m_run = false;
        }
    }
    // Fires once until _clear re-arms it.
    if (first != nullptr && first->m_buff_full && m_buff_full_notify) {
        m_buff_full_notify = false;
        _notify(PLIB_ACQ_NOTIFY_BUFF_FULL);
    }
    // Runs after the store update, so memory auto-stop sees this step's span and size.
    _record_step();
    _publish_record_state();
    _notify(PLIB_ACQ_NOTIFY_MEASURE);
}

void acq_main_t::_record_step()
{
    if (m_record_run) {
        if (m_auto_stop_enable) {
            // Checked before writing. With a point limit of 3, lines are written on steps 1 to 3
            // and recording stops on step 4. The time check uses the time of the last written
            // line.
            const bool stop = (m_auto_stop_mode == PLIB_AUTO_STOP_BY_TIME && m_record_time >= m_auto_stop_time) ||
                              (m_auto_stop_mode == PLIB_AUTO_STOP_BY_POINTS && m_record_points >= m_auto_stop_points);
            if (stop) {
                _set_run_all(false);
                m_record_run = false;
                return;
            }
        }
        // A failed write stops recording; no error reaches any caller.
        if (!_write_record_line()) {
            _set_run_all(false);
            m_record_run = false;
        }
        return;
    }
    const acq_ch_t* first = _first();
    if (first == nullptr || !first->m_run || !m_auto_stop_enable) {
        return;
    }
    // Memory auto-stop compares the store size, which counts samples since the last clear, not
    // since this run began.
    if ((m_auto_stop_mode == PLIB_AUTO_STOP_BY_TIME && first->m_time >= m_auto_stop_time) ||
        (m_auto_stop_mode == PLIB_AUTO_STOP_BY_POINTS && m_store.size() >= m_auto_stop_points)) {
        _set_run_all(false);
    }
}
