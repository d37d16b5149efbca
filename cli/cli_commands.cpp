/*
 * Runs each arbelctl subcommand. Each run_ function checks its options, opens the instrument
 * through instrument_t (usually attaching the model's driver), acts through that driver or the
 * engines, and returns EXIT_OK, EXIT_FAILED for instrument or I/O trouble, or EXIT_USAGE for bad
 * input. Messages go to standard error through say, and results go to standard output through
 * put_line. The long runs (repeating measure, record and PC-driven list) create stop_signals_t
 * before opening the instrument, so that threads started later inherit the blocked signals. They
 * then poll it every 100 ms or until the next deadline. set and list check every value against the
 * model's ranges before the first command goes out; set then sends its commands in a fixed order,
 * with wait_interval after each one.
 */
#include "cli_commands.h"

#include "acq/acq_main.h"
#include "cfg/cfg_data_list.h"
#include "cfg/cfg_file.h"
#include "cfg/cfg_list_csv.h"
#include "cfg/cfg_resource_mngr.h"
#include "cfg/cfg_wave_settings.h"
#include "cli_find.h"
#include "cli_instrument.h"
#include "cli_text.h"
#include "upgrade/upgrade_if.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

namespace cli {

namespace {

using steady = std::chrono::steady_clock;

// Every message gets the "arbelctl: " prefix and goes to standard error, keeping standard output
// for results.
void say(const std::string& text)
{
    std::fprintf(stderr, "arbelctl: %s\n", text.c_str());
}


// Ctrl-C, SIGTERM and SIGHUP end long runs cleanly.  Made before any
// thread, so that every thread inherits the block and the signals wait for
// the main thread's sigtimedwait.
class stop_signals_t {
public:
    // Blocks the three signals in the calling thread and saves the previous mask for the
    // destructor. A blocked signal stays pending until sigtimedwait takes it in wait().
    stop_signals_t()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~stop_signals_t() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    stop_signals_t(const stop_signals_t&) = delete;
    stop_signals_t& operator=(const stop_signals_t&) = delete;

    // Waits up to ms; true once a stop signal came (now or before).
    bool wait(std::chrono::milliseconds ms)
    {
        // The stop is sticky: once a signal was taken, later calls return true at once without
        // waiting.
        if (m_stopped)
            return true;
        // A deadline already passed gives a negative span; clamping it to 0 makes sigtimedwait
        // only poll.
        if (ms.count() < 0)
            ms = std::chrono::milliseconds(0);
        // Splits milliseconds into seconds and nanoseconds; for example, 1500 ms becomes {1,
        // 500000000}.
        timespec ts{static_cast<time_t>(ms.count() / 1000), static_cast<long>(ms.count() % 1000) * 1000000L};
        // sigtimedwait returns the signal number, or -1 on time-out or interruption, so only a
        // positive result counts as a stop.
        const int sig = sigtimedwait(&m_set, nullptr, &ts);
        if (sig > 0)
            m_stopped = true;
        return m_stopped;
    }
    bool wait_until(steady::time_point t)
    {
        return wait(std::chrono::duration_cast<std::chrono::milliseconds>(t - steady::now()));
    }
    // A zero-length wait, so the call polls for a pending signal without blocking.
    bool stopped() { return wait(std::chrono::milliseconds(0)); }

private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_stopped = false;
};

// Maps the 1-based channel number to the driver's channel. For example, --ch 3 on a two-channel
// model prints "has no channel 3 (it has 2)" and returns false.
bool channel_of(instrument_t& inst, int ch, plib_ch_t& out)
{
    const auto channels = inst.drv()->get_channels();
    if (ch < 1 || static_cast<std::size_t>(ch) > channels.size()) {
        say("the " + inst.model() + " has no channel " + std::to_string(ch) + " (it has " +
            std::to_string(channels.size()) + ")");
        return false;
    }
    out = channels[static_cast<std::size_t>(ch - 1)];
    return true;
}

// "voltage 99 V is outside the N605X's range on CH1 (0 to 60 V)"
bool in_range(instrument_t& inst, plib_ch_t ch, const char* what, const char* unit, double value,
              const drv_range_t& r)
{
    // Both bounds are inclusive.
    if (value >= r.min && value <= r.max)
        return true;
    say(std::string(what) + " " + format_number(value) + " " + unit + " is outside the " + inst.model() +
        "'s range on " + plib_ch_to_text(ch) + " (" + format_number(r.min) + " to " + format_number(r.max) + " " +
        unit + "); nothing was sent");
    return false;
}

// An absent option succeeds and leaves out unchanged, so the caller's default stays in place.
bool number_option(const std::optional<std::string>& text, const char* name, double& out)
{
    if (!text)
        return true;
    if (!parse_number(*text, out)) {
        say(std::string(name) + ": \"" + *text + "\" is not a number");
        return false;
    }
    return true;
}

// Upper-cases ASCII letters only; every other byte is kept as it is.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

int open_with_driver(instrument_t& inst, const std::string& resource)
{
    std::string error;
    // The || short-circuits, so no driver is attached after a failed open. error holds the message
    // from whichever step failed.
    if (!inst.open(resource, error) || !inst.attach_driver(error)) {
        say(error);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace

// Lists the work-mode names valid for a model. The names depend on the model's series and, for
// N000X, on the channel count: one channel gives 6 names, two give 3, and more give 4. H000X has
// none, and every other series gets the three generic names. run_set matches the upper-cased
// --mode against this list.
std::vector<std::string> work_modes_of(const std::string& model, unsigned channels)
{
    const plib_kvr_series_t series = plib_product_catalogue_t::instance().series_of(model);
    switch (series) {
    case PLIB_KVR_SERIES_R000X:
        return {"MASTER", "SLAVE"};
    case PLIB_KVR_SERIES_N000X:
        if (channels <= 1)
            return {"M_INDEPEN", "S_SERIES", "M_SERIES", "S_PAREL", "M_PAREL_1", "M_PAREL_2"};
        if (channels == 2)
            return {"M_INDEPEN", "M_SERIES", "M_PAREL_1"};
        return {"M_INDEPEN", "M_SERIES", "M_PAREL_1", "M_PAREL_2"};
    case PLIB_KVR_SERIES_H000X:
        return {};
    default:
        return {"INDEPENDENT", "PARALLEL", "SERIES"};
    }
}

// ---- find ----------------------------------------------------------------

int run_find(const find_options_t& o)
{
    std::string ini = o.resource_file;
    // Without --resource-file, the saved resources come from the resource file in the program's
    // resource folder.
    if (ini.empty())
        ini = resource_folder(o.program_dir) + "/" + cfg_resource_mngr_t::file_name;
    std::vector<std::string> reasons;
    const unsigned window = o.window_ms;
    // Three sources are searched: saved resources, the USB-TMC search, and network discovery.
    // Discovery is skipped when the window is 0, and it can add reasons that are printed after the
    // rows.
    const std::vector<find_source_t> sources = {
        [ini] { return saved_resources(ini); },
        [] { return searched_resources(); },
        [window, &reasons] {
            return window > 0 ? discovered_resources(window, reasons) : std::vector<found_resource_t>();
        },
    };
    const std::vector<find_row_t> rows = identify_all(find_resources(sources), o.timeout_ms);
    for (const find_row_t& r : rows) {
        std::string line;
        if (o.json) {
            line = "{\"resource\":" + json_string(r.found.resource) + ",\"source\":" + json_string(r.found.source) +
                   ",\"answered\":" + (r.answered ? "true" : "false") +
                   ",\"manufacturer\":" + json_string(r.manufacturer) + ",\"model\":" + json_string(r.model) +
                   ",\"serial\":" + json_string(r.serial) + ",\"version\":" + json_string(r.version) + "}";
        } else {
            // Empty fields print as "-" so the tab-separated columns stay aligned. A resource that
            // did not answer shows "(no answer)" in place of the model.
            auto field = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
            line = r.found.resource + "\t" + (r.answered ? field(r.model) : std::string("(no answer)")) + "\t" +
                   (r.answered ? field(r.serial) : std::string("-")) + "\t" + r.found.source;
        }
        // Printing stops once put_line returns false; the reasons are still printed to standard
        // error.
        if (!put_line(line))
            break;
    }
    // Why a method found nothing, for the user who expected an instrument.
    for (const std::string& reason : reasons)
        say(reason);
    // find succeeds even when it found nothing.
    return EXIT_OK;
}

// ---- idn -----------------------------------------------------------------

int run_idn(const common_options_t& c, const idn_options_t& o)
{
    instrument_t inst(c.timeout_ms);
    std::string error;
    // Only open and identify; no driver is attached, so nothing model-specific is sent.
    if (!inst.open(o.resource, error) || !inst.identify(error)) {
        say(error);
        return EXIT_FAILED;
    }
    const cfg_device_info_t& i = inst.info();
    if (o.json) {
        put_line("{\"resource\":" + json_string(o.resource) + ",\"manufacturer\":" + json_string(i.manufacturer) +
                 ",\"model\":" + json_string(i.model) + ",\"serial\":" + json_string(i.serial_number) +
                 ",\"version\":" + json_string(i.version) + ",\"catalogue_model\":" + json_string(inst.model()) +
                 ",\"bootloader\":" + (inst.is_bootloader() ? "true" : "false") + "}");
    } else {
        put_line("Manufacturer: " + i.manufacturer);
        put_line("Model: " + i.model);
        put_line("Serial: " + i.serial_number);
        put_line("Version: " + i.version);
        if (inst.is_bootloader())
            put_line("Bootloader: yes");
    }
    return EXIT_OK;
}

// ---- set -----------------------------------------------------------------

int run_set(const common_options_t& c, const set_options_t& o)
{
    double volt = 0, curr = 0;
    // Option text is parsed before anything is opened, so a malformed number is a usage error with
    // no I/O.
    if (!number_option(o.volt, "--volt", volt) || !number_option(o.curr, "--curr", curr))
        return EXIT_USAGE;
    std::optional<plib_sense_t> sense;
    if (o.sense) {
        // The match ignores case: "4w" is upper-cased to "4W" before it is compared and converted.
        const std::string s = upper(*o.sense);
        if (s != "2W" && s != "4W") {
            say("--sense: \"" + *o.sense + "\" is neither 2w nor 4w");
            return EXIT_USAGE;
        }
        sense = plib_text_to_sense(s);
    }
    std::optional<plib_priority_t> priority;
    if (o.priority) {
        const std::string p = upper(*o.priority);
        if (p != "CC" && p != "CV") {
            say("--priority: \"" + *o.priority + "\" is neither cc nor cv");
            return EXIT_USAGE;
        }
        priority = plib_text_to_priority(p);
    }
    // At least one change is required; a bare "set RES" is a usage error.
    if (!o.volt && !o.curr && !o.on && !o.off && !sense && !priority && !o.mode) {
        say("set: nothing to set (give --volt, --curr, --on, --off, --sense, --priority or --mode)");
        return EXIT_USAGE;
    }

    instrument_t inst(c.timeout_ms);
    if (int st = open_with_driver(inst, o.resource); st != EXIT_OK)
        return st;
    drv_if_t& drv = *inst.drv();
    plib_ch_t ch = PLIB_CH_1;
    if (!channel_of(inst, o.ch, ch))
        return EXIT_USAGE;

    // Everything is checked before the first command goes out.
    drv_range_t r;
    // A failed range query is refused the same way as an out-of-range value.
    if (o.volt && (drv.get_voltage_range(ch, r) != 0 || !in_range(inst, ch, "voltage", "V", volt, r)))
        return EXIT_USAGE;
    if (o.curr && (drv.get_current_range(ch, r) != 0 || !in_range(inst, ch, "current", "A", curr, r)))
        return EXIT_USAGE;
    if (sense && !drv.has_sense(ch)) {
        say("the " + inst.model() + " has no sense selection on " + plib_ch_to_text(ch) + "; nothing was sent");
        return EXIT_USAGE;
    }
    if (priority && !drv.has_priority(ch)) {
        say("the " + inst.model() + " has no priority selection on " + plib_ch_to_text(ch) + "; nothing was sent");
        return EXIT_USAGE;
    }
    std::optional<plib_out_mode_t> mode;
    if (o.mode) {
        const std::string m = upper(*o.mode);
        // A driver without output modes yields an empty list, so any --mode is refused with "(it
        // has no work modes)".
        const auto modes = drv.has_out_mode() ? work_modes_of(inst.model(), static_cast<unsigned>(drv.get_channel_count()))
                                              : std::vector<std::string>{};
        if (std::find(modes.begin(), modes.end(), m) == modes.end()) {
            std::string list;
            for (const auto& x : modes)
                list += (list.empty() ? "" : ", ") + x;
            say("the " + inst.model() + " has no work mode \"" + *o.mode + "\"" +
                (modes.empty() ? std::string(" (it has no work modes)") : " (it has " + list + ")") +
                "; nothing was sent");
            return EXIT_USAGE;
        }
        mode = plib_text_to_out_mode(m);
    }

    // Sense, priority and work mode change only with the outputs off, as in
    // the Home panel.
    if ((sense || priority || mode) && !o.off) {
        // A work-mode change requires every channel to be off; sense and priority require only the
        // target channel to be off. With --off this check is skipped, because switching off is
        // sent first.
        for (plib_ch_t each : drv.get_channels()) {
            if (!mode && each != ch)
                continue;
            plib_switch_t sw = PLIB_SWITCH_OFF;
            if (drv.get_output(each, sw) != 0) {
                say(o.resource + ": cannot read the output state");
                return EXIT_FAILED;
            }
            drv.wait_interval(0);
            if (sw == PLIB_SWITCH_ON) {
                say("Please turn off output first! (add --off, or switch it off first)");
                return EXIT_FAILED;
            }
        }
    }

    // A non-zero status stops the sequence, so later settings are not sent. Each successful
    // command is followed by wait_interval(0).
    auto step = [&](const char* what, std::uint32_t status) {
        if (status != 0) {
            say(o.resource + ": " + what + " failed");
            return false;
        }
        drv.wait_interval(0);
        return true;
    };
    // The order is off, mode, sense, priority, voltage, current, on. Off goes first so the later
    // settings meet the outputs-off rule, and on goes last so the output comes up with the new
    // set-points.
    if (o.off && !step("switching the output off", drv.set_output(ch, PLIB_SWITCH_OFF)))
        return EXIT_FAILED;
    if (mode && !step("setting the work mode", drv.set_out_mode(*mode)))
        return EXIT_FAILED;
    if (sense && !step("setting the sense", drv.set_sense(ch, *sense)))
        return EXIT_FAILED;
    if (priority && !step("setting the priority", drv.set_priority(ch, *priority)))
        return EXIT_FAILED;
    if (o.volt && !step("setting the voltage", drv.set_voltage(ch, volt)))
        return EXIT_FAILED;
    if (o.curr && !step("setting the current", drv.set_current(ch, curr)))
        return EXIT_FAILED;
    if (o.on && !step("switching the output on", drv.set_output(ch, PLIB_SWITCH_ON)))
        return EXIT_FAILED;
    return EXIT_OK;
}

// ---- measure -------------------------------------------------------------

int run_measure(const common_options_t& c, const measure_options_t& o)
{
    double every = 0;
    if (!number_option(o.every, "--every", every))
        return EXIT_USAGE;
    // --every must be 0 to 86400 s.
    if (o.every && (every < 0 || every > 86400)) {
        say("--every: " + format_number(every) + " s is outside 0 to 86400 s");
        return EXIT_USAGE;
    }
    if (o.count && *o.count < 1) {
        say("--count: must be at least 1");
        return EXIT_USAGE;
    }
    // Without --every one step; with it, steps until counted or stopped.
    const long long count = o.count ? *o.count : (o.every ? -1 : 1);
    const bool repeating = count != 1;

    std::optional<stop_signals_t> stop;
    // The stop object exists exactly when count != 1. Only then can k reach 1 and the loop
    // dereference stop.
    if (repeating)
        stop.emplace();
    instrument_t inst(c.timeout_ms);
    if (int st = open_with_driver(inst, o.resource); st != EXIT_OK)
        return st;
    drv_if_t& drv = *inst.drv();
    std::vector<plib_ch_t> channels;
    if (o.ch) {
        plib_ch_t ch = PLIB_CH_1;
        if (!channel_of(inst, *o.ch, ch))
            return EXIT_USAGE;
        channels.push_back(ch);
    } else {
        channels = drv.get_channels();
    }

    const steady::time_point start = steady::now();
    // Each deadline is start + period × k, so late steps do not accumulate drift. For example,
    // with --every 0.5 the steps fall at 0, 0.5 and 1.0 s. A step that overruns finds the next
    // deadline already passed, and wait returns at once.
    const auto period = std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(every));
    for (long long k = 0; count < 0 || k < count; ++k) {
        if (k > 0 && stop->wait_until(start + period * k))
            break;
        const double t = std::chrono::duration<double>(steady::now() - start).count();
        std::string line;
        std::string json_channels;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            double v = 0, a = 0, w = 0;
            // Between channels of one step, the same wait_interval is used as between commands.
            if (i > 0)
                drv.wait_interval(0);
            // A failed measurement ends the whole run with EXIT_FAILED, even after earlier steps
            // were printed.
            if (drv.measure(channels[i], v, a, w) != 0) {
                say(o.resource + ": measuring " + plib_ch_to_text(channels[i]) + " failed");
                return EXIT_FAILED;
            }
            if (o.json) {
                json_channels += std::string(json_channels.empty() ? "" : ",") + "{\"ch\":" +
                                 std::to_string(static_cast<int>(channels[i]) + 1) + ",\"voltage\":" + json_number(v) +
                                 ",\"current\":" + json_number(a) + ",\"power\":" + json_number(w) + "}";
            } else {
                line += std::string(line.empty() ? "" : "  ") + plib_ch_to_text(channels[i]) + " " + format_number(v) +
                        " V " + format_number(a) + " A " + format_number(w) + " W";
            }
        }
        if (o.json) {
            // The time is rounded to milliseconds, so 1.23456 s is written as 1.235, and it is
            // included only for repeating runs.
            line = "{" + (repeating ? "\"time\":" + json_number(std::round(t * 1000) / 1000) + "," : std::string()) +
                   "\"model\":" + json_string(inst.model()) + ",\"channels\":[" + json_channels + "]}";
        } else if (repeating) {
            // Repeating text lines start with the elapsed seconds to 3 decimals.
            line = format_fixed(t, 3) + "  " + line;
        }
        if (!put_line(line))
            break;
        // No pause after the last step; with count -1 this condition is always true.
        if (k + 1 != count)
            drv.wait_interval(0);
    }
    return EXIT_OK;
}

// ---- record --------------------------------------------------------------

int run_record(const common_options_t& c, const record_options_t& o)
{
    double interval = 0, duration = 0;
    if (!number_option(o.interval, "--interval", interval) || !number_option(o.duration, "--duration", duration))
        return EXIT_USAGE;
    // The interval must lie within the program's wave-interval range, bounds included.
    if (interval < cfg_wave_interval_range.first || interval > cfg_wave_interval_range.second) {
        say("--interval: " + format_number(interval) + " s is outside " + format_number(cfg_wave_interval_range.first) +
            " to " + format_number(cfg_wave_interval_range.second) + " s");
        return EXIT_USAGE;
    }
    // The program's own upper bounds; shorter records than its dialog
    // offers are allowed, as a script may want a quick capture.
    const double max_duration = cfg_wave_auto_stop_time_range.second;
    const auto max_points = static_cast<long long>(cfg_wave_auto_stop_points_range.second);
    // Duration is checked against 1 s up to the program's maximum. The points check below has the
    // same shape.
    if (o.duration && (duration < 1 || duration > max_duration)) {
        say("--duration: " + format_number(duration) + " s is outside 1 to " + format_number(max_duration) + " s");
        return EXIT_USAGE;
    }
    if (o.points && (*o.points < 1 || *o.points > max_points)) {
        say("--points: " + std::to_string(*o.points) + " is outside 1 to " + std::to_string(max_points));
        return EXIT_USAGE;
    }
    if (o.out.empty()) {
        say("--out: a file name is needed");
        return EXIT_USAGE;
    }

    // Created before the instrument and the engine, so any threads they start inherit the blocked
    // signals.
    stop_signals_t stop;
    instrument_t inst(c.timeout_ms);
    if (int st = open_with_driver(inst, o.resource); st != EXIT_OK)
        return st;

    acq_main_t engine(inst.drv());
    plib_acq_parameter_set_msg_t p;
    p.type = PLIB_ACQ_PARAMETER_PRODUCT_INFO;
    p.product_info = {inst.info().manufacturer, inst.info().model, inst.info().serial_number, inst.info().version};
    // Product information and software version are handed to the engine before the record settings
    // and the run.
    engine.set_parameter(p);
    p.type = PLIB_ACQ_PARAMETER_SOFTWARE_VERSION;
    p.software_version = cfg_file_t::get_software_version();
    engine.set_parameter(p);

    // Builds one record message of the given type, lets fill set its field, and returns the
    // engine's status. Only the start request's status is checked.
    auto record = [&](plib_record_parameter_type_t type, auto&& fill) {
        plib_record_parameter_set_msg_t m;
        m.type = type;
        fill(m);
        return engine.set_record_parameter(m);
    };
    const std::string path = o.out;
    record(PLIB_RECORD_SET_POSITION, [](auto& m) { m.position = PLIB_RECORD_POSITION_FILE; });
    // path is a local that lives until the function returns, after the final stop request.
    record(PLIB_RECORD_SET_FILE_PATH, [&](auto& m) { m.file_path = path.c_str(); });
    record(PLIB_RECORD_SET_INTERVAL, [&](auto& m) { m.interval_time = interval; });
    record(PLIB_RECORD_SET_AUTO_STOP_ENABLE, [](auto& m) { m.auto_stop_enable = true; });
    // Durations round up to whole seconds, so 2.3 s records for 3 s.
    const std::uint32_t whole_seconds = static_cast<std::uint32_t>(std::ceil(duration));
    if (o.duration) {
        record(PLIB_RECORD_SET_AUTO_STOP_MODE, [](auto& m) { m.auto_stop_mode = PLIB_AUTO_STOP_BY_TIME; });
        record(PLIB_RECORD_SET_AUTO_STOP_TIME, [&](auto& m) { m.auto_stop_time = whole_seconds; });
    } else {
        record(PLIB_RECORD_SET_AUTO_STOP_MODE, [](auto& m) { m.auto_stop_mode = PLIB_AUTO_STOP_BY_POINTS; });
        record(PLIB_RECORD_SET_AUTO_STOP_POINTS,
               [&](auto& m) { m.auto_stop_points = static_cast<std::uint32_t>(*o.points); });
    }
    // Acquisition is switched on before the record run starts, and switched off again if the file
    // cannot be created.
    engine.set_acq_state(1);
    if (record(PLIB_RECORD_RUN, [](auto& m) { m.run = true; }) != 0) {
        engine.set_acq_state(0);
        say(path + ": cannot create the record file");
        return EXIT_FAILED;
    }

    // The expected length drives the progress bar. With points, an interval of 0.5 s and 11 points
    // give 0.5 × 10 = 5 s. One point gives 0, and the bar then shows full.
    const double total = o.duration ? whole_seconds : interval * static_cast<double>(*o.points - 1);
    progress_bar_t bar("recording");
    int status = EXIT_OK;
    bool interrupted = false;
    plib_record_run_state_info_t state;
    for (;;) {
        // Each pass polls for a stop for up to 100 ms, then for a lost instrument, then for the
        // engine's state. The loop ends naturally when the engine reports the run is over.
        if (stop.wait(std::chrono::milliseconds(100))) {
            interrupted = true;
            break;
        }
        if (inst.lost()) {
            say(o.resource + ": the instrument stopped answering; the record file ends at the last good line");
            status = EXIT_FAILED;
            break;
        }
        engine.get_record_run_state(state);
        if (!state.run)
            break;
        bar.update(total > 0 ? state.time / total : 1.0, format_fixed(state.time, 1) + " s");
    }
    // The stop is served on the engine's thread after any step in flight, so
    // the file ends with a whole line.
    record(PLIB_RECORD_RUN, [](auto& m) { m.run = false; });
    engine.set_acq_state(0);
    engine.get_record_run_state(state);
    // The bar is filled only on a natural end; after Ctrl-C or a lost instrument it keeps its last
    // value.
    if (!interrupted && status == EXIT_OK)
        bar.update(1.0, format_fixed(state.time, 1) + " s");
    bar.finish();
    // A stop by signal still returns EXIT_OK, since the file is complete up to that point.
    say(std::string(interrupted ? "stopped" : "recorded") + " " + format_fixed(state.time, 1) + " s into " + path);
    return status;
}

// ---- list ----------------------------------------------------------------

namespace {

// Reads the list CSV with the slope columns when the driver has list slopes. The map is keyed by
// channel index, and a file with one block serves any channel.
bool load_list(instrument_t& inst, plib_ch_t ch, const std::string& path, std::vector<cfg_list_step_t>& steps)
{
    drv_if_t& drv = *inst.drv();
    cfg_list_step_map_t map;
    if (!cfg_list_csv_read(path, map, drv.has_list_slope())) {
        say(path + ": not a list file of the " + inst.model() +
            (drv.has_list_slope() ? " (Step,Voltage(V),Current(A),Time(s),Delay(s),Mode,Rslope(V/A),Fslope(V/A))"
                                  : " (Step,Voltage(V),Current(A),Time(s))"));
        return false;
    }
    auto it = map.find(static_cast<int>(ch));
    if (it == map.end() && map.size() == 1)
        it = map.begin();  // a one-block file serves any channel
    if (it == map.end() || it->second.empty()) {
        say(path + ": no steps for " + plib_ch_to_text(ch));
        return false;
    }
    steps = it->second;
    return true;
}

// With --pc the step count and cycle limits are skipped, since the PC steps the list itself.
// Voltage, current and time are always checked per step, and delay only on models with list slopes
// when the device runs the list.
bool list_in_range(instrument_t& inst, plib_ch_t ch, const std::vector<cfg_list_step_t>& steps, long long cycles,
                   bool pc)
{
    drv_if_t& drv = *inst.drv();
    drv_range_t r;
    drv.get_steps_range(ch, r);
    if (!pc && (static_cast<double>(steps.size()) < r.min || static_cast<double>(steps.size()) > r.max)) {
        say(std::to_string(steps.size()) + " steps are outside the " + inst.model() + "'s range (" +
            format_number(r.min) + " to " + format_number(r.max) + "); nothing was sent");
        return false;
    }
    if (!pc && drv.has_list_cycles()) {
        drv.get_cycles_range(ch, r);
        if (static_cast<double>(cycles) < r.min || static_cast<double>(cycles) > r.max) {
            say(std::to_string(cycles) + " cycles are outside the " + inst.model() + "'s range (" +
                format_number(r.min) + " to " + format_number(r.max) + "); nothing was sent");
            return false;
        }
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const cfg_list_step_t& s = steps[i];
        const std::string at = "step " + std::to_string(i + 1) + ": ";
        drv_range_t v, a, t;
        drv.get_voltage_range(ch, v);
        drv.get_current_range(ch, a);
        drv.get_time_range(ch, t);
        if (!in_range(inst, ch, (at + "voltage").c_str(), "V", s.voltage, v) ||
            !in_range(inst, ch, (at + "current").c_str(), "A", s.current, a) ||
            !in_range(inst, ch, (at + "time").c_str(), "s", s.time, t))
            return false;
        if (drv.has_list_slope() && !pc) {
            drv_range_t d;
            drv.get_delay_range(ch, d);
            if (!in_range(inst, ch, (at + "delay").c_str(), "s", s.delay, d))
                return false;
        }
    }
    return true;
}

}  // namespace

// A PC-run list is controlled only by the process running it, so --pause and --stop are refused
// with --pc.
int run_list(const common_options_t& c, const list_options_t& o)
{
    if (o.pc && (o.pause || o.stop)) {
        say("a list run from the PC is paused or stopped in the arbelctl that runs it (Ctrl-C stops it)");
        return EXIT_USAGE;
    }
    if ((o.download || o.pc) && !o.csv) {
        say(std::string(o.pc ? "--pc" : "--download") + " needs --csv FILE");
        return EXIT_USAGE;
    }
    // Cycles default to 1; 0 means endless, and the limit is 0 to 65535.
    const long long cycles = o.cycles ? *o.cycles : 1;
    if (cycles < 0 || cycles > 65535) {
        say("--cycles: " + std::to_string(cycles) + " is outside 0 to 65535");
        return EXIT_USAGE;
    }

    std::optional<stop_signals_t> stop;
    if (o.pc)
        stop.emplace();
    instrument_t inst(c.timeout_ms);
    if (int st = open_with_driver(inst, o.resource); st != EXIT_OK)
        return st;
    drv_if_t& drv = *inst.drv();
    plib_ch_t ch = PLIB_CH_1;
    if (!channel_of(inst, o.ch, ch))
        return EXIT_USAGE;
    // Models that keep no list on the device can only run one from the PC.
    if (!o.pc && !drv.has_device_list()) {
        say("the " + inst.model() + " keeps no list; run it from the PC with --pc");
        return EXIT_USAGE;
    }
    std::vector<cfg_list_step_t> steps;
    // Without --csv the step list stays empty, and --run or --pause act on the list already on the
    // device.
    if (o.csv && (!load_list(inst, ch, *o.csv, steps) || !list_in_range(inst, ch, steps, cycles, o.pc)))
        return EXIT_USAGE;

    cfg_data_list_t list(&drv);
    const int c_index = static_cast<int>(ch);
    plib_priority_t priority = PLIB_PRIORITY_CV;
    // The channel's current priority is passed to set_list; channels without priority selection
    // use CV.
    if (drv.has_priority(ch) && drv.get_priority(ch, priority) != 0) {
        say(o.resource + ": cannot read the priority");
        return EXIT_FAILED;
    }
    list.set_steps(c_index, static_cast<int>(steps.size()));
    list.set_cycles(c_index, static_cast<int>(cycles));
    list.set_list(c_index, steps, priority);

    if (o.pc) {
        list.set_onpc(c_index, true);
        // The total is cycles × steps. Endless runs give 0, and the bar then stays at 0.
        const int total = cycles > 0 ? static_cast<int>(cycles) * static_cast<int>(steps.size()) : 0;
        progress_bar_t bar("list " + plib_ch_to_text(ch));
        // The same call starts the list here and stops it after the loop.
        if (!list.run_stop_list(c_index, steps)) {
            say(o.resource + ": starting the list failed");
            return EXIT_FAILED;
        }
        bool interrupted = false;
        int status = EXIT_OK;
        for (;;) {
            if (stop->wait(std::chrono::milliseconds(100))) {
                interrupted = true;
                break;
            }
            if (inst.lost()) {
                say(o.resource + ": the instrument stopped answering");
                status = EXIT_FAILED;
                break;
            }
            const cfg_list_param_t p = list.get_list_param(c_index);
            if (p.run_state == CFG_LIST_STOPPED)
                break;
            // Completed steps: for example, with 4 steps, cycle_count 1 and step_index 2, done is
            // 1 × 4 + 3 = 7. A step_index of -1 counts as 0.
            const int done = p.cycle_count * static_cast<int>(steps.size()) + std::max(0, p.step_index + 1);
            bar.update(total > 0 ? static_cast<double>(done) / total : 0.0,
                       "cycle " + std::to_string(p.cycle_count + 1) + " step " + std::to_string(p.step_index + 1));
        }
        // Called only if the list still runs, since the same call on a stopped list would start
        // it.
        if (list.get_list_param(c_index).run_state != CFG_LIST_STOPPED)
            list.run_stop_list(c_index, steps);  // stops and switches the output off
        bar.finish();
        say(interrupted ? "list stopped" : status == EXIT_OK ? "list finished" : "list ended");
        return status;
    }

    // The list is downloaded for --download, or before --run when a CSV was given.
    if (o.download || (o.run && o.csv)) {
        if (!list.download_list(c_index, steps)) {
            say(o.resource + ": downloading the list failed");
            return EXIT_FAILED;
        }
        drv.wait_interval(0);
    }
    // -1 means no state change, which is the case for --download alone.
    std::int32_t state = -1;
    if (o.run)
        state = CFG_LIST_RUNNING;
    else if (o.pause)
        state = CFG_LIST_PAUSED;
    else if (o.stop)
        state = CFG_LIST_STOPPED;
    if (state >= 0 && drv.set_list_run_state(ch, state) != 0) {
        say(o.resource + ": changing the list state failed");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// ---- scpi ----------------------------------------------------------------

int run_scpi(const common_options_t& c, const scpi_options_t& o)
{
    std::string text;
    // Words are joined with single spaces; trailing newline, carriage return and space are then
    // removed.
    for (const std::string& t : o.text)
        text += (text.empty() ? "" : " ") + t;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) {
        say("scpi: no command text");
        return EXIT_USAGE;
    }
    instrument_t inst(c.timeout_ms);
    std::string error;
    if (!inst.open(o.resource, error)) {
        say(error);
        return EXIT_FAILED;
    }
    // "MEASURE:VOLTAGE? CH1" is a query too: its header ends in '?'.
    const std::string header = text.substr(0, text.find(' '));
    // "*IDN?" ends in '?', and "MEAS:VOLT? CH1" has a header ending in '?'; both are sent as
    // queries and their reply is printed.
    if (text.back() == '?' || header.back() == '?') {
        std::string reply;
        const int st = inst.query(text, reply);
        if (st != 0) {
            say(o.resource + ": no reply to \"" + text + "\": " + status_text(st));
            return EXIT_FAILED;
        }
        // The reply's line terminators are removed, and put_line prints it as one line.
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
            reply.pop_back();
        put_line(reply);
        return EXIT_OK;
    }
    const int st = inst.write(text);
    if (st != 0) {
        say(o.resource + ": cannot send \"" + text + "\": " + status_text(st));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// ---- upgrade -------------------------------------------------------------

int run_upgrade(const common_options_t& c, const upgrade_options_t& o)
{
    // Unsupported file kinds are refused before anything is opened.
    if (upgrade_file_kind(o.file) == UPGRADE_FILE_KIND_NONE) {
        say(std::string(UPGRADE_MSG_UNSUPPORTED));
        return EXIT_USAGE;
    }
    std::string model;
    {
        // The scope closes this session before the upgrade engine opens its own.
        instrument_t inst(c.timeout_ms);
        std::string error;
        if (!inst.open(o.resource, error) || !inst.identify(error)) {
            say(error);
            return EXIT_FAILED;
        }
        model = inst.model();
        // An empty catalogue model means the identified instrument is not a supported power
        // supply.
        if (model.empty()) {
            say(o.resource + ": not a supported power supply (identified as \"" + inst.info().model + "\")");
            return EXIT_FAILED;
        }
    }  // the engine opens sessions of its own
    remote_main_t remote;
    drv_if_t drv(&remote, model);
    if (!drv.has_upgrade()) {
        say("the " + model + " takes no firmware upgrade");
        return EXIT_USAGE;
    }
    upgrade_if_t up(&drv, &remote);
    // The connect record points the remote layer at the user's resource.
    remote_connect_record_t rec;
    rec.resource = o.resource;
    remote.set_connect_record(rec);
    // Starts from the engine's own settings and overrides only the I/O time-out, the restart wait
    // and the debug sink.
    upgrade_settings_t s = up.settings();
    s.io_timeout_ms = c.timeout_ms;
    s.restart_wait_ms = static_cast<std::uint32_t>(o.restart_wait_ms);
    const bool verbose = o.verbose;
    // Debug lines reach standard error only with --verbose.
    s.debug_sink = [verbose](const std::string& line) {
        if (verbose)
            std::fprintf(stderr, "%s\n", line.c_str());
    };
    up.set_settings(s);

    progress_bar_t bar("upgrading");
    std::vector<std::string> messages;
    // Progress arrives in percent and is turned into a 0 to 1 fraction. A non-empty message ends
    // the bar line, is printed to standard output and is kept for the exit code.
    up.set_report_callback([&](int progress, const std::string& info) {
        bar.update(progress / 100.0);
        if (!info.empty()) {
            bar.finish();
            messages.push_back(info);
            put_line(info);
        }
    });
    const int rc = up.upgrade(o.file);
    bar.finish();
    if (rc != 0)
        return EXIT_FAILED;
    // An .ads upgrade succeeds only if the success message was reported; other file kinds succeed
    // only when no message came at all.
    if (upgrade_file_kind(o.file) == UPGRADE_FILE_KIND_ADS)
        return std::find(messages.begin(), messages.end(), UPGRADE_MSG_SUCCESS) != messages.end() ? EXIT_OK
                                                                                                   : EXIT_FAILED;
    return messages.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace cli
