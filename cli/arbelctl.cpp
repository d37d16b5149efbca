// arbelctl: the program's instrument services for scripts and test benches.
#include "cli_commands.h"
#include "cli_instrument.h"
#include "cli_text.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Returns the directory of the running executable, read through /proc/self/exe. readlink adds no
// terminator, so the path is built from the n bytes returned. The result is empty when the link
// cannot be read or has no slash.
std::string program_dir()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The first argument that names a subcommand; empty when none does.  Only
// --timeout takes a value at the top level, and a number never names one.
std::string chosen_subcommand(int argc, char** argv)
{
    // A subcommand missing from this list still parses, but every subcommand's options are built
    // for it.
    static const char* const names[] = {"find", "idn", "set", "measure", "record", "list", "scpi", "upgrade"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Words after "--" are values, never subcommand names.
        if (arg == "--")
            break;
        for (const char* name : names)
            if (arg == name)
                return arg;
    }
    return std::string();
}

// The pointer stays null when its subcommand's options were not built. CLI11's bool conversion of
// an option is true only when the option appeared on the command line.
bool given(const CLI::Option* o)
{
    return o != nullptr && *o;
}

// Help text shared by the RES positional of every subcommand that opens an instrument.
const char* const resource_help =
    "VISA resource: TCPIP0::HOST::inst0::INSTR (VXI-11), TCPIP0::HOST::PORT::SOCKET (raw SCPI) "
    "or USB0::0xVVVV::0xPPPP::SERIAL::INSTR";

}  // namespace

int main(int argc, char** argv)
{
    // A closed standard output is seen as a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"arbelctl: set, measure, record and upgrade KVR power supplies from scripts.\n"
                 "Exit status: 0 success, 1 instrument or I/O failure, 2 usage error."};
    // Exactly one subcommand must be named; none or two is a parse error that is turned into
    // EXIT_USAGE below.
    app.require_subcommand(1);
    app.fallthrough();  // --timeout also after the subcommand
    // CLI11 handles --version by throwing a ParseError with exit code 0, which the catch below
    // maps to EXIT_OK.
    app.set_version_flag("--version", std::string(ARBEL_VERSION));
    cli::common_options_t common;
    bool verbose = false;
    app.add_flag("--verbose", verbose, "Show the libraries' diagnostic lines on standard error");
    // Accepts 100 ms to 600000 ms. The default shown in help is whatever common_options_t holds at
    // this point.
    app.add_option("--timeout", common.timeout_ms, "I/O time-out of each instrument call in ms")
        ->check(CLI::Range(100, 600000))
        ->capture_default_str();

    // Only the subcommand named on the command line gets its options:
    // building every subcommand's took a tenth of a one-shot command's time.
    // Without a subcommand name (--help, usage errors) every one gets them.
    const std::string chosen = chosen_subcommand(argc, argv);
    // True for every subcommand when none was named, so --help lists all options and usage errors
    // see them all.
    auto wanted = [&chosen](const char* name) { return chosen.empty() || chosen == name; };

    cli::find_options_t find_o;
    // Subcommands are always added so that any name parses; only their options depend on wanted().
    auto* find = app.add_subcommand("find", "List the instruments the program's search finds (USB-TMC, saved and discovered on the network), "
                                            "one per line: resource, model, serial, source");
    if (wanted("find")) {
        find->add_flag("--json", find_o.json, "One JSON object per line");
        find->add_option("--resource-file", find_o.resource_file,
                         "Saved resources file (default: the program's resource.ini)");
        find->add_option("--window", find_o.window_ms,
                         "How long the network discovery (VXI-11 broadcast, mDNS) listens, in ms; 0: no discovery")
            ->check(CLI::Range(0u, 60000u))
            ->capture_default_str();
        find->add_option("--find-timeout", find_o.timeout_ms, "Time-out of each resource's identification in ms")
            ->check(CLI::Range(100, 60000))
            ->capture_default_str();
    }

    cli::idn_options_t idn_o;
    auto* idn = app.add_subcommand("idn", "Identify an instrument (manufacturer, model, serial, version)");
    if (wanted("idn")) {
        idn->add_option("RES", idn_o.resource, resource_help)->required();
        idn->add_flag("--json", idn_o.json, "One JSON object");
    }

    cli::set_options_t set_o;
    std::string volt, curr, sense, priority, mode;
    // These option pointers stay null unless set's options are built. Values are kept as text so
    // run_set can report a non-numeric value itself.
    CLI::Option *o_volt = nullptr, *o_curr = nullptr, *o_sense = nullptr, *o_prio = nullptr, *o_mode = nullptr;
    auto* set = app.add_subcommand("set", "Set a channel through the model's driver; values outside the model's "
                                          "ranges are refused before anything is sent");
    if (wanted("set")) {
        set->add_option("RES", set_o.resource, resource_help)->required();
        set->add_option("--ch", set_o.ch, "Channel, 1 to the model's channel count")->capture_default_str();
        o_volt = set->add_option("--volt", volt, "Voltage set-point in V");
        o_curr = set->add_option("--curr", curr, "Current set-point in A");
        auto* o_on = set->add_flag("--on", set_o.on, "Switch the output on (after the set-points)");
        auto* o_off = set->add_flag("--off", set_o.off, "Switch the output off (before anything else)");
        // --on and --off cannot be given together.
        o_on->excludes(o_off);
        o_sense = set->add_option("--sense", sense, "Sense: 2w or 4w");
        o_prio = set->add_option("--priority", priority, "Priority: cc or cv");
        o_mode = set->add_option("--mode", mode, "Work mode, e.g. INDEPENDENT, SERIES, PARALLEL, M_INDEPEN, MASTER");
    }

    cli::measure_options_t meas_o;
    // Held in locals and copied into meas_o only when given, so that absent options stay unset.
    int meas_ch = 0;
    std::string every;
    long long count = 0;
    CLI::Option *o_mch = nullptr, *o_every = nullptr, *o_count = nullptr;
    auto* measure = app.add_subcommand("measure", "Measure voltage, current and power of each channel; with --every, "
                                                  "one line per step until counted or stopped (Ctrl-C)");
    if (wanted("measure")) {
        measure->add_option("RES", meas_o.resource, resource_help)->required();
        o_mch = measure->add_option("--ch", meas_ch, "Only this channel (default: every channel)");
        o_every = measure->add_option("--every", every, "Seconds between steps");
        o_count = measure->add_option("--count", count, "Number of steps");
        measure->add_flag("--json", meas_o.json, "One JSON object per step");
    }

    cli::record_options_t rec_o;
    std::string duration;
    long long points = 0;
    CLI::Option *o_dur = nullptr, *o_pts = nullptr;
    auto* record = app.add_subcommand("record", "Record every channel into the program's record file format; "
                                                "Ctrl-C stops with the file complete");
    if (wanted("record")) {
        record->add_option("RES", rec_o.resource, resource_help)->required();
        record->add_option("--interval", rec_o.interval, "Seconds between samples (0.5 to 100)")->required();
        o_dur = record->add_option("--duration", duration, "Seconds to record (whole seconds, rounded up)");
        o_pts = record->add_option("--points", points, "Number of samples to record");
        // --duration and --points exclude each other; the check after parsing requires one of
        // them.
        o_dur->excludes(o_pts);
        record->add_option("--out", rec_o.out, "Record file (.csv)")->required();
    }

    cli::list_options_t list_o;
    long long cycles = 0;
    std::string csv;
    CLI::Option *l_csv = nullptr, *l_cyc = nullptr;
    auto* list = app.add_subcommand("list", "Download, run, pause or stop a channel's list; CSV in the program's "
                                            "list format");
    if (wanted("list")) {
        list->add_option("RES", list_o.resource, resource_help)->required();
        list->add_option("--ch", list_o.ch, "Channel")->required();
        auto* l_dl = list->add_flag("--download", list_o.download, "Download the list from --csv");
        auto* l_run = list->add_flag("--run", list_o.run, "Run the list (downloading --csv first when given)");
        auto* l_pause = list->add_flag("--pause", list_o.pause, "Pause (or resume) the running list");
        auto* l_stop = list->add_flag("--stop", list_o.stop, "Stop the list");
        // These three chains make every pair of the four action flags exclusive, all six pairs, so
        // at most one action is chosen.
        l_dl->excludes(l_run)->excludes(l_pause)->excludes(l_stop);
        l_run->excludes(l_pause)->excludes(l_stop);
        l_pause->excludes(l_stop);
        // The CSV path must exist when given; what it contains is checked in run_list.
        l_csv = list->add_option("--csv", csv, "List file")->check(CLI::ExistingFile);
        l_cyc = list->add_option("--cycles", cycles, "Cycles (0: endless)");
        list->add_flag("--pc", list_o.pc, "Run the list from the PC (this process steps it until it ends or Ctrl-C)");
    }

    cli::scpi_options_t scpi_o;
    auto* scpi = app.add_subcommand("scpi", "Send SCPI text; a query (text or its header ending in \"?\", as in \"MEASURE:VOLTAGE? CH1\") prints its reply");
    if (wanted("scpi")) {
        scpi->add_option("RES", scpi_o.resource, resource_help)->required();
        // TEXT takes every remaining word; run_scpi joins them with spaces.
        scpi->add_option("TEXT", scpi_o.text, "Command text (several words are joined by spaces)")->required();
    }

    cli::upgrade_options_t up_o;
    auto* upgrade = app.add_subcommand("upgrade", "Upgrade the instrument's firmware from an .ads, .ugf or .cfg file");
    if (wanted("upgrade")) {
        upgrade->add_option("RES", up_o.resource, resource_help)->required();
        upgrade->add_option("FILE", up_o.file, "Firmware file")->required()->check(CLI::ExistingFile);
        upgrade->add_option("--restart-wait", up_o.restart_wait_ms, "Time the instrument needs to restart into its bootloader, ms")
            ->check(CLI::Range(0, 120000))
            ->capture_default_str();
    }

    try {
        // Parse errors, --help and --version all arrive as CLI::ParseError.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error message and returns the exit code CLI11
        // chose.
        const int code = app.exit(e);
        // --help and --version succeed; every parse error is a usage error.
        return code == 0 ? cli::EXIT_OK : cli::EXIT_USAGE;
    }

    // --verbose takes effect before any subcommand runs; the upgrade engine also gets the flag
    // through up_o.
    cli::redirect_diagnostics(verbose);
    up_o.verbose = verbose;
    // Each subcommand object converts to true only when it was parsed, and require_subcommand(1)
    // lets exactly one of them be true.
    if (*find) {
        // Only find needs the executable's directory, where it looks for the default resource
        // file.
        find_o.program_dir = program_dir();
        return cli::run_find(find_o);
    }
    if (*idn)
        return cli::run_idn(common, idn_o);
    if (*set) {
        // Only options actually given are copied, so each absent one stays an empty optional and
        // run_set leaves that setting alone.
        if (given(o_volt))
            set_o.volt = volt;
        if (given(o_curr))
            set_o.curr = curr;
        if (given(o_sense))
            set_o.sense = sense;
        if (given(o_prio))
            set_o.priority = priority;
        if (given(o_mode))
            set_o.mode = mode;
        return cli::run_set(common, set_o);
    }
    if (*measure) {
        if (given(o_mch))
            meas_o.ch = meas_ch;
        if (given(o_every))
            meas_o.every = every;
        if (given(o_count))
            meas_o.count = count;
        return cli::run_measure(common, meas_o);
    }
    if (*record) {
        // excludes() forbids giving both options but allows giving neither, so the "neither" case
        // is refused here.
        if (!given(o_dur) && !given(o_pts)) {
            std::fprintf(stderr, "arbelctl: record needs --duration or --points\n");
            return cli::EXIT_USAGE;
        }
        if (given(o_dur))
            rec_o.duration = duration;
        if (given(o_pts))
            rec_o.points = points;
        return cli::run_record(common, rec_o);
    }
    if (*list) {
        // The exclusions allow no action flag at all, so an empty action set is refused here with
        // a usage error.
        if (!list_o.download && !list_o.run && !list_o.pause && !list_o.stop) {
            std::fprintf(stderr, "arbelctl: list needs one of --download, --run, --pause, --stop\n");
            return cli::EXIT_USAGE;
        }
        if (given(l_cyc))
            list_o.cycles = cycles;
        if (given(l_csv))
            list_o.csv = csv;
        return cli::run_list(common, list_o);
    }
    if (*scpi)
        return cli::run_scpi(common, scpi_o);
    if (*upgrade)
        return cli::run_upgrade(common, up_o);
    // Returned only when no parsed subcommand matched any of the branches above.
    return cli::EXIT_USAGE;
}
