// kvr_sim: hosts simulated KVR instruments until SIGINT/SIGTERM (or "quit").
#include "sim_options.h"
#include "sim_server.h"
#include "sim_text.h"

#include <csignal>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace kvr_sim;

namespace {

// Splits a control line into words at runs of spaces, tabs and carriage returns, so a CRLF line
// loses its CR. For example "  0 fault\tdelay 50\r" gives "0", "fault", "delay", "50", and a blank
// line gives no words.
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> w;
    std::size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == '\r'))
            ++k;
        std::size_t e = k;
        while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != '\r')
            ++e;
        if (e > k)
            w.push_back(line.substr(k, e - k));
        k = e;
    }
    return w;
}

} // namespace

int main(int argc, char** argv)
{
    // argv[0] is skipped; only the arguments reach the parser.
    std::vector<std::string> args(argv + 1, argv + argc);
    sim_options_t opt;
    std::string err;
    if (!sim_parse_options(args, opt, err)) {
        std::cerr << "kvr_sim: " << err << '\n';
        // Exit status 2 means the command line was rejected, 1 that an instrument could not start,
        // and 0 a normal stop, help text or model listing.
        return 2;
    }
    if (opt.help) {
        std::cout << sim_usage();
        return 0;
    }
    if (opt.list_models) {
        for (const auto& m : sim_models())
            std::cout << m.name << ' ' << sim_series_name(m.series) << ' ' << m.channels << " channel(s)\n";
        return 0;
    }

    // The server threads inherit this mask; only the signalfd sees the signals.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    // A peer that closes its socket must not end the process through SIGPIPE when a reply is
    // written to it.
    std::signal(SIGPIPE, SIG_IGN);
    // The blocked signals become readable on this descriptor, which the control loop polls next to
    // standard input.
    int sfd = signalfd(-1, &mask, SFD_CLOEXEC);

    std::vector<std::unique_ptr<sim_server_t>> servers;
    for (std::size_t k = 0; k < opt.instruments.size(); ++k) {
        const auto& arg = opt.instruments[k];
        // The model lookup cannot fail here, because sim_parse_instrument already rejected unknown
        // models; the position k becomes the instrument index.
        servers.push_back(std::make_unique<sim_server_t>(*sim_find_model(arg.cfg.model), arg.cfg,
                                                         static_cast<int>(k), opt.server, arg.faults,
                                                         arg.refuse));
        if (!servers.back()->start(err)) {
            std::cerr << "kvr_sim: " << arg.cfg.model << " at " << arg.cfg.address << ": " << err << '\n';
            // Clearing the list destroys the servers started so far, and each destructor stops its
            // thread before the process exits.
            servers.clear();
            return 1;
        }
    }
    if (!opt.quiet) {
        for (std::size_t k = 0; k < opt.instruments.size(); ++k) {
            const auto& c = opt.instruments[k].cfg;
            std::cerr << "kvr_sim: [" << k << "] " << c.model << " TCPIP0::" << c.address
                      << "::inst0::INSTR  TCPIP0::" << c.address << "::" << opt.server.scpi_port << "::SOCKET\n";
        }
    }
    // "ready" is written and flushed only after every instrument has started, so a harness can
    // wait for it before connecting.
    std::cout << "ready" << std::endl;

    bool read_stdin = opt.control;
    std::string pending;
    bool quit = false;
    while (!quit) {
        // A negative descriptor makes poll ignore the second entry, so once standard input is off
        // only the signals are watched.
        pollfd p[2] = {{sfd, POLLIN, 0}, {read_stdin ? 0 : -1, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        // A pending SIGINT or SIGTERM ends the loop at once, without reading the signal.
        if (p[0].revents & POLLIN)
            break;
        if (!(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[4096];
        ssize_t n = read(0, buf, sizeof buf);
        // End of file or a read error stops reading standard input for good. The simulator keeps
        // running unless --exit-on-stdin-eof was given.
        if (n <= 0) {
            read_stdin = false;
            if (opt.exit_on_stdin_eof)
                break;
            continue;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        // More than 64 KiB without any newline is discarded with one error reply, which bounds the
        // buffer.
        if (pending.size() > (1u << 16) && pending.find('\n') == std::string::npos) {
            pending.clear();
            std::cout << "error line too long" << std::endl;
        }
        std::size_t lf;
        // Every complete line is handled and gets exactly one reply line; a trailing partial line
        // stays in pending for the next read.
        while ((lf = pending.find('\n')) != std::string::npos) {
            auto w = words_of(pending.substr(0, lf));
            pending.erase(0, lf + 1);
            if (w.empty())
                continue;
            std::string reply;
            if (w[0] == "ping") {
                reply = "ok";
            } else if (w[0] == "quit") {
                reply = "ok";
                quit = true;
            } else if (w[0] == "list") {
                reply = "ok";
                for (std::size_t k = 0; k < servers.size(); ++k)
                    reply += " " + std::to_string(k) + "=" + opt.instruments[k].cfg.model + "@" +
                             servers[k]->address();
            } else {
                sim_server_t* target = nullptr;
                // The selector is tried first as a 0-based index, then as an instrument address.
                // For example "1 fault drop" reaches servers[1] with the words "fault", "drop",
                // while a number past the end is compared as an address.
                auto idx = sim_parse_uint(w[0]);
                if (idx && *idx < servers.size())
                    target = servers[*idx].get();
                for (auto& s : servers)
                    if (!target && s->address() == w[0])
                        target = s.get();
                if (!target) {
                    reply = "error no instrument \"" + w[0] + "\"";
                } else {
                    w.erase(w.begin());
                    // The call blocks until the instrument's own thread has run the command.
                    reply = target->control(w);
                }
            }
            std::cout << reply << std::endl;
        }
    }
    // Stopping joins every server thread before main returns.
    for (auto& s : servers)
        s->stop();
    return 0;
}
