/*
 * Turns the kvr_sim command line into a sim_options_t. Global flags and server ports are taken as
 * they come, while each --instrument text is kept and parsed only after the whole line has been
 * read, so that --manufacturer reaches every instrument wherever it appears. An instrument text is
 * split into fields: the first two are model and loopback address, and the rest are key=value
 * settings or bare fault names, each checked by small number parsers. Any error stops parsing at
 * once with one message in err, and the output is reset at the start of every call.
 */
#include "sim_options.h"

#include "sim_text.h"

#include <arpa/inet.h>

namespace kvr_sim {

// Returns the help text printed for -h; the options, keys and control commands it lists are the
// ones the parsers below and the server's control dispatcher accept.
std::string sim_usage()
{
    return R"(Usage: kvr_sim [options] --instrument MODEL,ADDRESS[,key=value...] ...

Simulates KVR bench power supplies on loopback addresses.  Every instrument
listens on its own 127.0.0.x address: portmapper (port 111, TCP and UDP),
VXI-11 core channel and raw SCPI socket (port 5025).

Instruments (one or more):
  -i, --instrument ARG     MODEL,ADDRESS[,key=value...], for example
                           "N605X,127.0.0.2,serial=KVR5XAAA1234567,load=8"
     keys:
       serial=TEXT         serial number (default: KVR + model + index)
       version=TEXT        firmware version of "*IDN?" (default 1.01.01.02)
       cpu=TEXT            reply of "*CPU?" (default STM32F407VGT6)
       product-id=yes|no   whether "SYSTEM:PRODUCT:ID?" is answered
                           (default yes, no for the older J310C)
       load=OHM            resistive load on every channel (default 10,
                           "open" for no load)
       load1..load4=OHM    load on one channel
       min-interval=MS     lose commands that follow the previous one
                           sooner than MS ms (slow firmware, e.g. 20 for
                           the J310C; default 0: none lost)
       drop, stall, garbage, empty, vanish
                           start with that fault switched on
       delay=MS            start with replies delayed by MS milliseconds
       refuse=N            refuse the next N bootloader packets

Options:
      --restart-ms MS      time the instrument needs to restart into its
                           bootloader after "*UPGRADE" (default 8000)
      --manufacturer TEXT  first field of "*IDN?"
      --portmap-port PORT  portmapper port (default 111)
      --vxi11-port PORT    VXI-11 core channel port (default 9009)
      --scpi-port PORT     raw SCPI socket port (default 5025)
      --idle-ms MS         silence after which an unterminated socket
                           message counts as complete (default 40)
      --no-control         do not read control commands from standard input
      --exit-on-stdin-eof  stop when standard input closes (used by the
                           test harness so that no simulator outlives it)
  -q, --quiet              no start-up banner on standard error
      --list-models        print the models that can be simulated
  -h, --help               this text

Control commands (standard input, one per line; the reply is one line on
standard output starting with "ok" or "error"; SEL is the instrument's
0-based position on the command line or its address):
  ping                      liveness check
  list                      the instruments and their addresses
  quit                      stop the simulator
  SEL fault none            clear every fault
  SEL fault drop [on|off]   close the instrument's connections, and every
                            connection that sends something while on
  SEL fault stall [on|off]  execute commands but never reply
  SEL fault delay MS        delay every reply by MS ms (0: off)
  SEL fault garbage [on|off] replies become "@#%garbage%#@"
  SEL fault empty [on|off]  replies become an empty line
  SEL fault vanish [on|off] stop answering on the address (connections refused)
  SEL fault refuse N        refuse the next N bootloader packets (status 0)
  SEL load CH|all OHM|open  set the resistive load of a channel (1-based)
  SEL state                 the internal state as key=value words
  SEL mode                  application, bootloader or restarting
  SEL image                 the bootloader's received image in hexadecimal
  SEL scpi COMMAND          run one SCPI command and print its reply

The simulator stops cleanly on SIGINT and SIGTERM.  Port 111 needs root:
a normal user runs it inside a private network namespace, for example
  unshare -rn sh -c 'ip link set lo up; kvr_sim -i N605X,127.0.0.2'
)";
}

namespace {

// Accepts a port from 1 to 65535. Port 0, and anything sim_parse_uint rejects, gives false and
// leaves out unchanged.
bool parse_port(const std::string& s, std::uint16_t& out)
{
    auto v = sim_parse_uint(s);
    if (!v || *v == 0 || *v > 65535)
        return false;
    out = static_cast<std::uint16_t>(*v);
    return true;
}

// Milliseconds from 0 up to one hour (3600000); the cap keeps the value inside an int before the
// cast.
bool parse_ms(const std::string& s, int& out)
{
    auto v = sim_parse_uint(s);
    if (!v || *v > 3600000)
        return false;
    out = static_cast<int>(*v);
    return true;
}

// "open" in any letter case means no load and is stored as 0. A number must be strictly positive,
// so a literal 0 is rejected here.
bool parse_load(const std::string& s, double& out)
{
    if (sim_iequal(s, "open")) {
        out = 0;
        return true;
    }
    auto v = sim_parse_double(s);
    if (!v || *v <= 0)
        return false;
    out = *v;
    return true;
}

} // namespace

bool sim_parse_instrument(const std::string& arg, const std::string& manufacturer, sim_instrument_arg_t& out,
                          std::string& err)
{
    // Fewer than two fields means the model or the address is missing.
    auto parts = sim_split_args(arg);
    if (parts.size() < 2) {
        err = "instrument \"" + arg + "\": expected MODEL,ADDRESS[,key=value...]";
        return false;
    }
    // out is reset before any field is read, so every key not given keeps the default of
    // sim_instrument_arg_t.
    out = sim_instrument_arg_t{};
    if (!sim_find_model(parts[0])) {
        err = "unknown model \"" + parts[0] + "\" (see --list-models)";
        return false;
    }
    out.cfg.model = parts[0];
    in_addr a{};
    if (inet_pton(AF_INET, parts[1].c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
        err = "address \"" + parts[1] + "\" is not a loopback address 127.x.x.x";
        return false;
    }
    out.cfg.address = parts[1];
    // An empty manufacturer keeps the configuration's own default.
    if (!manufacturer.empty())
        out.cfg.manufacturer = manufacturer;
    for (std::size_t k = 2; k < parts.size(); ++k) {
        const std::string& p = parts[k];
        // The key is everything before the first '='. A field without '=' has no value, which is
        // what the bare fault words need, while "serial=" has a value that is empty.
        auto eq = p.find('=');
        const std::string key = p.substr(0, eq);
        const std::string val = eq == std::string::npos ? std::string() : p.substr(eq + 1);
        const bool has_val = eq != std::string::npos;
        bool ok = true;
        // Text settings need a non-empty value; an empty one falls through to the final branch and
        // is rejected.
        if (key == "serial" && has_val && !val.empty()) {
            out.cfg.serial = val;
        } else if (key == "version" && has_val && !val.empty()) {
            out.cfg.version = val;
        } else if (key == "cpu" && has_val && !val.empty()) {
            out.cfg.cpu = val;
        } else if (key == "product-id" && has_val) {
            if (val == "yes") out.cfg.answers_product_id = true;
            else if (val == "no") out.cfg.answers_product_id = false;
            else ok = false;
        } else if (key == "load" && has_val) {
            // "load" sets every entry of load_ohm to one value, while load1 to load4 set entries 0
            // to 3. Later fields override earlier ones, so "load=8,load2=open" leaves only channel
            // 2 open.
            double ohm = 0;
            ok = parse_load(val, ohm);
            for (double& l : out.cfg.load_ohm)
                l = ohm;
        } else if (key.size() == 5 && key.compare(0, 4, "load") == 0 && key[4] >= '1' && key[4] <= '4' && has_val) {
            ok = parse_load(val, out.cfg.load_ohm[key[4] - '1']);
        } else if (!has_val && (key == "drop" || key == "stall" || key == "garbage" || key == "empty" ||
                                key == "vanish")) {
            // Fault words count only without '='; "drop=1" reaches the final branch and is an
            // error.
            if (key == "drop") out.faults.drop = true;
            if (key == "stall") out.faults.stall = true;
            if (key == "garbage") out.faults.garbage = true;
            if (key == "empty") out.faults.empty = true;
            if (key == "vanish") out.faults.vanish = true;
        } else if (key == "min-interval" && has_val) {
            // min-interval and delay share the 0 to 3600000 ms range of parse_ms.
            ok = parse_ms(val, out.cfg.min_interval_ms);
        } else if (key == "delay" && has_val) {
            ok = parse_ms(val, out.faults.delay_ms);
        } else if (key == "refuse" && has_val) {
            // The refuse count is limited to one million so that it fits an int.
            auto n = sim_parse_uint(val);
            ok = n && *n <= 1000000;
            if (ok)
                out.refuse = static_cast<int>(*n);
        } else {
            ok = false;
        }
        if (!ok) {
            // The message quotes the whole instrument text and the offending field.
            err = "instrument \"" + arg + "\": bad option \"" + p + "\"";
            return false;
        }
    }
    return true;
}

bool sim_parse_options(const std::vector<std::string>& args, sim_options_t& out, std::string& err)
{
    // Resetting out first means a failed parse never leaves options behind from an earlier call.
    out = sim_options_t{};
    std::string manufacturer;
    std::vector<std::string> instrument_args;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        // Takes the argument after the option and advances k past it; the option given as the last
        // argument is an error.
        auto value = [&](std::string& v) {
            if (k + 1 >= args.size()) {
                err = "option " + a + " needs a value";
                return false;
            }
            v = args[++k];
            return true;
        };
        std::string v;
        // help and list-models only set flags and parsing goes on, so a later bad argument still
        // fails.
        if (a == "-h" || a == "--help") {
            out.help = true;
        } else if (a == "--list-models") {
            out.list_models = true;
        } else if (a == "-q" || a == "--quiet") {
            out.quiet = true;
        } else if (a == "--no-control") {
            out.control = false;
        } else if (a == "--exit-on-stdin-eof") {
            out.exit_on_stdin_eof = true;
        } else if (a == "-i" || a == "--instrument") {
            if (!value(v))
                return false;
            instrument_args.push_back(v);
        } else if (a == "--manufacturer") {
            if (!value(v))
                return false;
            // The manufacturer is refused when empty or when it contains a comma.
            if (v.empty() || v.find(',') != std::string::npos) {
                err = "--manufacturer must be a non-empty text without commas";
                return false;
            }
            manufacturer = v;
        } else if (a == "--restart-ms" || a == "--idle-ms") {
            if (!value(v))
                return false;
            // One reference selects which field the shared millisecond parsing writes: restart_ms
            // or idle_ms.
            int& target = a == "--restart-ms" ? out.server.restart_ms : out.server.idle_ms;
            if (!parse_ms(v, target)) {
                err = "option " + a + ": bad milliseconds \"" + v + "\"";
                return false;
            }
        } else if (a == "--portmap-port" || a == "--vxi11-port" || a == "--scpi-port") {
            if (!value(v))
                return false;
            // The nested choice picks the port field by option name; all three share parse_port's
            // range.
            std::uint16_t& target = a == "--portmap-port" ? out.server.portmap_port
                                    : a == "--vxi11-port" ? out.server.vxi11_port
                                                          : out.server.scpi_port;
            if (!parse_port(v, target)) {
                err = "option " + a + ": bad port \"" + v + "\"";
                return false;
            }
        } else {
            err = "unknown argument \"" + a + "\" (see --help)";
            return false;
        }
    }
    // Instruments are parsed only now, so --manufacturer applies to every one of them, whether it
    // was given before or after them.
    for (const auto& s : instrument_args) {
        sim_instrument_arg_t arg;
        if (!sim_parse_instrument(s, manufacturer, arg, err))
            return false;
        // Two instruments may not share an address, since each server binds its listeners to it;
        // the check compares the text exactly as given.
        for (const auto& other : out.instruments)
            if (other.cfg.address == arg.cfg.address) {
                err = "address " + arg.cfg.address + " is used twice";
                return false;
            }
        out.instruments.push_back(std::move(arg));
    }
    // A run without instruments is accepted only for help or the model listing.
    if (out.instruments.empty() && !out.help && !out.list_models) {
        err = "no instrument given (see --help)";
        return false;
    }
    return true;
}

} // namespace kvr_sim
