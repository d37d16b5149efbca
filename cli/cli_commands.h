// The subcommands of arbelctl.  Each takes its parsed options and returns
// the exit status; messages for the user go to standard error, results to
// standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct common_options_t {
    int timeout_ms = 7000;  // I/O time-out of every call
};

struct find_options_t {
    bool json = false;
    std::string resource_file;  // empty: the program's "resource.ini"
    std::string program_dir;    // folder of the running executable
    int timeout_ms = 2000;      // per resource
    unsigned window_ms = 1000;  // network discovery; 0: none
};

struct idn_options_t {
    std::string resource;
    bool json = false;
};

struct set_options_t {
    std::string resource;
    int ch = 1;
    std::optional<std::string> volt, curr, sense, priority, mode;
    bool on = false, off = false;
};

struct measure_options_t {
    std::string resource;
    std::optional<int> ch;  // none: every channel
    std::optional<std::string> every;
    std::optional<long long> count;
    bool json = false;
};

struct record_options_t {
    std::string resource;
    std::string interval;
    std::optional<std::string> duration;
    std::optional<long long> points;
    std::string out;
};

struct list_options_t {
    std::string resource;
    int ch = 1;
    bool download = false, run = false, pause = false, stop = false;
    std::optional<std::string> csv;
    std::optional<long long> cycles;
    bool pc = false;
};

struct scpi_options_t {
    std::string resource;
    std::vector<std::string> text;
};

struct upgrade_options_t {
    std::string resource;
    std::string file;
    bool verbose = false;
    int restart_wait_ms = 8000;  // the instrument's restart into its bootloader
};

int run_find(const find_options_t& o);
int run_idn(const common_options_t& c, const idn_options_t& o);
int run_set(const common_options_t& c, const set_options_t& o);
int run_measure(const common_options_t& c, const measure_options_t& o);
int run_record(const common_options_t& c, const record_options_t& o);
int run_list(const common_options_t& c, const list_options_t& o);
int run_scpi(const common_options_t& c, const scpi_options_t& o);
int run_upgrade(const common_options_t& c, const upgrade_options_t& o);

// Work modes the model offers, as the Home panel shows them (empty: none).
std::vector<std::string> work_modes_of(const std::string& model, unsigned channels);

}  // namespace cli
