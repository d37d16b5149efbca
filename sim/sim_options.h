// Command line of kvr_sim.
#pragma once

#include "sim_instrument.h"
#include "sim_server.h"

#include <string>
#include <vector>

namespace kvr_sim {

struct sim_instrument_arg_t {
    sim_instrument_config_t cfg;
    sim_faults_t faults;
    int refuse = 0;
};

struct sim_options_t {
    std::vector<sim_instrument_arg_t> instruments;
    sim_server_options_t server;
    bool exit_on_stdin_eof = false;
    bool control = true;
    bool quiet = false;
    bool help = false;
    bool list_models = false;
};

// Parses argv; false with a message in `err` on bad input.
bool sim_parse_options(const std::vector<std::string>& args, sim_options_t& out, std::string& err);
// One instrument: "MODEL,ADDRESS[,key=value...]".
bool sim_parse_instrument(const std::string& arg, const std::string& manufacturer, sim_instrument_arg_t& out,
                          std::string& err);
std::string sim_usage();

} // namespace kvr_sim
