/*
 * Starts the kvr_sim simulator as a child process and talks to it two ways: by single-line control
 * requests over its stdin and stdout, and by TCP to the SCPI port of each simulated instrument.
 * The constructor builds the command line from the instrument list, spawns the child, waits for
 * its "ready" line, then waits for each instrument without a fault option to answer *IDN?.
 * control() writes one request line and reads one reply line under m_mutex; the fault, load, mode,
 * state, scpi and image helpers only format a request and parse an "ok" reply. stop() ends and
 * reaps the child and closes the pipes, and is safe to call twice because it resets every field it
 * uses. kvr_sim_socket_t is a non-blocking TCP client that buffers received bytes so lines or
 * fixed counts can be taken from the buffer.
 */
#include "sim/harness/kvr_sim_harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using steady = std::chrono::steady_clock;

// Clamped at 0, so a past deadline makes poll return at once; poll would treat a negative timeout
// as an endless wait.
int remaining_ms(steady::time_point deadline)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

// to_chars with no format writes the shortest text that reads back to the same double, with no
// locale, e.g. 12.5 becomes "12.5".
std::string format_ohm(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Only the text before '=' is compared, so both "delay=200" and "drop" match. _start skips the
// answer check for these instruments.
bool has_fault_option(const kvr_sim_instrument_t& in)
{
    for (const auto& o : in.options) {
        const std::string key = o.substr(0, o.find('='));
        if (key == "drop" || key == "stall" || key == "garbage" || key == "empty" || key == "vanish" ||
            key == "delay")
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- harness

kvr_sim_harness_t::kvr_sim_harness_t(std::vector<kvr_sim_instrument_t> instruments, kvr_sim_options_t opt)
    : m_instruments(std::move(instruments)), m_opt(std::move(opt))
{
    // Stopping one short of the end makes sure a value follows "--scpi-port". If the flag appears
    // twice, the last one wins. A value from_chars cannot read leaves m_scpi_port as it was. The
    // flag also stays in extra_args, which are passed on to the child.
    for (std::size_t k = 0; k + 1 < m_opt.extra_args.size(); ++k)
        if (m_opt.extra_args[k] == "--scpi-port") {
            const std::string& v = m_opt.extra_args[k + 1];
            std::from_chars(v.data(), v.data() + v.size(), m_scpi_port);
        }
    // A write to a child that died must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    // On failure stop() tears down whatever part was started; m_ok tells callers whether the
    // harness can be used.
    m_ok = _start();
    if (!m_ok) {
        std::cerr << "kvr_sim_harness: " << m_error << '\n';
        stop();
    }
}

kvr_sim_harness_t::~kvr_sim_harness_t()
{
    stop();
}

bool kvr_sim_harness_t::_start()
{
    std::vector<std::string> args = {KVR_SIM_PATH, "--exit-on-stdin-eof", "--quiet", "--restart-ms",
                                     std::to_string(m_opt.restart_ms)};
    for (const auto& a : m_opt.extra_args)
        args.push_back(a);
    for (const auto& in : m_instruments) {
        std::string arg = in.model + "," + in.address;
        if (!in.serial.empty())
            arg += ",serial=" + in.serial;
        if (in.load_ohm > 0)
            arg += ",load=" + format_ohm(in.load_ohm);
        for (const auto& o : in.options)
            arg += "," + o;
        args.push_back("--instrument");
        args.push_back(arg);
    }
    int in_pipe[2], out_pipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions give the child its
    // ends as stdin and stdout, and dup2 clears close-on-exec on those copies.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, KVR_SIM_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's ends right away; otherwise the parent's own write end would
    // keep m_out from reaching EOF after the child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    // Set even when spawning failed, so stop() still closes both descriptors.
    m_in = in_pipe[1];
    m_out = out_pipe[0];
    if (rc != 0) {
        m_pid = -1;
        m_error = std::string("cannot start " KVR_SIM_PATH ": ") + std::strerror(rc);
        return false;
    }
    // One deadline covers the ready line and every instrument's first answer, so start_timeout_ms
    // bounds the whole start-up.
    const auto deadline = steady::now() + std::chrono::milliseconds(m_opt.start_timeout_ms);
    std::string line;
    // The first line must be exactly "ready"; any other first line, a timeout or EOF fails
    // start-up.
    if (!_read_line(line, remaining_ms(deadline)) || line != "ready") {
        m_error = "kvr_sim did not start (see its messages above)";
        return false;
    }
    for (std::size_t i = 0; i < m_instruments.size(); ++i) {
        if (has_fault_option(m_instruments[i]))
            continue;
        if (!wait_answering(i, remaining_ms(deadline))) {
            m_error = "instrument at " + m_instruments[i].address + " does not answer";
            return false;
        }
    }
    return true;
}

void kvr_sim_harness_t::stop()
{
    // Uses the same mutex as control(), so a request already in progress finishes before the pipes
    // are closed.
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_pid > 0) {
        // Sends SIGTERM, then checks waitpid every 5 ms for up to 3 seconds. ECHILD means there is
        // no such child left to wait for.
        kill(m_pid, SIGTERM);
        const auto deadline = steady::now() + std::chrono::seconds(3);
        int status = 0;
        bool reaped = false;
        while (steady::now() < deadline) {
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                reaped = true;
                // The exit code for a normal exit, otherwise 128 plus the signal number, e.g. 143
                // for SIGTERM (15).
                m_exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (r < 0 && errno == ECHILD) {
                reaped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The child outlived SIGTERM: SIGKILL, a blocking wait, and the status is recorded as 137.
        if (!reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_exit_status = 128 + SIGKILL;
        }
        m_pid = -1;
    }
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
    m_in = m_out = -1;
}

// A line already in m_buf is returned without touching the pipe, and bytes after the newline stay
// buffered for the next call. A timeout, EOF or read error returns false and keeps any partial
// line in m_buf.
bool kvr_sim_harness_t::_read_line(std::string& line, int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto lf = m_buf.find('\n');
        if (lf != std::string::npos) {
            line = m_buf.substr(0, lf);
            m_buf.erase(0, lf + 1);
            return true;
        }
        if (m_out < 0)
            return false;
        pollfd p{m_out, POLLIN, 0};
        int r = poll(&p, 1, remaining_ms(deadline));
        // After EINTR, poll runs again with the time left before the same deadline.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buf[65536];
        ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_buf.append(buf, static_cast<std::size_t>(n));
    }
}

// An empty result stands for every failure (no child, a failed write, no reply in time), and
// _ok_reply rejects it.
std::string kvr_sim_harness_t::control(const std::string& line, int timeout_ms)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_in < 0)
        return "";
    std::string l = line + "\n";
    std::size_t off = 0;
    // Loops because write may accept only part of the line. With SIGPIPE ignored, writing to a
    // dead child returns an error instead of ending the test.
    while (off < l.size()) {
        ssize_t n = write(m_in, l.data() + off, l.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "";
        off += static_cast<std::size_t>(n);
    }
    std::string reply;
    if (!_read_line(reply, timeout_ms))
        return "";
    return reply;
}

bool kvr_sim_harness_t::_ok_reply(const std::string& line)
{
    // Accepts a bare "ok" or "ok " plus a payload. The helpers below drop the first three
    // characters, so "ok cv" gives "cv".
    return line == "ok" || line.rfind("ok ", 0) == 0;
}

const std::string& kvr_sim_harness_t::address(std::size_t i) const
{
    // at() throws std::out_of_range for an index outside the instrument list.
    return m_instruments.at(i).address;
}

std::string kvr_sim_harness_t::vxi11_resource(std::size_t i) const
{
    return "TCPIP0::" + address(i) + "::inst0::INSTR";
}

std::string kvr_sim_harness_t::socket_resource(std::size_t i) const
{
    return "TCPIP0::" + address(i) + "::" + std::to_string(m_scpi_port) + "::SOCKET";
}

static const char* on_off(bool on) { return on ? "on" : "off"; }

bool kvr_sim_harness_t::fault_drop(std::size_t i, bool on)
{
    // Requests start with the instrument index, e.g. fault_drop(1, true) sends "1 fault drop on".
    return _ok_reply(control(std::to_string(i) + " fault drop " + on_off(on)));
}

bool kvr_sim_harness_t::fault_stall(std::size_t i, bool on)
{
    return _ok_reply(control(std::to_string(i) + " fault stall " + on_off(on)));
}

bool kvr_sim_harness_t::fault_delay(std::size_t i, int ms)
{
    // A negative delay is refused without sending anything; fault_refuse_packets does the same for
    // a negative count.
    return ms >= 0 && _ok_reply(control(std::to_string(i) + " fault delay " + std::to_string(ms)));
}

bool kvr_sim_harness_t::fault_garbage(std::size_t i, bool on)
{
    return _ok_reply(control(std::to_string(i) + " fault garbage " + on_off(on)));
}

bool kvr_sim_harness_t::fault_empty(std::size_t i, bool on)
{
    return _ok_reply(control(std::to_string(i) + " fault empty " + on_off(on)));
}

bool kvr_sim_harness_t::fault_vanish(std::size_t i, bool on)
{
    return _ok_reply(control(std::to_string(i) + " fault vanish " + on_off(on)));
}

bool kvr_sim_harness_t::fault_refuse_packets(std::size_t i, int n)
{
    return n >= 0 && _ok_reply(control(std::to_string(i) + " fault refuse " + std::to_string(n)));
}

bool kvr_sim_harness_t::clear_faults(std::size_t i)
{
    return _ok_reply(control(std::to_string(i) + " fault none"));
}

bool kvr_sim_harness_t::set_load(std::size_t i, int ch, double ohm)
{
    // A resistance of zero or less is sent as "open", e.g. set_load(0, 2, 0) sends "0 load 2
    // open".
    return _ok_reply(control(std::to_string(i) + " load " + std::to_string(ch) + " " +
                             (ohm > 0 ? format_ohm(ohm) : std::string("open"))));
}

std::string kvr_sim_harness_t::mode(std::size_t i)
{
    std::string r = control(std::to_string(i) + " mode");
    // Returns the text after "ok ", or empty for a failure or a bare "ok"; callers cannot tell
    // those two cases apart.
    return _ok_reply(r) && r.size() > 3 ? r.substr(3) : std::string();
}

bool kvr_sim_harness_t::wait_mode(std::size_t i, const std::string& want, int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The mode is checked before the deadline, so a zero timeout still checks once. Each check
        // is a full control() request with its own timeout, so the wait can run past the deadline
        // by one request.
        if (mode(i) == want)
            return true;
        if (steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::uint8_t> kvr_sim_harness_t::bootloader_image(std::size_t i)
{
    std::vector<std::uint8_t> out;
    // Allows 60 seconds because the whole image comes back as a single hex line.
    std::string r = control(std::to_string(i) + " image", 60000);
    if (!_ok_reply(r) || r.size() < 3)
        return out;
    // Two characters make one byte, and only lowercase hex is decoded. For example, "ok 1f0a"
    // gives 0x1f, 0x0a, and an odd trailing character is dropped.
    auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t k = 3; k + 1 < r.size(); k += 2)
        out.push_back(static_cast<std::uint8_t>(nib(r[k]) << 4 | nib(r[k + 1])));
    return out;
}

std::map<std::string, std::string> kvr_sim_harness_t::state(std::size_t i)
{
    std::map<std::string, std::string> m;
    std::string r = control(std::to_string(i) + " state");
    if (!_ok_reply(r))
        return m;
    // The payload is key=value words split on single spaces. Words without '=' are skipped and a
    // repeated key keeps its last value. For example, "ok out=on v=5" gives out to on and v to 5;
    // a bare "ok" gives an empty map.
    std::size_t k = 3;
    while (k < r.size()) {
        std::size_t e = r.find(' ', k);
        if (e == std::string::npos)
            e = r.size();
        std::string w = r.substr(k, e - k);
        auto eq = w.find('=');
        if (eq != std::string::npos)
            m[w.substr(0, eq)] = w.substr(eq + 1);
        k = e + 1;
    }
    return m;
}

std::string kvr_sim_harness_t::scpi(std::size_t i, const std::string& command)
{
    std::string r = control(std::to_string(i) + " scpi " + command);
    // The SCPI answer is the text after "ok "; a failed request or a bare "ok" gives an empty
    // string.
    return _ok_reply(r) && r.size() > 3 ? r.substr(3) : std::string();
}

bool kvr_sim_harness_t::wait_answering(std::size_t i, int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        kvr_sim_socket_t s;
        // Each attempt uses a fresh socket. Connect waits at most 500 ms and the query at most
        // 1000 ms, never less than 1 ms, so a deadline that has nearly run out still allows one
        // short try. Only a non-empty reply line counts as answering.
        if (s.connect(address(i), m_scpi_port, std::max(1, std::min(500, remaining_ms(deadline))))) {
            auto r = s.query("*IDN?", std::max(1, std::min(1000, remaining_ms(deadline))));
            if (r && !r->empty())
                return true;
        }
        if (steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---------------------------------------------------------------- socket client

kvr_sim_socket_t::~kvr_sim_socket_t()
{
    close();
}

// m_buf is cleared with the descriptor, so bytes from an old connection do not appear after a
// reconnect.
void kvr_sim_socket_t::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buf.clear();
}

// Only numeric IPv4 addresses pass inet_pton, so host names fail. The socket is non-blocking so
// that poll can limit the connect to timeout_ms.
bool kvr_sim_socket_t::connect(const std::string& address, std::uint16_t port, int timeout_ms)
{
    close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return false;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    int one = 1;
    // TCP_NODELAY sends each short command at once instead of holding it back to combine with
    // later data.
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int r = ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r != 0 && errno != EINPROGRESS) {
        close();
        return false;
    }
    if (r != 0) {
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, timeout_ms) <= 0) {
            close();
            return false;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Once poll reports the socket writable, SO_ERROR tells whether the connect succeeded or
        // failed.
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            close();
            return false;
        }
    }
    return true;
}

bool kvr_sim_socket_t::send(const std::string& bytes)
{
    std::size_t off = 0;
    while (off < bytes.size()) {
        if (m_fd < 0)
            return false;
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. On the
        // non-blocking socket, EAGAIN waits up to 2 seconds for room.
        ssize_t n = ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, 2000) <= 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool kvr_sim_socket_t::_fill(int timeout_ms)
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    // A timeout or poll error leaves the socket open. Only EOF or a recv error closes it, and
    // closed_by_peer relies on that to tell a close from a timeout.
    if (r <= 0)
        return false;
    char buf[65536];
    ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_buf.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> kvr_sim_socket_t::read_line(int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto lf = m_buf.find('\n');
        if (lf != std::string::npos) {
            std::string line = m_buf.substr(0, lf);
            m_buf.erase(0, lf + 1);
            return line;
        }
        if (!_fill(remaining_ms(deadline)))
            return std::nullopt;
    }
}

std::optional<std::string> kvr_sim_socket_t::read_bytes(std::size_t n, int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    // Bytes past n stay in m_buf for the next read; n = 0 returns an empty string at once.
    while (m_buf.size() < n)
        if (!_fill(remaining_ms(deadline)))
            return std::nullopt;
    std::string out = m_buf.substr(0, n);
    m_buf.erase(0, n);
    return out;
}

std::optional<std::string> kvr_sim_socket_t::query(const std::string& command, int timeout_ms)
{
    if (!send(command + "\n"))
        return std::nullopt;
    // A reply timeout and a failed send both give nullopt.
    return read_line(timeout_ms);
}

bool kvr_sim_socket_t::closed_by_peer(int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    // Received data is kept in m_buf. Returns true once the peer closes or if the socket is
    // already closed, and false if the deadline passes first.
    while (m_fd >= 0) {
        if (!_fill(remaining_ms(deadline)))
            return m_fd < 0;
    }
    return true;
}
