/*
 * Simulates one catalogue instrument: it parses SCPI text lines and bootloader packets, keeps
 * per-channel set-points, lists and timers, and derives readings from a resistive load. execute()
 * trims and splits a line, then routes it to _app() or _boot() according to the current mode.
 * _app() first lets _common() answer identity queries, then advances running lists and dispatches
 * to the series handler (_h, _j, _m, _n, _r). Each channel owns a sim_runner_t that turns a
 * sequence of steps and pause-corrected elapsed time into the present output level, which
 * measure() and state_text() read. For N000X and R000X, _reconcile() derives runner state from
 * flags after each command, while the H, J and M handlers start and stop runners directly.
 */
#include "sim_instrument.h"

#include "sim_text.h"

#include <cmath>
#include <cstring>

namespace kvr_sim {

namespace {

// Step tables are 1-based: each channel's arrays hold max_steps + 1 entries, and index 0 is never
// programmed.
constexpr int max_steps = 50;
// H000X and J000X timers always run groups 1 to 5, including groups that were never set.
constexpr int timer_groups = 5;

// A sequence's cycle length is the sum of every step's delay and width; zero means there is
// nothing to run.
double seq_length(const sim_sequence_t& s)
{
    double t = 0;
    for (const auto& st : s.steps)
        t += st.delay + st.width;
    return t;
}

// Reads four bytes little-endian starting at at; callers must make sure at + 3 lies inside b.
std::uint32_t get_u32(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t get_u16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Appends v least significant byte first, the inverse of get_u32.
void put_u32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& s, std::uint16_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

std::string onoff(bool b) { return b ? "1" : "0"; }
std::string line(std::string s) { s.push_back('\n'); return s; }

// SYSTEM:DEVICE:ROLE values accepted by N000X models, picked by channel count in _n_mode_allowed.
const char* const n_roles_1ch[] = {"M_INDEPEN", "S_SERIES", "M_SERIES", "S_PAREL", "M_PAREL_1", "M_PAREL_2"};
const char* const n_roles_2ch[] = {"M_INDEPEN", "M_SERIES", "M_PAREL_1"};
const char* const n_roles_3ch[] = {"M_INDEPEN", "M_SERIES", "M_PAREL_1", "M_PAREL_2"};

} // namespace

// Two's complement of the byte sum modulo 2^32, so the data's byte sum plus the checksum wraps to
// zero; bytes 01 02 sum to 3 and give FFFFFFFD.
std::uint32_t sim_checksum(std::string_view data)
{
    std::uint32_t sum = 0;
    for (unsigned char c : data)
        sum += c;
    return ~sum + 1u;
}

// ---------------------------------------------------------------- runner

void sim_runner_t::start(const sim_sequence_t& seq, sim_time_t now)
{
    // Restarting clears any pause and the paused total, so a new start always begins at the first
    // step of cycle 0.
    m_seq = seq;
    m_running = true;
    m_paused = false;
    m_start = now;
    m_paused_total = {};
}

void sim_runner_t::pause(sim_time_t now)
{
    // A pause while already paused keeps the first pause time, and a resume while not paused is
    // ignored, so unmatched calls do not distort the paused total.
    if (m_running && !m_paused) {
        m_paused = true;
        m_pause_since = now;
    }
}

void sim_runner_t::resume(sim_time_t now)
{
    if (m_running && m_paused) {
        m_paused = false;
        m_paused_total += now - m_pause_since;
    }
}

double sim_runner_t::_active_s(sim_time_t now) const
{
    // Active time is the wall time since start minus finished pauses and, while paused, minus the
    // pause still running, so it stays frozen during a pause. It is clamped at zero so that an
    // earlier now never yields negative time.
    auto d = now - m_start - m_paused_total;
    if (m_paused)
        d -= now - m_pause_since;
    double s = std::chrono::duration<double>(d).count();
    return s < 0 ? 0 : s;
}

sim_runner_t::level_t sim_runner_t::level(sim_time_t now) const
{
    level_t lv;
    const double len = seq_length(m_seq);
    // A runner that is not running, or a sequence of zero total length, reports finished at once,
    // which makes _advance stop the channel.
    if (!m_running || len <= 0) {
        lv.finished = true;
        return lv;
    }
    const double active = _active_s(now);
    // k counts completed cycles, and cycles 0 means endless. Example: length 3 s, cycles 2 and
    // active 6.5 s give k 2, so the list reports finished at cycle 2.
    const double k = std::floor(active / len);
    if (m_seq.cycles != 0 && k >= m_seq.cycles) {
        lv.finished = true;
        lv.cycle = m_seq.cycles;
        return lv;
    }
    // Capped so that a very long endless run still fits into unsigned.
    lv.cycle = static_cast<unsigned>(std::min(k, 4e9));
    double t = active - k * len;
    const std::size_t n = m_seq.steps.size();
    // Each step is a delay with the output off, followed by a width with the output on at the
    // step's level; t is the time into the current cycle and is reduced step by step.
    for (std::size_t i = 0; i < n; ++i) {
        const sim_step_t& st = m_seq.steps[i];
        lv.step = i;
        if (t < st.delay) {
            lv.output = false;
            return lv;
        }
        t -= st.delay;
        // The last step also catches any remainder that floating-point rounding leaves at the end
        // of the cycle.
        if (t < st.width || i + 1 == n) {
            lv.output = true;
            lv.voltage = st.voltage;
            lv.current = st.current;
            if (st.slope) {
                // The ramp starts from the previous step's level, from the last step once a later
                // cycle wraps round, and from a default step for the first step of the first
                // cycle.
                sim_step_t prev;
                if (i > 0)
                    prev = m_seq.steps[i - 1];
                else if (lv.cycle > 0)
                    prev = m_seq.steps[n - 1];
                auto ramp = [&](double from, double to, double rise, double fall) {
                    // The rate is in units per second: slope_per_s is 1000 for R000X, whose slopes
                    // are per ms. Example: a rise of 2 V/ms from 0 V to 10 V gives 2000 V/s, so 2
                    // ms into the width the level is 4 V, and it holds 10 V from 5 ms on. A zero
                    // slope jumps straight to the target.
                    double rate = (to >= from ? rise : fall) * m_seq.slope_per_s;
                    if (rate <= 0)
                        return to;
                    double moved = rate * t;
                    return to >= from ? std::min(to, from + moved) : std::max(to, from - moved);
                };
                // Only the regulated quantity ramps, the voltage under CV priority and the current
                // otherwise; the other quantity takes the step value at once.
                if (m_seq.cv_priority)
                    lv.voltage = ramp(prev.voltage, st.voltage, st.v_rise, st.v_fall);
                else
                    lv.current = ramp(prev.current, st.current, st.i_rise, st.i_fall);
            }
            return lv;
        }
        t -= st.width;
    }
    return lv;
}

// ---------------------------------------------------------------- instrument

sim_instrument_t::sim_instrument_t(const sim_model_t& model, const sim_instrument_config_t& cfg, int index)
    : m_model(model), m_cfg(cfg)
{
    // Without a configured serial, one is built from "KVR", the model name without dashes, zeros
    // and then index + 1, padded to 15 characters; H210X-C at index 0 gives KVRH210XC000001. Names
    // with a longer base get no zeros.
    m_serial = cfg.serial;
    if (m_serial.empty()) {
        std::string base = "KVR";
        for (char c : model.name)
            if (c != '-')
                base.push_back(c);
        std::string num = std::to_string(index + 1);
        while (base.size() + num.size() < 15)
            base.push_back('0');
        m_serial = base + num;
    }
    // The configuration can override whether SYSTEM:PRODUCT:ID? is answered; otherwise the model
    // decides.
    m_answers_pid = cfg.answers_product_id.value_or(model.answers_product_id);
    m_ch.resize(static_cast<std::size_t>(model.channels));
    // Loads are copied from cfg for each channel before _reset_state, which keeps them.
    for (int c = 0; c < model.channels; ++c)
        m_ch[static_cast<std::size_t>(c)].load_ohm = cfg.load_ohm[c];
    _reset_state();
}

void sim_instrument_t::_reset_state()
{
    for (std::size_t c = 0; c < m_ch.size(); ++c) {
        // The load survives the reset, while every other channel field returns to its default,
        // with the current limit at the model's maximum.
        double load = m_ch[c].load_ohm;
        m_ch[c] = sim_channel_t{};
        m_ch[c].load_ohm = load;
        m_ch[c].iset = m_model.current[c].max;
        // One entry more than max_steps, for 1-based step numbers.
        m_ch[c].steps.assign(max_steps + 1, sim_step_t{});
        m_ch[c].step_set.assign(max_steps + 1, false);
    }
    m_track = 0;
    // Uploaded chunks, file length, serial and mode are not touched here, so *GOTOMAIN keeps the
    // last uploaded image readable.
    m_role = m_model.series == sim_series_t::r000x ? "MASTER" : "M_INDEPEN";
    m_list_mode = false;
    m_wait = false;
}

void sim_instrument_t::set_load(int ch, double ohm)
{
    // ch is 0-based here, and out-of-range channels are ignored.
    if (ch >= 0 && ch < static_cast<int>(m_ch.size()))
        m_ch[static_cast<std::size_t>(ch)].load_ohm = ohm;
}

bool sim_instrument_t::is_packet_magic(std::string_view b)
{
    // Only the two 8-byte magic words open a packet; anything shorter than 8 bytes is not a
    // packet.
    return b.size() >= 8 && (b.substr(0, 8) == "UPGRADE1" || b.substr(0, 8) == "USBTMC01");
}

void sim_instrument_t::enter_bootloader()
{
    // Drops a half-received data packet, so no commit after the restart can store it.
    _reset_state();
    m_mode = sim_mode_t::bootloader;
    m_pending.reset();
}

std::vector<std::uint8_t> sim_instrument_t::image() const
{
    std::vector<std::uint8_t> out;
    // Concatenates the accepted chunks in the iteration order of m_chunks, which holds one entry
    // per packet number.
    for (const auto& kv : m_chunks)
        out.insert(out.end(), kv.second.begin(), kv.second.end());
    return out;
}

sim_instrument_t::result_t sim_instrument_t::execute(std::string_view text, sim_time_t now)
{
    result_t res;
    text = sim_trim(text);
    if (text.empty())
        return res;
    // With a minimum interval set, a command that comes too soon after the previous one is dropped
    // without a reply. The timestamp is updated for dropped commands too, so in a burst faster
    // than the interval every command after the first is dropped.
    if (m_cfg.min_interval_ms > 0) {
        const bool too_soon =
            m_last_command && now - *m_last_command < std::chrono::milliseconds(m_cfg.min_interval_ms);
        m_last_command = now;
        if (too_soon)
            return res;
    }
    auto sp = text.find_first_of(" \t");
    // The header is the text up to the first blank or tab, upper-cased, and the rest is split into
    // arguments; "VOLTAGE 5" gives the header VOLTAGE and the single argument 5.
    std::string hdr = sim_upper(text.substr(0, sp));
    args_t args = sp == std::string_view::npos ? args_t{} : sim_split_args(text.substr(sp + 1));
    if (m_mode == sim_mode_t::bootloader)
        res.reply = _boot(hdr, args, now);
    else
        res.reply = _app(hdr, args, now, res.restart_to_bootloader);
    return res;
}

std::optional<std::string> sim_instrument_t::_common(const std::string& hdr, const args_t& a, bool& handled)
{
    // handled tells the caller to stop dispatching even when the result is nullopt, as for an
    // unanswered product-ID query.
    handled = true;
    if (hdr == "*IDN?" && a.empty()) {
        // The bootloader answers with its own fixed identity, which still carries the instrument's
        // serial.
        if (m_mode == sim_mode_t::bootloader)
            return line("RID Az Udo,BOOTLOADER," + m_serial + ",0.01.00.01");
        return line(m_cfg.manufacturer + ",KVR" + m_model.name + "," + m_serial + "," + m_cfg.version);
    }
    if (hdr == "IDN-QRVL-PRI?" && a.empty())
        return line("KVR" + m_model.name);
    if (hdr == "SYSTEM:PRODUCT:ID?" && a.empty()) {
        // Handled but not answered, so a client asking this query times out.
        if (!m_answers_pid)
            return std::nullopt;
        return line(std::to_string(m_model.product_id));
    }
    if (hdr == "*CPU?" && a.empty())
        return line(m_cfg.cpu);
    handled = false;
    return std::nullopt;
}

std::optional<std::string> sim_instrument_t::_app(const std::string& hdr, const args_t& a, sim_time_t now,
                                                  bool& restart)
{
    bool handled = false;
    auto r = _common(hdr, a, handled);
    if (handled)
        return r;
    // Gets no reply either way; only models with upgrade support raise the restart flag for the
    // caller to act on.
    if (hdr == "*UPGRADE" && a.empty()) {
        if (m_model.has_upgrade)
            restart = true;
        return std::nullopt;
    }
    // Stops lists that have run out, so the command sees the current channel state.
    _advance(now);
    switch (m_model.series) {
    case sim_series_t::h000x: return _h(hdr, a, now);
    case sim_series_t::j000x: return _j(hdr, a, now);
    case sim_series_t::m000x: return _m(hdr, a, now);
    // N000X and R000X list commands only change flags; _reconcile then starts, stops, pauses or
    // resumes runners to match them.
    case sim_series_t::n000x: r = _n(hdr, a, now); _reconcile(now); return r;
    case sim_series_t::r000x: r = _r(hdr, a, now); _reconcile(now); return r;
    }
    return std::nullopt;
}

std::optional<std::string> sim_instrument_t::_boot(const std::string& hdr, const args_t& a, sim_time_t)
{
    bool handled = false;
    auto r = _common(hdr, a, handled);
    if (handled)
        return r;
    // Bootloader mode ignores every other command and never replies here; an unparsable length
    // leaves the old value.
    if (hdr == "FILE:LEN" && a.size() == 1) {
        if (auto n = sim_parse_uint(a[0]))
            m_file_len = *n;
    } else if (hdr == "*GOTOMAIN" && a.empty()) {
        // Leaving the bootloader resets set-points and lists and drops any pending packet.
        _reset_state();
        m_pending.reset();
        m_mode = sim_mode_t::application;
    }
    return std::nullopt;
}

sim_instrument_t::result_t sim_instrument_t::packet(std::string_view b, sim_time_t)
{
    result_t res;
    // Packets outside bootloader mode, shorter than the header or with a wrong magic get no reply.
    if (m_mode != sim_mode_t::bootloader || b.size() < packet_header_size || !is_packet_magic(b))
        return res;
    const std::string magic(b.substr(0, 8));
    // Header fields are little-endian: payload length at offset 8, kind at 12, packet number at 16
    // and checksum at 20.
    const std::uint32_t len = get_u32(b, 8);
    const std::uint16_t kind = get_u16(b, 12);
    const std::uint32_t number = get_u32(b, 16);
    const std::uint32_t sum = get_u32(b, 20);
    // The acknowledgement echoes the magic and the kind with fixed length and counter fields, then
    // one status byte (1 accepted, 0 refused) and a line feed.
    auto ack = [&](unsigned status) {
        std::string s = magic;
        put_u32(s, 1);
        put_u16(s, kind);
        put_u16(s, 1);
        put_u32(s, 0);
        put_u32(s, 0);
        s.push_back(static_cast<char>(status));
        s.push_back('\n');
        return s;
    };
    // Kind 2 opens a session: it remembers the magic and discards the chunks, any pending packet
    // and the announced file length.
    if (kind == 2) {
        m_boot_magic = magic;
        m_chunks.clear();
        m_pending.reset();
        m_file_len = -1;
        res.reply = ack(1);
    } else if (kind == 16) {
        pending_t p;
        p.number = number;
        p.checksum = sum;
        std::string_view data = b.substr(packet_header_size);
        p.valid = data.size() == len && sim_checksum(data) == sum && magic == m_boot_magic;
        p.data.assign(data);
        m_pending = std::move(p);
    } else if (kind == 1) {
        unsigned status = 0;
        // Kind 1 commits the pending data. A refusal count set by the fault switch is used up
        // first, one refusal per commit, even for a valid packet. Otherwise the number and
        // checksum must match the pending packet, and a repeated number overwrites the earlier
        // chunk. The pending packet stays set, so the same commit can be repeated. Kinds not
        // handled here get no reply.
        if (m_refuse > 0) {
            --m_refuse;
        } else if (m_pending && m_pending->valid && m_pending->number == number && m_pending->checksum == sum) {
            m_chunks[number] = m_pending->data;
            status = 1;
        }
        res.reply = ack(status);
    }
    return res;
}

// ---------------------------------------------------------------- helpers

bool sim_instrument_t::_set_voltage(int ch, const std::string& text)
{
    // ch is 0-based; unparsable text or a value outside the model's range for that channel leaves
    // the set-point unchanged.
    auto v = sim_parse_double(text);
    if (!v || !m_model.voltage[ch].contains(*v))
        return false;
    m_ch[static_cast<std::size_t>(ch)].vset = *v;
    return true;
}

bool sim_instrument_t::_set_current(int ch, const std::string& text)
{
    auto v = sim_parse_double(text);
    if (!v || !m_model.current[ch].contains(*v))
        return false;
    m_ch[static_cast<std::size_t>(ch)].iset = *v;
    return true;
}

sim_sequence_t sim_instrument_t::_sequence(int ch) const
{
    const sim_channel_t& c = m_ch[static_cast<std::size_t>(ch)];
    sim_sequence_t s;
    // Step index 0 is skipped in every case because steps are numbered from 1.
    switch (m_model.series) {
    case sim_series_t::h000x:
    case sim_series_t::j000x:
        // H/J: all five timer groups, unset groups included, repeated endlessly.
        s.steps.assign(c.steps.begin() + 1, c.steps.begin() + 1 + timer_groups);
        s.cycles = 0;
        break;
    case sim_series_t::m000x: {
        // M000X runs up to the highest step written by LIST:SET, and unset steps before it run as
        // default steps; continuous mode overrides the cycle count with endless.
        int last = 0;
        for (int n = 1; n <= max_steps; ++n)
            if (c.step_set[static_cast<std::size_t>(n)])
                last = n;
        s.steps.assign(c.steps.begin() + 1, c.steps.begin() + 1 + last);
        s.cycles = c.continuous ? 0 : c.cycles;
        break;
    }
    case sim_series_t::n000x:
    case sim_series_t::r000x:
        // N/R run the first step_count steps, with cycles 0 meaning endless (LIST:CYCLES INF);
        // priority 1 means CV.
        s.steps.assign(c.steps.begin() + 1, c.steps.begin() + 1 + c.step_count);
        s.cycles = c.cycles;
        s.slope_per_s = m_model.series == sim_series_t::r000x ? 1000 : 1;
        s.cv_priority = c.priority == 1;
        break;
    }
    return s;
}

void sim_instrument_t::_advance(sim_time_t now)
{
    // A finished list switches the channel output off. R000X also leaves list mode, so _reconcile
    // does not start the list again.
    for (auto& c : m_ch) {
        if (!c.runner.running())
            continue;
        if (!c.runner.level(now).finished)
            continue;
        c.runner.stop();
        c.output = false;
        c.list_on = false;
        if (m_model.series == sim_series_t::r000x)
            m_list_mode = false;
    }
}

void sim_instrument_t::_reconcile(sim_time_t now)
{
    const bool multi = m_model.series == sim_series_t::n000x && m_model.channels > 1;
    for (std::size_t i = 0; i < m_ch.size(); ++i) {
        sim_channel_t& c = m_ch[i];
        // The list is wanted when list mode is on, the output is on, the list is enabled
        // (multi-channel N000X only) and a step count is set. Once _advance has switched the
        // output off at the end, the list stays stopped until the output is switched on again, and
        // then it restarts from step 1.
        const bool want = m_list_mode && c.output && (!multi || c.list_enable) && c.step_count > 0;
        if (want && !c.runner.running()) {
            c.runner.start(_sequence(static_cast<int>(i)), now);
        } else if (!want && c.runner.running()) {
            c.runner.stop();
        }
        // The shared wait flag pauses every running list; clearing it resumes them, with the
        // paused time excluded.
        if (c.runner.running()) {
            if (m_wait)
                c.runner.pause(now);
            else
                c.runner.resume(now);
        }
    }
}

void sim_instrument_t::measure(int ch, sim_time_t now, double& v, double& i)
{
    // Advancing first makes a finished list read as output off.
    _advance(now);
    const sim_channel_t& c = m_ch[static_cast<std::size_t>(ch)];
    bool on = c.output;
    double vt = c.vset, it = c.iset;
    // A running list replaces the set-points with its current level, and during a step delay the
    // output reads as off.
    if (c.runner.running()) {
        auto lv = c.runner.level(now);
        on = on && lv.output;
        vt = lv.voltage;
        it = lv.current;
    }
    v = i = 0;
    if (!on)
        return;
    const double r = c.load_ohm;
    // A zero, negative, NaN or infinite load counts as an open circuit: the voltage target appears
    // and no current flows.
    if (!(r > 0) || std::isinf(r)) {
        v = vt;
        return;
    }
    // Constant voltage while the load current stays within the limit, otherwise constant current.
    // Example: 10 V, a 2 A limit and 10 ohm give 1 A at 10 V; at 2 ohm the 5 A would exceed 2 A,
    // so the reading is 2 A at 4 V.
    const double icv = vt / r;
    if (icv <= it) {
        v = vt;
        i = icv;
    } else {
        i = it;
        v = it * r;
    }
}

unsigned sim_instrument_t::_status_word(sim_time_t)
{
    unsigned w = 0;
    // H000X: bit 4 is the output, bit 5 four-wire sense and bit 6 the running timer.
    if (m_model.series == sim_series_t::h000x) {
        const sim_channel_t& c = m_ch[0];
        if (c.output) w |= 1u << 4;
        if (c.sense) w |= 1u << 5;
        if (c.list_on) w |= 1u << 6;
        return w;
    }
    // Other series put the track mode in bits 2-3 (0 to 0, 1 to 3, 2 to 2), the outputs of the
    // first two channels in bits 4-5 and their timers in bits 6-7. m_track must stay within 0 to 2
    // for this index, which the setters enforce.
    static const unsigned field[] = {0, 3, 2};
    w |= field[m_track] << 2;
    for (std::size_t i = 0; i < 2 && i < m_ch.size(); ++i) {
        if (m_ch[i].output) w |= 1u << (4 + i);
        if (m_ch[i].list_on) w |= 1u << (6 + i);
    }
    return w;
}

void sim_instrument_t::_timer_switch(int ch, bool on, sim_time_t now)
{
    sim_channel_t& c = m_ch[static_cast<std::size_t>(ch)];
    // Switching on always restarts from the first group and also turns the output on; switching
    // off acts only on a running timer and turns the output off.
    if (on) {
        sim_sequence_t s = _sequence(ch);
        if (seq_length(s) <= 0)
            return;  // nothing programmed: the timer does not start
        c.list_on = true;
        c.output = true;
        c.runner.start(s, now);
    } else if (c.list_on) {
        c.list_on = false;
        c.runner.stop();
        c.output = false;
    }
}

void sim_instrument_t::_output_switch_timer(int ch, bool on, sim_time_t now)
{
    sim_channel_t& c = m_ch[static_cast<std::size_t>(ch)];
    // Switching the output while a timer runs pauses the timer instead of stopping it, and
    // switching on again resumes where it left off.
    c.output = on;
    if (c.list_on) {
        if (on)
            c.runner.resume(now);
        else
            c.runner.pause(now);
    }
}

// ---------------------------------------------------------------- H000X

std::optional<std::string> sim_instrument_t::_h(const std::string& hdr, const args_t& a, sim_time_t now)
{
    // Single-channel model: the channel argument must parse as channel 1.
    auto ch1 = [&](const std::string& s) { return sim_parse_channel(s, 1).has_value(); };
    sim_channel_t& c = m_ch[0];
    if (hdr == "OUTPUT" && a.size() == 2 && ch1(a[0])) {
        if (auto sw = sim_parse_switch(a[1]))
            _output_switch_timer(0, *sw, now);
    } else if (hdr == "SYSTEM:STATUS?" && a.empty()) {
        return line(sim_format_hex2(_status_word(now)));
    } else if (hdr == "VOLTAGE" && a.size() == 1) {
        _set_voltage(0, a[0]);
    } else if (hdr == "CURRENT" && a.size() == 1) {
        _set_current(0, a[0]);
    } else if (hdr == "VOLTAGE?" && a.empty()) {
        return line(sim_format_number(c.vset));
    } else if (hdr == "CURRENT?" && a.empty()) {
        return line(sim_format_number(c.iset));
    } else if ((hdr == "MEASURE:VOLTAGE?" || hdr == "MEASURE:CURRENT?") && a.empty()) {
        double v, i;
        measure(0, now, v, i);
        return line(sim_format_number(hdr == "MEASURE:VOLTAGE?" ? v : i));
    } else if (hdr == "MODE:SET" && a.size() == 1) {
        // Any other word leaves the sense mode unchanged.
        if (sim_iequal(a[0], "2W"))
            c.sense = 0;
        else if (sim_iequal(a[0], "4W"))
            c.sense = 1;
    } else if (hdr == "TIMER" && a.size() == 2 && ch1(a[0])) {
        if (auto sw = sim_parse_switch(a[1]))
            _timer_switch(0, *sw, now);
    } else if (hdr == "TIMER:SET" && a.size() == 5 && ch1(a[0])) {
        auto n = sim_parse_uint(a[1]);
        auto v = sim_parse_double(a[2]), i = sim_parse_double(a[3]), t = sim_parse_double(a[4]);
        // Group 1 to 5, voltage and current within channel 1's range and time 0 to 3600; if any
        // check fails, the whole command is ignored.
        if (n && *n >= 1 && *n <= timer_groups && v && i && t && m_model.voltage[0].contains(*v) &&
            m_model.current[0].contains(*i) && *t >= 0 && *t <= 3600)
            c.steps[*n] = sim_step_t{*v, *i, *t, 0, false, 0, 0, 0, 0};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- J000X

std::optional<std::string> sim_instrument_t::_j(const std::string& hdr, const args_t& a, sim_time_t now)
{
    const int n = m_model.channels;
    // Per-channel headers take the form CHn:SUB with a one-digit n; the first three characters go
    // to sim_parse_channel, and a channel beyond the model's count ends the command silently.
    if (hdr.size() > 4 && hdr.compare(0, 2, "CH") == 0 && hdr[3] == ':') {
        auto ch = sim_parse_channel(hdr.substr(0, 3), n);
        if (!ch)
            return std::nullopt;
        const std::string sub = hdr.substr(4);
        sim_channel_t& c = m_ch[static_cast<std::size_t>(*ch)];
        if (sub == "VOLTAGE" && a.size() == 1)
            _set_voltage(*ch, a[0]);
        else if (sub == "CURRENT" && a.size() == 1)
            _set_current(*ch, a[0]);
        else if (sub == "VOLTAGE?" && a.empty())
            return line(sim_format_number(c.vset));
        else if (sub == "CURRENT?" && a.empty())
            return line(sim_format_number(c.iset));
        return std::nullopt;
    }
    if (hdr == "OUTPUT" && a.size() == 2) {
        auto ch = sim_parse_channel(a[0], n);
        auto sw = sim_parse_switch(a[1]);
        if (ch && sw)
            _output_switch_timer(*ch, *sw, now);
    } else if (hdr == "SYSTEM:STATUS?" && a.empty()) {
        return line(sim_format_hex2(_status_word(now)));
    } else if ((hdr == "MEASURE:VOLTAGE?" || hdr == "MEASURE:CURRENT?") && a.size() == 1) {
        auto ch = sim_parse_channel(a[0], n);
        if (!ch)
            return std::nullopt;
        double v, i;
        measure(*ch, now, v, i);
        return line(sim_format_number(hdr == "MEASURE:VOLTAGE?" ? v : i));
    } else if (hdr == "OUTPUT:TRACK" && a.size() == 1) {
        auto v = sim_parse_uint(a[0]);
        // Track values above 2 are rejected, which keeps _status_word's table index valid.
        if (v && *v <= 2)
            m_track = static_cast<int>(*v);
    } else if (m_model.has_timer && hdr == "TIMER" && a.size() == 2) {
        auto ch = sim_parse_channel(a[0], n);
        auto sw = sim_parse_switch(a[1]);
        if (ch && sw)
            _timer_switch(*ch, *sw, now);
    } else if (m_model.has_timer && hdr == "TIMER:SET" && a.size() == 5) {
        auto ch = sim_parse_channel(a[0], n);
        auto g = sim_parse_uint(a[1]);
        auto v = sim_parse_double(a[2]), i = sim_parse_double(a[3]), t = sim_parse_double(a[4]);
        if (ch && g && *g >= 1 && *g <= timer_groups && v && i && t && m_model.voltage[*ch].contains(*v) &&
            m_model.current[*ch].contains(*i) && *t >= 0 && *t <= 3600)
            m_ch[static_cast<std::size_t>(*ch)].steps[*g] = sim_step_t{*v, *i, *t, 0, false, 0, 0, 0, 0};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- M000X

void sim_instrument_t::_m_run(int ch, bool on, sim_time_t now)
{
    // Acts on ch and, when ch has coupling on, also on every other channel with coupling on;
    // channels whose list has zero length are skipped.
    for (int g = 0; g < m_model.channels; ++g) {
        sim_channel_t& c = m_ch[static_cast<std::size_t>(g)];
        // coupled channel lists start and stop together
        if (g != ch && !(m_ch[static_cast<std::size_t>(ch)].coupling && c.coupling))
            continue;
        if (on) {
            sim_sequence_t s = _sequence(g);
            if (seq_length(s) <= 0)
                continue;
            c.list_on = true;
            c.output = true;
            c.runner.start(s, now);
        } else if (c.list_on) {
            c.list_on = false;
            c.runner.stop();
            c.output = false;
        }
    }
}

void sim_instrument_t::_m_wait(int ch, bool on, sim_time_t now)
{
    // Same coupling rule as _m_run; pause and resume do nothing on channels without a running
    // list.
    for (int g = 0; g < m_model.channels; ++g) {
        sim_channel_t& c = m_ch[static_cast<std::size_t>(g)];
        if (g != ch && !(m_ch[static_cast<std::size_t>(ch)].coupling && c.coupling))
            continue;
        if (on)
            c.runner.pause(now);
        else
            c.runner.resume(now);
    }
}

std::optional<std::string> sim_instrument_t::_m(const std::string& hdr, const args_t& a, sim_time_t now)
{
    const int n = m_model.channels;
    auto chan = [&](std::size_t k) { return k < a.size() ? sim_parse_channel(a[k], n) : std::nullopt; };
    // Turning an output off also ends its running list, while turning it on never starts one.
    auto out_off = [&](int ch) {
        sim_channel_t& c = m_ch[static_cast<std::size_t>(ch)];
        c.output = false;
        if (c.list_on) {
            c.list_on = false;
            c.runner.stop();
        }
    };
    if (hdr == "SOURCE:OUTPUT:ALL" && a.size() == 1) {
        if (auto sw = sim_parse_switch(a[0]))
            for (int c = 0; c < n; ++c) {
                if (*sw)
                    m_ch[static_cast<std::size_t>(c)].output = true;
                else
                    out_off(c);
            }
        return std::nullopt;
    }
    if (hdr == "OUTPUT:TRACK" && a.size() == 1) {
        // Unknown words leave the track mode unchanged.
        if (sim_iequal(a[0], "INDEPENDENT")) m_track = 0;
        else if (sim_iequal(a[0], "SERIES")) m_track = 1;
        else if (sim_iequal(a[0], "PARALLEL")) m_track = 2;
        return std::nullopt;
    }
    if (hdr == "OUTPUT:TRACK?" && a.empty())
        return line(std::to_string(m_track));
    // Every remaining command takes the channel as its first argument and is dropped without a
    // valid one.
    auto ch = chan(0);
    if (!ch)
        return std::nullopt;
    sim_channel_t& c = m_ch[static_cast<std::size_t>(*ch)];
    if (a.size() == 1) {
        if (hdr == "SOURCE:OUTPUT?") return line(onoff(c.output));
        if (hdr == "SOURCE:VOLTAGE?") return line(sim_format_number(c.vset));
        if (hdr == "SOURCE:CURRENT?") return line(sim_format_number(c.iset));
        if (hdr == "SOURCE:MODE?") return line(std::to_string(c.sense));
        if (hdr == "LIST:RUN?") return line(onoff(c.list_on));
        if (hdr == "MEASURE:VOLTAGE?" || hdr == "MEASURE:CURRENT?") {
            double v, i;
            measure(*ch, now, v, i);
            return line(sim_format_number(hdr == "MEASURE:VOLTAGE?" ? v : i));
        }
        if (hdr == "LIST:CLEAR") {
            c.step_set.assign(max_steps + 1, false);
            c.steps.assign(max_steps + 1, sim_step_t{});
        }
        return std::nullopt;
    }
    if (a.size() == 2) {
        auto sw = sim_parse_switch(a[1]);
        if (hdr == "SOURCE:OUTPUT" && sw) {
            if (*sw) c.output = true;
            else out_off(*ch);
        } else if (hdr == "SOURCE:VOLTAGE") {
            _set_voltage(*ch, a[1]);
        } else if (hdr == "SOURCE:CURRENT") {
            _set_current(*ch, a[1]);
        } else if (hdr == "SOURCE:MODE" && (*ch == 1 || *ch == 2)) {
            if (sim_iequal(a[1], "2W")) c.sense = 0;
            else if (sim_iequal(a[1], "4W")) c.sense = 1;
        } else if (hdr == "LIST:COUP" && sw) {
            c.coupling = *sw;
        } else if (hdr == "LIST:RUN" && sw) {
            _m_run(*ch, *sw, now);
        } else if (hdr == "LIST:WAIT" && sw) {
            _m_wait(*ch, *sw, now);
        } else if (hdr == "LIST:CONTINUOUS" && sw) {
            c.continuous = *sw;
        } else if (hdr == "LIST:CYCLES") {
            auto k = sim_parse_uint(a[1]);
            // Cycle counts that are out of range or unparsable are ignored.
            if (k && *k >= 1 && *k <= 9999)
                c.cycles = *k;
        }
        return std::nullopt;
    }
    if (hdr == "LIST:SET" && a.size() == 5) {
        auto k = sim_parse_uint(a[1]);
        auto v = sim_parse_double(a[2]), i = sim_parse_double(a[3]), t = sim_parse_double(a[4]);
        // Needs step 1 to 50, values within this channel's ranges and time 0 to 3600; only then is
        // the step marked as set for _sequence and state_text.
        if (k && *k >= 1 && *k <= max_steps && v && i && t && m_model.voltage[*ch].contains(*v) &&
            m_model.current[*ch].contains(*i) && *t >= 0 && *t <= 3600) {
            c.steps[*k] = sim_step_t{*v, *i, *t, 0, false, 0, 0, 0, 0};
            c.step_set[*k] = true;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- N000X / R000X lists

std::optional<std::string> sim_instrument_t::_list_step_param(int ch, unsigned n, const std::string& what,
                                                              const std::string& value)
{
    // The step number must be 1 to 50; the result is always nullopt because these commands have no
    // reply.
    if (n < 1 || n > max_steps)
        return std::nullopt;
    sim_step_t& st = m_ch[static_cast<std::size_t>(ch)].steps[n];
    if (what == "SLOPE:MODE") {
        if (sim_iequal(value, "FAST")) st.slope = false;
        else if (sim_iequal(value, "SLOPE")) st.slope = true;
        return std::nullopt;
    }
    auto v = sim_parse_double(value);
    if (!v)
        return std::nullopt;
    // Values outside their range and unknown parameter names are dropped without effect.
    const double time_max = 360000;
    if (what == "VOLTAGE" && m_model.voltage[ch].contains(*v)) st.voltage = *v;
    else if (what == "CURRENT" && m_model.current[ch].contains(*v)) st.current = *v;
    else if (what == "WIDTH" && *v >= 0 && *v <= time_max) st.width = *v;
    else if (what == "DELAY" && *v >= 0 && *v <= 1000) st.delay = *v;
    else if (what == "VOLTAGE:RISE:SLOPE" && m_model.voltage_slope.contains(*v)) st.v_rise = *v;
    else if (what == "VOLTAGE:FALL:SLOPE" && m_model.voltage_slope.contains(*v)) st.v_fall = *v;
    else if (what == "CURRENT:RISE:SLOPE" && m_model.current_slope.contains(*v)) st.i_rise = *v;
    else if (what == "CURRENT:FALL:SLOPE" && m_model.current_slope.contains(*v)) st.i_fall = *v;
    return std::nullopt;
}

bool sim_instrument_t::_n_mode_allowed(const std::string& mode) const
{
    auto in = [&](auto& arr) {
        for (const char* m : arr)
            if (mode == m)
                return true;
        return false;
    };
    // Models with three or more channels use the three-channel list.
    if (m_model.channels == 1) return in(n_roles_1ch);
    if (m_model.channels == 2) return in(n_roles_2ch);
    return in(n_roles_3ch);
}

std::optional<std::string> sim_instrument_t::_n(const std::string& hdr, const args_t& a, sim_time_t now)
{
    const int n = m_model.channels;
    const bool multi = n > 1;
    if (hdr == "SOURCE:OUTPUT:ALL" && a.size() == 1) {
        if (auto sw = sim_parse_switch(a[0]))
            for (auto& c : m_ch)
                c.output = *sw ? (c.output || c.output_enable) : false;
        return std::nullopt;
    }
    if (hdr == "LIST:STATE" && a.size() == 1) {
        if (auto sw = sim_parse_switch(a[0]))
            m_list_mode = *sw;
        return std::nullopt;
    }
    if (hdr == "LIST:STATE?" && a.empty())
        return line(onoff(m_list_mode));
    if (hdr == "LIST:WAIT:STATE" && a.size() == 1) {
        if (auto sw = sim_parse_switch(a[0]))
            m_wait = *sw;
        return std::nullopt;
    }
    // Channel-addressed commands need a valid first argument.
    auto ch = a.empty() ? std::nullopt : sim_parse_channel(a[0], n);
    if (!ch)
        return std::nullopt;
    sim_channel_t& c = m_ch[static_cast<std::size_t>(*ch)];
    if (a.size() == 1) {
        if (hdr == "OUTPUT:CHANNEL:STATE?") return line(onoff(c.output));
        if (hdr == "SOURCE:VOLTAGE?") return line(sim_format_number(c.vset));
        if (hdr == "SOURCE:CURRENT?") return line(sim_format_number(c.iset));
        if (hdr == "SOURCE:PRIORITY?") return line(c.priority ? "CV" : "CC");
        // The role is device-wide and is addressed through the first channel only.
        if (hdr == "SYSTEM:DEVICE:ROLE?" && *ch == 0) return line(m_role);
        if (hdr == "MEASURE:VOLTAGE?" || hdr == "MEASURE:CURRENT?") {
            double v, i;
            measure(*ch, now, v, i);
            return line(sim_format_number(hdr == "MEASURE:VOLTAGE?" ? v : i));
        }
        return std::nullopt;
    }
    if (a.size() == 2) {
        auto sw = sim_parse_switch(a[1]);
        if (hdr == "OUTPUT:CHANNEL:STATE" && sw) {
            c.output = *sw;
        } else if (hdr == "SOURCE:VOLTAGE") {
            _set_voltage(*ch, a[1]);
        } else if (hdr == "SOURCE:CURRENT") {
            _set_current(*ch, a[1]);
        } else if (hdr == "SYSTEM:DEVICE:ROLE" && *ch == 0) {
            // Upper-cased before it is matched against the roles allowed for this channel count.
            std::string mode = sim_upper(a[1]);
            if (_n_mode_allowed(mode))
                m_role = mode;
        } else if (hdr == "SOURCE:PRIORITY") {
            if (sim_iequal(a[1], "CC")) c.priority = 0;
            else if (sim_iequal(a[1], "CV")) c.priority = 1;
        } else if (multi && hdr == "OUTPUT:SET:ON:STATE" && sw) {
            c.output_enable = *sw;
        } else if (multi && hdr == "LIST:OUTPUT:ENABLE" && sw) {
            c.list_enable = *sw;
        } else if (hdr == "LIST:CYCLES") {
            // INF stores 0, which _sequence and the runner treat as endless; finite counts run
            // from 1 to 999.
            if (sim_iequal(a[1], "INF")) {
                c.cycles = 0;
            } else if (auto k = sim_parse_uint(a[1]); k && *k >= 1 && *k <= 999) {
                c.cycles = *k;
            }
        } else if (hdr == "LIST:STEP") {
            auto k = sim_parse_uint(a[1]);
            if (k && *k >= 1 && *k <= max_steps)
                c.step_count = *k;
        }
        return std::nullopt;
    }
    // Three arguments (channel, step number, value), with the header after "LIST:" naming the
    // parameter; LIST:VOLTAGE with channel 1, step 3 and 12 sets step 3 of channel 1 to 12 V.
    if (a.size() == 3 && hdr.compare(0, 5, "LIST:") == 0) {
        if (auto k = sim_parse_uint(a[1]))
            _list_step_param(*ch, *k, hdr.substr(5), a[2]);
    }
    return std::nullopt;
}

std::optional<std::string> sim_instrument_t::_r(const std::string& hdr, const args_t& a, sim_time_t now)
{
    // Single-channel series: commands carry no channel argument, except SOURCE:PRIORITY.
    sim_channel_t& c = m_ch[0];
    if (a.empty()) {
        if (hdr == "SOURCE:OUTPUT?") return line(onoff(c.output));
        if (hdr == "SOURCE:VOLTAGE?") return line(sim_format_number(c.vset));
        if (hdr == "SOURCE:CURRENT?") return line(sim_format_number(c.iset));
        if (hdr == "SYSTEM:DEVICE:ROLE?") return line(m_role);
        if (hdr == "SOURCE:PRIORITY?") return line(c.priority ? "CV" : "CC");
        if (hdr == "SOURCE:LIST:STATE?") return line(onoff(m_list_mode));
        if (hdr == "MEASURE:VOLTAGE?" || hdr == "MEASURE:CURRENT?") {
            double v, i;
            measure(0, now, v, i);
            return line(sim_format_number(hdr == "MEASURE:VOLTAGE?" ? v : i));
        }
        return std::nullopt;
    }
    if (a.size() == 1) {
        auto sw = sim_parse_switch(a[0]);
        if (hdr == "SOURCE:OUTPUT" && sw) {
            c.output = *sw;
        } else if (hdr == "SOURCE:VOLTAGE") {
            _set_voltage(0, a[0]);
        } else if (hdr == "SOURCE:CURRENT") {
            _set_current(0, a[0]);
        } else if (hdr == "SYSTEM:DEVICE:ROLE") {
            if (sim_iequal(a[0], "MASTER")) m_role = "MASTER";
            else if (sim_iequal(a[0], "SLAVE")) m_role = "SLAVE";
        } else if (hdr == "SOURCE:LIST:STATE" && sw) {
            m_list_mode = *sw;
        } else if (hdr == "SOURCE:LIST:WAIT:STATE" && sw) {
            m_wait = *sw;
        } else if (hdr == "SOURCE:LIST:CYCLES") {
            // INF for endless, otherwise 1 to 9999.
            if (sim_iequal(a[0], "INF")) {
                c.cycles = 0;
            } else if (auto k = sim_parse_uint(a[0]); k && *k >= 1 && *k <= 9999) {
                c.cycles = *k;
            }
        } else if (hdr == "SOURCE:LIST:STEP") {
            auto k = sim_parse_uint(a[0]);
            if (k && *k >= 1 && *k <= max_steps)
                c.step_count = *k;
        }
        return std::nullopt;
    }
    if (a.size() == 2) {
        // Priority first takes a channel argument, which must be 1, and then CC or CV.
        if (hdr == "SOURCE:PRIORITY" && sim_parse_channel(a[0], 1)) {
            if (sim_iequal(a[1], "CC")) c.priority = 0;
            else if (sim_iequal(a[1], "CV")) c.priority = 1;
        } else if (hdr.compare(0, 12, "SOURCE:LIST:") == 0) {
            if (auto k = sim_parse_uint(a[0]))
                _list_step_param(0, *k, hdr.substr(12), a[1]);
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- state dump

std::string sim_instrument_t::state_text(sim_time_t now)
{
    // Advancing first lets a finished list show as stopped, with its output off.
    _advance(now);
    std::string s;
    // Builds space-separated key=value words.
    auto kv = [&](const std::string& k, const std::string& v) {
        if (!s.empty())
            s.push_back(' ');
        s += k + "=" + v;
    };
    kv("model", m_model.name);
    // Any mode other than application prints as bootloader.
    kv("mode", m_mode == sim_mode_t::application ? "application" : "bootloader");
    kv("track", std::to_string(m_track));
    kv("role", m_role);
    kv("list_mode", onoff(m_list_mode));
    kv("wait", onoff(m_wait));
    kv("file_len", std::to_string(m_file_len));
    kv("image_size", std::to_string(image().size()));
    for (std::size_t i = 0; i < m_ch.size(); ++i) {
        const sim_channel_t& c = m_ch[i];
        const std::string p = "ch" + std::to_string(i + 1) + ".";
        double v, cur;
        measure(static_cast<int>(i), now, v, cur);
        kv(p + "output", onoff(c.output));
        kv(p + "vset", sim_format_number(c.vset));
        kv(p + "iset", sim_format_number(c.iset));
        kv(p + "vmeas", sim_format_number(v));
        kv(p + "imeas", sim_format_number(cur));
        kv(p + "load", sim_format_number(c.load_ohm));
        kv(p + "sense", c.sense ? "4W" : "2W");
        kv(p + "priority", c.priority ? "CV" : "CC");
        kv(p + "output_enable", onoff(c.output_enable));
        kv(p + "list_enable", onoff(c.list_enable));
        kv(p + "coupling", onoff(c.coupling));
        // A cycle count of 0 prints as INF.
        kv(p + "cycles", c.cycles ? std::to_string(c.cycles) : "INF");
        kv(p + "continuous", onoff(c.continuous));
        kv(p + "step_count", std::to_string(c.step_count));
        kv(p + "list", onoff(c.list_on));
        kv(p + "running", onoff(c.runner.running()));
        kv(p + "paused", onoff(c.runner.paused()));
        if (c.runner.running())
            kv(p + "step", std::to_string(c.runner.level(now).step + 1));
        for (std::size_t k = 1; k < c.steps.size(); ++k) {
            const sim_step_t& st = c.steps[k];
            // A step is listed when LIST:SET marked it or any of its fields is nonzero, which also
            // covers N/R and timer steps, since they never set the flag.
            const bool set = c.step_set[k] || st.voltage != 0 || st.current != 0 || st.width != 0 ||
                             st.delay != 0 || st.slope || st.v_rise != 0 || st.v_fall != 0 ||
                             st.i_rise != 0 || st.i_fall != 0;
            if (!set)
                continue;
            kv(p + "s" + std::to_string(k),
               sim_format_number(st.voltage) + "," + sim_format_number(st.current) + "," +
                   sim_format_number(st.width) + "," + sim_format_number(st.delay) + "," +
                   (st.slope ? "SLOPE" : "FAST") + "," + sim_format_number(st.v_rise) + "," +
                   sim_format_number(st.v_fall) + "," + sim_format_number(st.i_rise) + "," +
                   sim_format_number(st.i_fall));
        }
    }
    return s;
}

} // namespace kvr_sim
