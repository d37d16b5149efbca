// arbelctl as scripts run it: whole processes against kvr_sim, one model per
// series, checked by exit status, output and the simulator's state.
#include "acq/acq_record_file.h"
#include "sim/harness/kvr_sim_harness.h"
#include "support/test_files.h"
#include "upgrade/upgrade_maker.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace {

using steady = std::chrono::steady_clock;

// Outcome of one child process as run() gathers it; status stays -1 only when a pipe could not be
// made, and a test then sees it as a plain mismatch.
struct result_t {
    int status = -1;  // exit status, 128 + signal when killed
    std::string out;
    std::string err;
    double seconds = 0;
};

// Runs argv (no shell) with a bound; with interrupt_after_ms >= 0 the child
// gets SIGINT then.
result_t run(const std::vector<std::string>& args, int timeout_ms = 30000, int interrupt_after_ms = -1,
             const std::string& input = std::string())
{
    result_t r;
    // Three pipes for the child's standard input, output and error; in each, index 0 is the read
    // end and index 1 the write end.
    int out[2], err[2], in[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0)
        return r;
    // Timing starts before the fork, so seconds includes the program's start-up, which the
    // time-out tests allow for.
    const auto start = steady::now();
    const pid_t pid = fork();
    // In the child, the pipe ends become descriptors 0, 1 and 2 and all six originals are closed,
    // so only the parent holds the other ends and sees end-of-file once the child exits.
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv takes a path and does no PATH search, so args[0] must name the binary in full, as
        // ctl and python_json do; if it cannot start, the child exits with 127.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes the child's ends; while they stay open here, the read ends would never
    // report end-of-file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The whole input is written before any output is read; the write end is then closed so the
    // child reads end-of-file on its standard input.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    bool interrupted = false;
    bool out_open = true, err_open = true;
    // The loop ends when both output pipes are closed or the time-out has passed; each turn waits
    // at most 20 ms in poll, so the time-out and the interrupt are checked at about that step.
    while (out_open || err_open) {
        const int elapsed =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count());
        // On time-out the child is killed; waitpid below still reaps it, and the status becomes
        // 128 + 9 = 137.
        if (elapsed > timeout_ms) {
            kill(pid, SIGKILL);
            break;
        }
        // SIGINT is sent once, on the first turn at or past interrupt_after_ms; a child that does
        // not handle it ends with status 128 + 2 = 130.
        if (interrupt_after_ms >= 0 && !interrupted && elapsed >= interrupt_after_ms) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        // A closed pipe gets descriptor -1, which poll skips, so only the open pipes are watched.
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        poll(fds, 2, 20);
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            // End-of-file or a read error marks that pipe closed for the loop; POLLHUP also wakes
            // poll and lands here with a read of 0.
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            else
                (i == 0 ? out_open : err_open) = false;
        }
    }
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.seconds = std::chrono::duration<double>(steady::now() - start).count();
    // The exit code when the child exited normally, otherwise 128 plus the signal number, as a
    // shell reports it.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Runs the program under test with args after its path; args is taken by value, so the caller's
// vector is left unchanged.
result_t ctl(std::vector<std::string> args, int timeout_ms = 30000)
{
    args.insert(args.begin(), ARBELCTL);
    return run(args, timeout_ms);
}

// Each line of `text` through json.loads; the lines re-serialised with
// sorted keys, or "ERROR" when Python refused one.
std::string python_json(const std::string& text, const std::string& expression)
{
    // Each input line is parsed into d, the expression is evaluated with d in scope, and its repr
    // is printed; strings therefore show in single quotes and booleans as True or False, as the
    // tests' expected text is written.
    const std::string script = "import json,sys\n"
                               "for line in sys.stdin.read().splitlines():\n"
                               "    d = json.loads(line)\n"
                               "    print(repr((" + expression + ")))\n";
    const result_t r = run({"/usr/bin/python3", "-c", script}, 20000, -1, text);
    // A line that fails to parse or an expression that raises makes Python exit non-zero; the
    // returned text then starts with "ERROR" and carries Python's message, so the comparison fails
    // and shows why.
    return r.status == 0 ? r.out : "ERROR " + r.err;
}

// Reads the whole file as bytes, fills lines by splitting on '\n' and returns the full text; a
// final newline adds no empty last line, blank lines in between become empty strings, and a
// missing file gives empty text and no lines.
std::string std_lines(const std::string& path, std::vector<std::string>& lines)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    lines.clear();
    std::size_t k = 0;
    while (k < text.size()) {
        const std::size_t e = text.find('\n', k);
        lines.push_back(text.substr(k, e == std::string::npos ? std::string::npos : e - k));
        k = e == std::string::npos ? text.size() : e + 1;
    }
    return text;
}

struct model_t {
    const char* name;
    const char* address;
    bool extended_list;         // list file with delay, mode and slopes
    const char* measure_query;  // a query with its argument after the '?'
};

// Order matters: index i here is simulator instrument i, and it also selects the transport in
// res().
const model_t models[] = {
    {"H210X", "127.0.0.2", false, "VOLTAGE?"},            {"J310X", "127.0.0.3", false, "MEASURE:VOLTAGE? CH1"},
    {"M420X", "127.0.0.4", false, "SOURCE:VOLTAGE? CH1"}, {"N605X", "127.0.0.5", true, "MEASURE:VOLTAGE? CH1"},
    {"R710X", "127.0.0.6", true, "MEASURE:VOLTAGE?"},
};
constexpr std::size_t upgrade_index = 5;  // J310X of its own
constexpr std::size_t stalled_index = 6;

class cli_sim : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Loopback takes broadcasts once it has a broadcast address; the
        // simulator listens on it when it starts, so this comes first.
        (void)std::system("ip addr add 127.0.0.2/8 brd 127.255.255.255 dev lo 2>/dev/null");
        // The vector follows the models table, so instrument i is models[i] for i below five.
        std::vector<kvr_sim_instrument_t> v;
        for (const model_t& m : models)
            v.push_back({m.name, m.address, "", 0, {}});
        v.push_back({"J310X", "127.0.0.7", "", 0, {}});
        v.push_back({"N605X", "127.0.0.8", "", 0, {}});
        kvr_sim_options_t opt;
        opt.restart_ms = 300;
        // One simulator serves the whole suite, so state a test leaves on an instrument carries
        // into the tests that follow; several tests therefore switch outputs off, clear faults or
        // leave the bootloader at their end.
        s_sim = new kvr_sim_harness_t(v, opt);
    }
    static void TearDownTestSuite()
    {
        delete s_sim;
        s_sim = nullptr;
    }
    // A simulator that failed to start stops every test here, with its error message.
    void SetUp() override { ASSERT_TRUE(s_sim->ok()) << s_sim->error(); }

    // VXI-11 for even model indices, the raw socket for odd ones.
    static std::string res(std::size_t i)
    {
        // For the five models this gives VXI-11 to H210X, M420X and R710X and the raw socket to
        // J310X and N605X.
        return i % 2 == 0 ? s_sim->vxi11_resource(i) : s_sim->socket_resource(i);
    }

    static kvr_sim_harness_t* s_sim;
    // A fresh temporary directory for each test; path() names files inside it.
    test_tmp_dir_t m_dir{"cli_sim"};
};

kvr_sim_harness_t* cli_sim::s_sim = nullptr;

TEST_F(cli_sim, each_subcommand_on_one_model_per_series)
{
    // Each model runs the same table of subcommands, in order, against its own instrument.
    for (std::size_t i = 0; i < std::size(models); ++i) {
        const model_t& m = models[i];
        SCOPED_TRACE(m.name);
        const std::string r = res(i);
        const std::string kvr = std::string("KVR") + m.name;
        const std::string list_csv = m_dir.path(std::string(m.name) + "-list.csv");
        {
            std::ofstream f(list_csv);
            if (m.extended_list)
                f << "Step,Voltage(V),Current(A),Time(s),Delay(s),Mode,Rslope(V/A),Fslope(V/A)\n"
                     "1,1,0.5,1,0,0,0,0\n2,2,0.5,1,0,0,0,0\n\n";
            else
                f << "Step,Voltage(V),Current(A),Time(s)\n1,1,0.5,1\n2,2,0.5,1\n\n";
        }
        const std::string rec = m_dir.path(std::string(m.name) + "-rec.csv");

        // Rows run in order and build on each other: measure and the measure query expect the 2 V
        // set by the earlier set row, and the refused set checks that those values are still
        // there.
        const struct {
            std::vector<std::string> args;
            int status;
            std::string out;  // expected in standard output ("" : anything)
            std::string err;  // expected in standard error
            std::function<void()> then;
        } table[] = {
            {{"idn", r}, 0, "Model: " + kvr + "\n", "", nullptr},
            {{"scpi", r, "*IDN?"}, 0, "," + kvr + ",", "", nullptr},
            // the top-level time-out before and after the subcommand
            {{"--timeout", "3000", "scpi", r, "*IDN?"}, 0, "," + kvr + ",", "", nullptr},
            {{"idn", r, "--timeout", "3000", "--json"}, 0, "\"model\":\"" + kvr + "\"", "", nullptr},
            {{"set", r, "--volt", "2", "--curr", "1", "--on"}, 0, "", "",
             [&] {
                 // The check reads the instrument's state after the command; i is captured by
                 // reference and stays valid because the table lives inside this iteration.
                 auto st = s_sim->state(i);
                 EXPECT_EQ(st["ch1.vset"], "2");
                 EXPECT_EQ(st["ch1.iset"], "1");
                 EXPECT_EQ(st["ch1.output"], "1");
             }},
            // 10 ohm load: 2 V, 0.2 A
            {{"measure", r, "--ch", "1"}, 0, "CH1 2 V 0.2 A 0.4 W\n", "", nullptr},
            {{"scpi", r, m.measure_query}, 0, "2\n", "", nullptr},
            // out of range: refused, nothing sent
            {{"set", r, "--volt", "999", "--curr", "0.5"}, 2, "", "is outside the " + std::string(m.name), [&] {
                 auto st = s_sim->state(i);
                 EXPECT_EQ(st["ch1.vset"], "2");
                 EXPECT_EQ(st["ch1.iset"], "1");
             }},
            {{"set", r, "--curr", "-1"}, 2, "", "nothing was sent", nullptr},
            {{"set", r, "--ch", "9", "--volt", "1"}, 2, "", "has no channel 9", nullptr},
            {{"set", r, "--off"}, 0, "", "", [&] { EXPECT_EQ(s_sim->state(i)["ch1.output"], "0"); }},
            {{"list", r, "--ch", "1", "--download", "--csv", list_csv, "--cycles", "3"}, 0, "", "",
             [&] {
                 // The first stored step of channel 1 starts with the CSV's first step, 1 V and
                 // 0.5 A.
                 const std::string s1 = s_sim->state(i)["ch1.s1"];
                 EXPECT_EQ(s1.substr(0, 6), "1,0.5,") << s1;
             }},
            {{"record", r, "--interval", "0.5", "--points", "2", "--out", rec}, 0, "", "recorded", [&] {
                 // 13 lines: header lines at indices 0 to 9, the "Time," column header at 10, then
                 // one data line for each of the two points at 11 and 12.
                 std::vector<std::string> lines;
                 std_lines(rec, lines);
                 ASSERT_EQ(lines.size(), 13u);
                 EXPECT_EQ(lines[0], "Product type : " + kvr);
                 EXPECT_EQ(lines[10].substr(0, 5), "Time,");
             }},
        };
        // Output and error are checked by substring, not by their whole text; an empty expectation
        // skips that check.
        for (const auto& c : table) {
            std::string cmd;
            for (const auto& a : c.args)
                cmd += a + " ";
            SCOPED_TRACE(cmd);
            const result_t got = ctl(c.args);
            // Status 0 is success, 2 a refused command line or value, and 1 a failure while
            // talking to the instrument, as the later tests also expect.
            EXPECT_EQ(got.status, c.status) << got.err;
            if (!c.out.empty()) {
                EXPECT_NE(got.out.find(c.out), std::string::npos) << got.out;
            }
            if (!c.err.empty()) {
                EXPECT_NE(got.err.find(c.err), std::string::npos) << got.err;
            }
            if (c.then) {
                c.then();
            }
        }
    }
}

TEST_F(cli_sim, usage_errors_end_with_status_2)
{
    // N605X over the raw socket; none of the rows below may change it.
    const std::string r = res(3);
    // Every row must end with status 2 whatever its fault: no subcommand, an unknown one, numbers
    // not in point form, conflicting or missing options, out-of-range values, or options placed
    // where that subcommand does not take them.
    const std::vector<std::vector<std::string>> table = {
        {},
        {"bogus"},
        {"set", r, "--volt", "abc"},
        {"set", r, "--volt", "12,5"},
        {"set", r, "--on", "--off"},
        {"set", r},
        {"set", r, "--sense", "3w"},
        {"set", r, "--mode", "SERIES"},  // not an N605X mode
        {"measure", r, "--count", "0"},
        {"measure"},
        {"record", r, "--interval", "0.5", "--out", m_dir.path("x.csv")},
        {"record", r, "--interval", "0.1", "--points", "3", "--out", m_dir.path("x.csv")},
        {"list", r, "--ch", "1"},
        {"list", r, "--ch", "1", "--download"},
        {"list", r, "--ch", "1", "--stop", "--pc"},
        {"scpi", r},
        {"--timeout", "5", "idn", r},
        {"set", r, "--mode", "list"},   // a later word naming another subcommand
        {"measure", r, "--volt", "1"},  // another subcommand's option
        {"scpi", "--json", r, "*IDN?"},
    };
    for (const auto& args : table) {
        std::string cmd;
        for (const auto& a : args)
            cmd += a + " ";
        SCOPED_TRACE(cmd);
        const result_t got = ctl(args);
        EXPECT_EQ(got.status, 2) << got.out << got.err;
    }
    // The role is still M_INDEPEN, showing that neither refused --mode row reached the instrument.
    EXPECT_EQ(s_sim->state(3)["role"], "M_INDEPEN");
    // --help on every subcommand, with its own options; the program's lists every subcommand
    const result_t top = ctl({"--help"});
    EXPECT_EQ(top.status, 0);
    const struct {
        const char* sub;
        const char* option;
    } helps[] = {{"find", "--find-timeout"}, {"idn", "--json"},     {"set", "--priority"},  {"measure", "--every"},
                 {"record", "--interval"},   {"list", "--download"}, {"scpi", "TEXT"}, {"upgrade", "--restart-wait"}};
    for (const auto& h : helps) {
        SCOPED_TRACE(h.sub);
        // The top-level help lists each subcommand indented by two spaces.
        EXPECT_NE(top.out.find(std::string("  ") + h.sub), std::string::npos) << top.out;
        const result_t got = ctl({h.sub, "--help"});
        EXPECT_EQ(got.status, 0);
        EXPECT_NE(got.out.find("Usage:"), std::string::npos);
        // Each subcommand's help must name one option of its own, so a help text shared between
        // subcommands fails.
        EXPECT_NE(got.out.find(h.option), std::string::npos) << got.out;
    }
}

TEST_F(cli_sim, json_lines_parse_in_python)
{
    const std::string ini = m_dir.path("resource.ini");
    {
        std::ofstream f(ini);
        // Three saved resources: the N605X socket, the R710X VXI-11 resource and an address with
        // no instrument behind it, which still gets a row.
        f << res(3) << "\n" << res(4) << "\nTCPIP0::127.0.0.9::inst0::INSTR\n";
    }
    // Saved resources only (no network discovery): exactly the file's rows.
    const result_t found = ctl({"find", "--json", "--resource-file", ini, "--find-timeout", "1000", "--window", "0"});
    EXPECT_EQ(found.status, 0) << found.err;
    // The address with nothing behind it is listed with an empty model and answered false.
    EXPECT_EQ(python_json(found.out, "d['resource'], d['model'], d['answered'], d['source']"),
              "('" + res(3) + "', 'KVRN605X', True, 'saved')\n"
              "('" + res(4) + "', 'KVRR710X', True, 'saved')\n"
              "('TCPIP0::127.0.0.9::inst0::INSTR', '', False, 'saved')\n");
    const result_t plain = ctl({"find", "--resource-file", ini, "--window", "0"});
    // Plain output is tab-separated, and the model appears in two columns.
    EXPECT_NE(plain.out.find(res(3) + "\tKVRN605X\tKVRN605X"), std::string::npos) << plain.out;

    // With discovery: every simulated instrument answers from its own address.
    const result_t discovered = ctl({"find", "--json", "--resource-file", m_dir.path("none.ini"), "--window", "1000"});
    // The resource file does not exist, so every row must come from discovery.
    EXPECT_EQ(discovered.status, 0) << discovered.err;
    const std::string rows = python_json(discovered.out, "d['resource'], d['model'], d['source']");
    // Only the N605X's VXI-11 row is required; other instruments answer too, so the test searches
    // the rows instead of comparing them whole.
    EXPECT_NE(rows.find("('" + s_sim->vxi11_resource(3) + "', 'KVRN605X', 'vxi11')"), std::string::npos) << rows << discovered.err;

    const result_t idn = ctl({"idn", "--json", res(3)});
    EXPECT_EQ(python_json(idn.out, "d['manufacturer'], d['model'], d['catalogue_model'], d['bootloader']"),
              "('Arbel Bench Instruments', 'KVRN605X', 'N605X', False)\n");

    // Channel 2 at 4.5 V on the 10 ohm load gives 4.5 / 10 = 0.45 A and 4.5 * 0.45 = 2.025 W, the
    // values checked next.
    ASSERT_EQ(ctl({"set", res(3), "--ch", "2", "--volt", "4.5", "--curr", "2", "--on"}).status, 0);
    const result_t one = ctl({"measure", "--json", res(3)});
    // Index 1 of the channel list is channel 2, since channels are listed from 1.
    EXPECT_EQ(python_json(one.out, "[(c['ch'], c['voltage'], c['current'], c['power']) for c in d['channels']][1]"),
              "(2, 4.5, 0.45, 2.025)\n");
    // Three samples 0.2 s apart give three JSON lines, each holding only the selected channel, at
    // index 0.
    const result_t steps = ctl({"measure", "--json", res(3), "--ch", "2", "--every", "0.2", "--count", "3"});
    EXPECT_EQ(steps.status, 0);
    EXPECT_EQ(python_json(steps.out, "d['time'] >= 0, d['channels'][0]['voltage']"),
              "(True, 4.5)\n(True, 4.5)\n(True, 4.5)\n");
    // Switches channel 2 off again so the shared instrument is left as the other tests found it.
    ctl({"set", res(3), "--ch", "2", "--off"});
}

TEST_F(cli_sim, unreachable_or_silent_instrument_fails_within_the_time_out)
{
    const result_t nobody = ctl({"--timeout", "1000", "idn", "TCPIP0::127.0.0.9::inst0::INSTR"});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_LT(nobody.seconds, 4.0);
    EXPECT_NE(nobody.err.find("127.0.0.9"), std::string::npos);

    // The second N605X is made to stall; a measurement and a raw query are tried over both of its
    // transports.
    ASSERT_TRUE(s_sim->fault_stall(stalled_index));
    for (const std::string& r : {s_sim->vxi11_resource(stalled_index), s_sim->socket_resource(stalled_index)}) {
        SCOPED_TRACE(r);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"--timeout", "1000", "measure", r}, {"--timeout", "1000", "scpi", r, "*IDN?"}}) {
            const result_t got = ctl(args);
            EXPECT_EQ(got.status, 1) << got.err;
            EXPECT_LT(got.seconds, 4.0);  // one 1 s time-out plus start-up
        }
    }
    // Clears the stall so later tests find the instrument answering.
    s_sim->clear_faults(stalled_index);
}

TEST_F(cli_sim, sigint_during_record_leaves_a_complete_readable_file)
{
    const std::string path = m_dir.path("interrupted.csv");
    // SIGINT comes 2.3 s into a 60 s recording; at 0.5 s intervals that leaves time for at least
    // three rows, and the program must stop and exit 0 well before the end.
    const result_t got = run({ARBELCTL, "record", res(3), "--interval", "0.5", "--duration", "60", "--out", path},
                             20000, 2300);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_LT(got.seconds, 6.0);
    EXPECT_NE(got.err.find("stopped"), std::string::npos) << got.err;
    EXPECT_EQ(got.err.find("\r"), std::string::npos);  // no progress bar into a pipe
    std::vector<std::string> lines;
    const std::string text = std_lines(path, lines);
    ASSERT_FALSE(text.empty());
    // The file ends with a newline, so the last row was written out whole.
    EXPECT_EQ(text.back(), '\n');
    // Read back by the program's own reader: every data line whole.
    acq_record_parser_t parser;
    std::size_t data_lines = 0;
    bool in_data = false;
    // Every line goes to the parser, and the lines after the "Time," header are counted, so the
    // parser's row count must equal the data lines written.
    for (const auto& l : lines) {
        parser.feed_line(l);
        if (in_data)
            ++data_lines;
        if (l.rfind("Time,", 0) == 0)
            in_data = true;
    }
    // Three channels, the N605X's channel count.
    EXPECT_EQ(parser.file().channels, 3);
    EXPECT_GE(parser.file().rows(), 3u);
    EXPECT_EQ(parser.file().rows(), data_lines);
}

TEST_F(cli_sim, list_from_the_pc_runs_to_its_end)
{
    const std::string csv = m_dir.path("pc.csv");
    {
        std::ofstream f(csv);
        // Two 0.2 s steps, 1.5 V and then 2.5 V, run twice from the host.
        f << "Step,Voltage(V),Current(A),Time(s)\n1,1.5,1,0.2\n2,2.5,1,0.2\n\n";
    }
    const result_t got = ctl({"list", res(1), "--ch", "1", "--run", "--pc", "--csv", csv, "--cycles", "2"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_NE(got.err.find("list finished"), std::string::npos);
    // After the last step of the last cycle, channel 1 holds 2.5 V.
    EXPECT_EQ(s_sim->state(1)["ch1.vset"], "2.5");
    // Out of the model's range: refused before anything is sent.
    {
        std::ofstream f(csv);
        // Step 2 asks for 500 V, beyond the J310X's voltage range.
        f << "Step,Voltage(V),Current(A),Time(s)\n1,1,1,0.2\n2,500,1,0.2\n\n";
    }
    const result_t refused = ctl({"list", res(1), "--ch", "1", "--run", "--pc", "--csv", csv});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("step 2: voltage 500 V is outside"), std::string::npos) << refused.err;
    // Still 2.5 V from the earlier run, so nothing of the refused list was sent.
    EXPECT_EQ(s_sim->state(1)["ch1.vset"], "2.5");
}

TEST_F(cli_sim, device_list_runs_and_stops_on_the_instrument)
{
    const std::string csv = m_dir.path("m.csv");
    {
        std::ofstream f(csv);
        // Steps of 5 s each keep the list running on the M420X when its state is read.
        f << "Step,Voltage(V),Current(A),Time(s)\n1,3,1,5\n2,4,1,5\n\n";
    }
    // M420X over VXI-11; the command returns while the instrument is still stepping through the
    // list.
    EXPECT_EQ(ctl({"list", res(2), "--ch", "1", "--run", "--csv", csv}).status, 0);
    EXPECT_EQ(s_sim->state(2)["ch1.running"], "1");
    EXPECT_EQ(ctl({"list", res(2), "--ch", "1", "--stop"}).status, 0);
    EXPECT_EQ(s_sim->state(2)["ch1.running"], "0");
}

// A bootloader names its product only in the private identification, which
// arbelctl asks on the session its own "*IDN?" went through.
TEST_F(cli_sim, idn_of_an_instrument_in_its_bootloader)
{
    const std::string vxi11 = s_sim->vxi11_resource(upgrade_index);
    const std::string socket = s_sim->socket_resource(upgrade_index);
    // *UPGRADE goes over the raw socket, then idn is retried over VXI-11 for up to 8 s until its
    // output reports the bootloader.
    ASSERT_EQ(ctl({"scpi", socket, "*UPGRADE"}).status, 0);
    result_t got;
    const auto until = steady::now() + std::chrono::seconds(8);
    do {
        got = ctl({"idn", vxi11});
    } while (got.out.find("Bootloader: yes") == std::string::npos && steady::now() < until);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_NE(got.out.find("Manufacturer: RID Az Udo\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("Bootloader: yes\n"), std::string::npos) << got.out;
    const result_t json = ctl({"idn", "--json", socket});
    EXPECT_EQ(python_json(json.out, "d['catalogue_model'], d['bootloader']"), "('J310X', True)\n") << json.out;
    // measure refuses a bootloader
    const result_t meas = ctl({"measure", socket});
    EXPECT_EQ(meas.status, 1);
    EXPECT_NE(meas.err.find("bootloader"), std::string::npos) << meas.err;
    // *GOTOMAIN leaves the bootloader, so the instrument is back in its main state for the upgrade
    // test that uses it.
    ASSERT_EQ(ctl({"scpi", socket, "*GOTOMAIN"}).status, 0);
    // Outside the bootloader, the idn output has no Bootloader line at all.
    EXPECT_EQ(ctl({"idn", socket}).out.find("Bootloader"), std::string::npos);
}

TEST_F(cli_sim, upgrade_reports_success_and_the_bootloader_has_the_image)
{
    // A fixed seed makes the 12000-byte image the same on every run.
    std::mt19937 gen(3);
    std::vector<std::uint8_t> image(12000);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(gen());
    upgrade_make_options_t o;
    o.product = 64;  // J310X
    const std::string path = m_dir.path("fw.ads");
    // upgrade_make_file wraps the image for the upgrade command; the raw image alone serves below
    // as the bad file.
    test_write_all(path, upgrade_make_file(image, o));
    // A 60 s bound for the whole upgrade.
    const result_t got = ctl({"upgrade", s_sim->vxi11_resource(upgrade_index), path, "--restart-wait", "600"}, 60000);
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    EXPECT_NE(got.out.find("Upgrade success!"), std::string::npos) << got.out;
    // The bootloader may hold more bytes than were sent, so only the first image.size() bytes are
    // compared.
    const auto received = s_sim->bootloader_image(upgrade_index);
    ASSERT_GE(received.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));

    const std::string bad = m_dir.path("fw.txt");
    test_write_all(bad, image);
    // The raw bytes without the upgrade wrapping are refused as a usage error, status 2.
    EXPECT_EQ(ctl({"upgrade", s_sim->vxi11_resource(upgrade_index), bad}).status, 2);
}

}  // namespace
