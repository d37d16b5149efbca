/*
 * Serves one simulated instrument on its loopback address from a single thread. An epoll loop
 * accepts TCP connections for the portmapper, the VXI-11 core channel and the raw SCPI socket,
 * answers UDP portmapper queries, and hands each complete command or bootloader packet to the
 * sim_instrument_t. While the thread runs, connections and faults are changed only on it;
 * control() from other threads posts a task and wakes the loop through an eventfd. Replies pass
 * the fault filter, may be delayed, and are buffered per connection until the socket takes them;
 * connections are only marked closing during a pass and removed at its end. A restart closes
 * everything, waits restart_ms, enters the bootloader and reopens the listeners.
 */
#include "sim_server.h"

#include "sim_text.h"
#include "vxi11/vxi11_core.h"
#include "visa/vxi11/vxi11_xdr_mt.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <ifaddrs.h>
#include <net/if.h>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvr_sim {

namespace {

// ONC RPC program numbers matched in _rpc_call: the portmapper's and the VXI-11 core channel's.
constexpr std::uint32_t pmap_prog = 100000;
constexpr std::uint32_t vxi_prog = 0x0607AF;
// Per-connection limits: a reassembled RPC record, SCPI text still waiting for its terminator, and
// output the client has not read before the connection is dropped.
constexpr std::size_t max_record = 4u << 20;     // one RPC record
constexpr std::size_t max_text = 1u << 20;       // one unterminated SCPI message
constexpr std::size_t max_out = 8u << 20;        // unread replies of one client
// max_links limits links per connection; max_read is the largest data of one device read and the
// maxRecvSize announced by create link.
constexpr std::size_t max_links = 64;
constexpr std::uint32_t max_read = 1u << 20;
// Bits of the VXI-11 flags word: END on a device write, and termination character valid on a
// device read.
constexpr long end_flag = 0x08;
constexpr long termchr_flag = 0x80;
const char garbage_reply[] = "@#%garbage%#@\n";

// accept_stat values of an accepted RPC reply.
enum : std::uint32_t { accept_success = 0, prog_unavail = 1, prog_mismatch = 2, proc_unavail = 3, garbage_args = 4 };

// XDR and RPC use big-endian 32-bit words.
void put_be32(std::string& s, std::uint32_t v)
{
    s.push_back(static_cast<char>(v >> 24));
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

// Reads the big-endian word at offset at; the caller must make sure four bytes are present there.
std::uint32_t be32(std::string_view s, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Builds the 24-byte head of an accepted reply: xid, REPLY, MSG_ACCEPTED, an empty AUTH_NONE
// verifier and the accept status, with any result words following. _udp_broadcast reads the status
// back at offset 20.
std::string reply_header(std::uint32_t xid, std::uint32_t stat)
{
    std::string r;
    put_be32(r, xid);
    put_be32(r, 1);  // REPLY
    put_be32(r, 0);  // MSG_ACCEPTED
    put_be32(r, 0);  // verifier AUTH_NONE
    put_be32(r, 0);
    put_be32(r, stat);
    return r;
}

// PROG_MISMATCH carries the lowest and highest supported version after the header.
std::string reply_mismatch(std::uint32_t xid, std::uint32_t lo, std::uint32_t hi)
{
    std::string r = reply_header(xid, prog_mismatch);
    put_be32(r, lo);
    put_be32(r, hi);
    return r;
}

// Appends an XDR-encoded result to a reply.
template <class T>
bool encode(std::string& r, xdrproc_t fn, T* value, std::size_t room)
{
    // Encodes into a scratch buffer sized from the caller's estimate plus 64 bytes. Only the bytes
    // actually written are appended, and nothing is appended when encoding fails.
    std::vector<char> buf(room + 64);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    const bool ok = fn(&x, value) != 0;
    if (ok)
        r.append(buf.data(), xdr_getpos(&x));
    xdr_destroy(&x);
    return ok;
}

// `len_at`: offset of a variable-length field's length word, checked against
// the bytes present before the XDR routine allocates that much.
template <class T>
bool decode(std::string_view args, xdrproc_t fn, T* value, std::size_t len_at = std::string_view::npos)
{
    // For example, with 30 bytes of args and len_at 16, a declared length of 20 exceeds the 10
    // bytes after the length word, so the call is refused before any allocation.
    if (len_at != std::string_view::npos &&
        (args.size() < len_at + 4 || be32(args, len_at) > args.size() - len_at - 4))
        return false;
    XDR x;
    xdrmem_create(&x, const_cast<char*>(args.data()), static_cast<u_int>(args.size()), XDR_DECODE);
    const bool ok = fn(&x, value) != 0;
    xdr_destroy(&x);
    // On success the decoded value owns allocations that the caller frees with release.
    if (!ok)
        xdr_free(fn, reinterpret_cast<char*>(value));  // whatever was decoded before the failure
    return ok;
}

template <class T>
void release(xdrproc_t fn, T* value)
{
    xdr_free(fn, reinterpret_cast<char*>(value));
}

// Opens a non-blocking socket bound to addr:port, listening with a backlog of 64 when it is a
// stream. On any failure the descriptor is closed, err explains, and -1 is returned.
int bind_socket(const std::string& addr, std::uint16_t port, int type, std::string& err)
{
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    // SO_REUSEADDR lets listeners be bound again while connections from an earlier bind linger, as
    // after a restart, and lets several sockets share one broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
        err = "invalid address " + addr;
        close(fd);
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        err = "cannot bind " + addr + ":" + std::to_string(port) + ": " + std::strerror(errno);
        // Ports below 1024 need privilege, so EACCES gets a hint.
        if (port < 1024 && errno == EACCES)
            err += " (a normal user runs the simulator inside 'unshare -rn')";
        close(fd);
        return -1;
    }
    if (type == SOCK_STREAM && listen(fd, 64) != 0) {
        err = std::string("listen: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The instrument starts with the faults and refused-packet count from the command line; nothing is
// opened until start().
sim_server_t::sim_server_t(const sim_model_t& model, const sim_instrument_config_t& cfg, int index,
                           const sim_server_options_t& opt, const sim_faults_t& faults, int refuse)
    : m_cfg(cfg), m_opt(opt), m_inst(model, cfg, index), m_faults(faults)
{
    m_inst.refuse_packets(refuse);
}

// Destruction stops the thread and closes every descriptor.
sim_server_t::~sim_server_t()
{
    stop();
}

// Creates the epoll set and the wake eventfd, opens the listeners unless the instrument starts
// vanished, and only then starts the loop thread.
bool sim_server_t::start(std::string& err)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wake < 0) {
        err = std::string("epoll/eventfd: ") + std::strerror(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    // The eventfd is registered first, so control tasks and stop() can wake the loop even while no
    // listener is open.
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    if (!m_faults.vanish && !_open_listeners(err))
        return false;
    m_thread = std::thread([this] { _loop(); });
    return true;
}

void sim_server_t::stop()
{
    if (m_thread.joinable()) {
        // m_stop is set before the wake, so the loop sees it as soon as epoll_wait returns.
        m_stop = true;
        std::uint64_t one = 1;
        ssize_t n = write(m_wake, &one, sizeof one);
        (void)n;
        m_thread.join();
    }
    // After the join no other thread touches the connections, so they are closed here directly. A
    // second call finds the thread gone, no connections and every descriptor at -1.
    for (auto& kv : m_conns)
        close(kv.first);
    m_conns.clear();
    _close_listeners();
    if (m_wake >= 0)
        close(m_wake);
    if (m_epoll >= 0)
        close(m_epoll);
    m_wake = m_epoll = -1;
}

// Binds the four listeners on the configured address. If one fails, those already opened are
// closed again, so the set is all or nothing; broadcast sockets are added afterwards on a
// best-effort basis.
bool sim_server_t::_open_listeners(std::string& err)
{
    struct want_t { int* fd; std::uint16_t port; int type; };
    want_t w[] = {{&m_l_pmap, m_opt.portmap_port, SOCK_STREAM},
                  {&m_l_pmap_udp, m_opt.portmap_port, SOCK_DGRAM},
                  {&m_l_vxi, m_opt.vxi11_port, SOCK_STREAM},
                  {&m_l_scpi, m_opt.scpi_port, SOCK_STREAM}};
    for (auto& x : w) {
        *x.fd = bind_socket(m_cfg.address, x.port, x.type, err);
        if (*x.fd < 0) {
            _close_listeners();
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = *x.fd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, *x.fd, &ev);
    }
    _open_broadcast_listeners();
    return true;
}

// A socket bound to one unicast address never sees broadcasts, so each
// subnet broadcast address that covers ours gets a socket of its own.  All
// instruments of the process bind the same broadcast address (SO_REUSEADDR
// lets the kernel hand every one of them a copy).
void sim_server_t::_open_broadcast_listeners()
{
    in_addr own{};
    if (inet_pton(AF_INET, m_cfg.address.c_str(), &own) != 1)
        return;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    std::vector<std::uint32_t> seen;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Only IPv4 entries that are up, not point-to-point, and that have a netmask and a
        // broadcast address count.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask || !a->ifa_broadaddr)
            continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_POINTOPOINT))
            continue;
        const std::uint32_t ip = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        const std::uint32_t mask = reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        const std::uint32_t brd = reinterpret_cast<sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr;
        if ((ip & mask) != (own.s_addr & mask) || brd == own.s_addr)
            continue;
        // Several interfaces may report the same broadcast address; it still gets only one socket.
        bool dup = false;
        for (std::uint32_t b : seen)
            dup = dup || b == brd;
        if (dup)
            continue;
        seen.push_back(brd);
        char text[INET_ADDRSTRLEN] = {};
        in_addr b{};
        b.s_addr = brd;
        inet_ntop(AF_INET, &b, text, sizeof text);
        std::string err;
        const int fd = bind_socket(text, m_opt.portmap_port, SOCK_DGRAM, err);
        // A failed bind only loses broadcast discovery on that interface; the instrument still
        // starts.
        if (fd < 0) {
            std::cerr << "kvr_sim: " << err << " (no broadcast discovery on " << a->ifa_name << ")\n";
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        m_l_bcast.push_back(fd);
    }
    freeifaddrs(list);
}

// Removes each listener from epoll before closing it and resets the fixed ones to -1, which
// _timers reads as "listeners closed".
void sim_server_t::_close_listeners()
{
    for (int fd : m_l_bcast) {
        if (m_epoll >= 0)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
    }
    m_l_bcast.clear();
    for (int* fd : {&m_l_pmap, &m_l_pmap_udp, &m_l_vxi, &m_l_scpi}) {
        if (*fd >= 0) {
            if (m_epoll >= 0)
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, *fd, nullptr);
            close(*fd);
        }
        *fd = -1;
    }
}

// Marks every connection closing and closes the listeners, so new connections are refused until
// _timers reopens them.
void sim_server_t::_go_dark()
{
    for (auto& kv : m_conns)
        kv.second->closing = true;
    _close_listeners();
}

// ---------------------------------------------------------------- loop

void sim_server_t::_loop()
{
    // Each pass sleeps until the earliest timer, dispatches events by descriptor, runs the timers,
    // and only then closes connections marked closing, so no conn_t is freed while an event or
    // timer of the pass still refers to it.
    epoll_event evs[64];
    while (!m_stop) {
        const int timeout = _timeout_ms(sim_clock_t::now());
        const int n = epoll_wait(m_epoll, evs, 64, timeout);
        // EINTR just starts another pass; any other epoll failure ends the thread.
        if (n < 0 && errno != EINTR)
            break;
        sim_time_t now = sim_clock_t::now();
        for (int k = 0; k < n; ++k) {
            const int fd = evs[k].data.fd;
            if (fd == m_wake) {
                std::uint64_t v;
                ssize_t r = read(m_wake, &v, sizeof v);
                (void)r;
                // The counter is drained before the tasks run, so several wakes in a row coalesce
                // into one read.
                _run_tasks();
            } else if (fd == m_l_pmap) {
                _accept(fd, kind_t::pmap);
            } else if (fd == m_l_vxi) {
                _accept(fd, kind_t::vxi);
            } else if (fd == m_l_scpi) {
                _accept(fd, kind_t::scpi);
            } else if (fd == m_l_pmap_udp) {
                _udp(now);
            } else if (std::find(m_l_bcast.begin(), m_l_bcast.end(), fd) != m_l_bcast.end()) {
                _udp_broadcast(fd, now);
            } else {
                auto it = m_conns.find(fd);
                // A connection marked closing earlier in this batch gets no further events.
                if (it == m_conns.end() || it->second->closing)
                    continue;
                conn_t& c = *it->second;
                // Buffered output is flushed before reading, so a writable socket takes waiting
                // replies first.
                if (evs[k].events & EPOLLOUT)
                    _flush(c);
                if (evs[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                    _on_readable(c, now);
            }
            // A restart requested by a command is handled as soon as its event is done. Buffered
            // replies are flushed so the client still gets its last answer, then every connection
            // closes and the restart timer starts; events later in this batch find their
            // connections closing.
            if (m_restart_now) {
                m_restart_now = false;
                for (auto& kv : m_conns)
                    _flush(*kv.second);
                _go_dark();
                m_restart_until = sim_clock_t::now() + std::chrono::milliseconds(m_opt.restart_ms);
            }
        }
        _timers(sim_clock_t::now());
        for (auto it = m_conns.begin(); it != m_conns.end();) {
            if (it->second->closing) {
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->first, nullptr);
                close(it->first);
                it = m_conns.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Returns how long epoll_wait may sleep: until the earliest restart end, idle deadline, delayed
// reply, read deadline or due reply of a pending read, plus one millisecond and capped at one
// second. For example, a deadline 2.4 ms ahead counts as 2 ms and gives 3, so the wake never comes
// early; with no timer at all it waits 1000 ms.
int sim_server_t::_timeout_ms(sim_time_t now) const
{
    std::optional<sim_time_t> next;
    auto consider = [&](sim_time_t t) {
        if (!next || t < *next)
            next = t;
    };
    if (m_restart_until)
        consider(*m_restart_until);
    for (const auto& kv : m_conns) {
        const conn_t& c = *kv.second;
        if (c.idle_due)
            consider(*c.idle_due);
        if (!c.delayed.empty())
            consider(c.delayed.front().due);
        if (c.pending) {
            consider(c.pending->deadline);
            auto l = c.links.find(c.pending->lid);
            if (l != c.links.end() && !l->second.out.empty())
                consider(l->second.out.front().due);
        }
    }
    if (!next)
        return 1000;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count();
    // A deadline already past gives 0, so the loop polls without sleeping.
    if (ms < 0)
        return 0;
    return static_cast<int>(std::min<long long>(ms + 1, 1000));
}

void sim_server_t::_timers(sim_time_t now)
{
    // When the restart time is reached the instrument enters its bootloader, and the reopen check
    // below sees no restart pending in the same pass.
    if (m_restart_until && now >= *m_restart_until) {
        m_restart_until.reset();
        m_inst.enter_bootloader();
    }
    // Listeners are reopened when no restart runs, the instrument is not vanished and the SCPI
    // listener is closed; this brings them back after a restart or after vanish is switched off. A
    // failed bind is retried every 500 ms.
    if (!m_restart_until && !m_faults.vanish && m_l_scpi < 0 && now >= m_reopen_at) {
        std::string err;
        if (!_open_listeners(err)) {
            std::cerr << "kvr_sim: " << err << " (retrying)\n";
            m_reopen_at = now + std::chrono::milliseconds(500);
        }
    }
    for (auto& kv : m_conns) {
        conn_t& c = *kv.second;
        if (c.closing)
            continue;
        // An unterminated SCPI message that has stayed silent for idle_ms runs as a complete
        // command.
        if (c.idle_due && now >= *c.idle_due) {
            c.idle_due.reset();
            std::string text;
            text.swap(c.in);
            _scpi_exec(c, text, false, now);
        }
        bool moved = false;
        // Due delayed replies move to the output in queue order. Their due times never decrease,
        // so the loop can stop at the first one that is not due.
        while (!c.delayed.empty() && c.delayed.front().due <= now) {
            c.out += c.delayed.front().data;
            c.delayed.pop_front();
            moved = true;
        }
        if (moved)
            _flush(c);
        // A pending VXI-11 read is answered once its data is due or its deadline passes; after
        // that, any RPC records that queued behind it are processed.
        if (c.pending && _try_pending(c, now))
            _rpc_process(c, now);
    }
    // A restart requested by a command run from these timers is handled here, the same way as in
    // _loop.
    if (m_restart_now) {
        m_restart_now = false;
        for (auto& kv : m_conns)
            _flush(*kv.second);
        _go_dark();
        m_restart_until = now + std::chrono::milliseconds(m_opt.restart_ms);
    }
}

// Tasks are swapped out under the mutex and run after it is released, so a task posted while
// others run waits for the next wake.
void sim_server_t::_run_tasks()
{
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lk(m_task_mutex);
        tasks.swap(m_tasks);
    }
    for (auto& t : tasks)
        t();
}

// Runs one control command on the instrument thread and returns its one-line reply; the calling
// thread waits up to 30 s for the answer.
std::string sim_server_t::control(const std::vector<std::string>& words)
{
    if (!m_thread.joinable())
        return "error instrument not running";
    auto task = std::make_shared<std::packaged_task<std::string()>>(
        [this, words] { return _control(words, sim_clock_t::now()); });
    auto fut = task->get_future();
    {
        std::lock_guard<std::mutex> lk(m_task_mutex);
        m_tasks.emplace_back([task] { (*task)(); });
    }
    std::uint64_t one = 1;
    ssize_t n = write(m_wake, &one, sizeof one);
    (void)n;
    // On a timeout the task stays queued and may still run later; only the caller stops waiting.
    if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return "error instrument thread not responding";
    return fut.get();
}

// ---------------------------------------------------------------- connections

void sim_server_t::_accept(int lfd, kind_t kind)
{
    // Accepts until the non-blocking accept fails with an empty backlog. Each connection gets
    // TCP_NODELAY so small replies leave at once, and it starts out watched for input only.
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<conn_t>();
        c->fd = fd;
        c->kind = kind;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        m_conns[fd] = std::move(c);
    }
}

// Answers each queued UDP portmapper datagram to its sender. Datagrams up to 9000 bytes fit the
// buffer, and one for which _rpc_call returns nothing gets no reply.
void sim_server_t::_udp(sim_time_t now)
{
    char buf[9000];
    for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(m_l_pmap_udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0)
            return;
        std::string reply = _rpc_call(nullptr, kind_t::pmap, std::string_view(buf, static_cast<std::size_t>(n)), now);
        if (!reply.empty())
            sendto(m_l_pmap_udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
}

void sim_server_t::_udp_broadcast(int fd, sim_time_t now)
{
    char buf[9000];
    for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0)
            return;
        std::string reply = _rpc_call(nullptr, kind_t::pmap, std::string_view(buf, static_cast<std::size_t>(n)), now);
        // As RPC servers do, a broadcast gets no error reply; an accepted one
        // leaves through the unicast socket, so its source names this instrument.
        if (reply.size() < 24 || be32(reply, 4) != 1 || be32(reply, 8) != 0 || be32(reply, 20) != accept_success)
            continue;
        if (m_l_pmap_udp >= 0)
            sendto(m_l_pmap_udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
}

// Closing is deferred: the flag stops further I/O, and _loop closes the descriptor at the end of
// the pass.
void sim_server_t::_close(conn_t& c)
{
    c.closing = true;
}

// EPOLLOUT is requested only while output waits, and epoll is updated only when that need changes.
void sim_server_t::_update_events(conn_t& c)
{
    const bool want = !c.out.empty();
    if (want == c.want_write)
        return;
    c.want_write = want;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.fd = c.fd;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

// Sends as much buffered output as the socket takes; a send error other than EAGAIN or EINTR
// closes the connection.
void sim_server_t::_flush(conn_t& c)
{
    while (!c.out.empty() && !c.closing) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            _close(c);
            return;
        }
    }
    // Checked after sending, so only output the client has left unread counts towards max_out.
    if (c.out.size() > max_out) {
        _close(c);  // a client that never reads its replies
        return;
    }
    _update_events(c);
}

// Reads everything available, then hands the new data to the SCPI or RPC parser; an orderly close
// still processes what arrived before it.
void sim_server_t::_on_readable(conn_t& c, sim_time_t now)
{
    char buf[65536];
    bool got = false;
    bool eof = false;
    for (;;) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.append(buf, static_cast<std::size_t>(n));
            got = true;
            // This limit bounds both an RPC record being reassembled and unterminated SCPI text.
            if (c.in.size() > max_record + 64) {
                _close(c);
                return;
            }
            // A short read means the socket is drained; a full buffer may mean more is waiting, so
            // recv is called again.
            if (static_cast<std::size_t>(n) < sizeof buf)
                break;  // drained; level-triggered epoll reports anything later
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n == 0) {
            eof = true;  // orderly shutdown: what arrived before it still counts
            break;
        }
        _close(c);  // error
        return;
    }
    // With the drop fault on, any VXI-11 or SCPI connection that sends data is closed without
    // running it; portmapper connections are spared.
    if (got && m_faults.drop && c.kind != kind_t::pmap) {
        _close(c);
        return;
    }
    if (got) {
        if (c.kind == kind_t::scpi)
            _scpi_process(c, now);
        else
            _rpc_process(c, now);
    }
    if (!eof)
        return;
    // A client may write an unterminated command (the bootloader commands
    // are sent that way) and close at once: run it rather than drop it.
    if (c.kind == kind_t::scpi && !c.in.empty() && !c.closing) {
        c.idle_due.reset();
        std::string text;
        text.swap(c.in);
        _scpi_exec(c, text, false, now);
    }
    _close(c);
}

// Applies the reply faults in precedence order. No reply, or the stall fault, gives nothing to
// send; otherwise garbage, then empty, replaces the text. A command without a reply stays without
// one.
std::optional<std::string> sim_server_t::_faulted(std::optional<std::string> reply) const
{
    if (!reply || m_faults.stall)
        return std::nullopt;
    if (m_faults.garbage)
        return std::string(garbage_reply);
    if (m_faults.empty)
        return std::string("\n");
    return reply;
}

// ---------------------------------------------------------------- raw SCPI socket

void sim_server_t::_scpi_process(conn_t& c, sim_time_t now)
{
    // New data cancels the idle timer; it is set again below if the text is still unterminated.
    c.idle_due.reset();
    while (!c.in.empty() && !c.closing) {
        const bool boot = m_inst.mode() == sim_mode_t::bootloader;
        // In bootloader mode, input that starts with a packet magic is framed by its header: the
        // data length is a little-endian 32-bit value in header bytes 8 to 11. The packet is taken
        // only once header and data have both arrived.
        if (boot && sim_instrument_t::is_packet_magic(c.in)) {
            if (c.in.size() < sim_instrument_t::packet_header_size)
                return;
            const std::uint32_t len = static_cast<std::uint32_t>(static_cast<unsigned char>(c.in[8])) |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(c.in[9])) << 8 |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(c.in[10])) << 16 |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(c.in[11])) << 24;
            // A length over max_packet_data closes the connection rather than waiting for data
            // that could never fit.
            if (len > sim_instrument_t::max_packet_data) {
                _close(c);
                return;
            }
            const std::size_t total = sim_instrument_t::packet_header_size + len;
            if (c.in.size() < total)
                return;
            std::string pkt = c.in.substr(0, total);
            c.in.erase(0, total);
            _scpi_exec(c, pkt, true, now);
            continue;
        }
        std::size_t cut = c.in.find('\n');
        std::size_t skip = 1;
        if (boot) {
            // a plain command written without terminator right before a packet
            std::size_t p = std::min(c.in.find("UPGRADE1", 1), c.in.find("USBTMC01", 1));
            // If "UPGRADE1" or "USBTMC01" appears past the first byte and before the newline, the
            // command ends there. A skip of 0 keeps the marker, so the next round starts at it.
            if (p < cut) {
                cut = p;
                skip = 0;
            }
        }
        // Text without a newline waits. Over max_text it closes the connection; otherwise it runs
        // after idle_ms of silence unless more data arrives.
        if (cut == std::string::npos) {
            if (c.in.size() > max_text) {
                _close(c);
                return;
            }
            c.idle_due = now + std::chrono::milliseconds(m_opt.idle_ms);
            return;
        }
        std::string text = c.in.substr(0, cut);
        c.in.erase(0, cut + skip);
        _scpi_exec(c, text, false, now);
    }
}

// Runs one command or packet, flags a requested restart for the loop, and passes the reply through
// the fault filter.
void sim_server_t::_scpi_exec(conn_t& c, std::string_view text, bool packet, sim_time_t now)
{
    auto r = packet ? m_inst.packet(text, now) : m_inst.execute(text, now);
    if (r.restart_to_bootloader)
        m_restart_now = true;
    auto reply = _faulted(std::move(r.reply));
    if (!reply)
        return;
    // Once any reply is delayed, later ones queue too, even with no delay, and each due time is at
    // least the previous one, so replies always leave in command order. For example, delay 100 at
    // t=0 and then delay 0 at t=10 makes the second reply due at 100, not 10.
    if (m_faults.delay_ms > 0 || !c.delayed.empty()) {
        sim_time_t due = now + std::chrono::milliseconds(m_faults.delay_ms);
        if (!c.delayed.empty() && c.delayed.back().due > due)
            due = c.delayed.back().due;
        c.delayed.push_back({std::move(*reply), 0, due});
        return;
    }
    c.out += *reply;
    _flush(c);
}

// ---------------------------------------------------------------- ONC RPC

void sim_server_t::_send_record(conn_t& c, const std::string& body)
{
    // Record marking: the high bit flags the last fragment and the low 31 bits give its length, so
    // every reply leaves as one fragment.
    std::string rec;
    put_be32(rec, 0x80000000u | static_cast<std::uint32_t>(body.size()));
    rec += body;
    c.out += rec;
    _flush(c);
}

void sim_server_t::_rpc_process(conn_t& c, sim_time_t now)
{
    // Records are handled one at a time and only while no device read is pending, so replies keep
    // the order of calls. A read waiting for data holds back the calls behind it until _timers
    // answers it.
    while (!c.pending && !c.closing) {
        std::string rec;
        std::size_t off = 0;
        bool complete = false;
        // Fragments are gathered up to the one with the last-fragment bit; for example a mark of
        // 0x80000010 ends the record with 16 bytes. Nothing is removed from in until the record is
        // complete, so a partial record is parsed again on the next call.
        while (c.in.size() >= off + 4) {
            const std::uint32_t mark = be32(c.in, off);
            const std::size_t len = mark & 0x7FFFFFFFu;
            // max_record bounds the reassembled size, which also rejects a huge len before it is
            // used.
            if (rec.size() + len > max_record) {
                _close(c);
                return;
            }
            if (c.in.size() < off + 4 + len)
                break;
            rec.append(c.in, off + 4, len);
            off += 4 + len;
            if (mark & 0x80000000u) {
                complete = true;
                break;
            }
        }
        if (!complete)
            return;
        c.in.erase(0, off);
        std::string reply = _rpc_call(&c, c.kind, rec, now);
        if (!reply.empty())
            _send_record(c, reply);
    }
}

// Parses the RPC call header: xid, message type, RPC version, program, version and procedure, then
// credential and verifier. An empty result means no reply is sent.
std::string sim_server_t::_rpc_call(conn_t* c, kind_t kind, std::string_view rec, sim_time_t now)
{
    if (rec.size() < 24)
        return {};
    const std::uint32_t xid = be32(rec, 0);
    if (be32(rec, 4) != 0)
        return {};  // not a call
    // A call whose RPC version is not 2 is denied with RPC_MISMATCH and the supported range 2 to
    // 2.
    if (be32(rec, 8) != 2) {
        std::string r;
        put_be32(r, xid);
        put_be32(r, 1);
        put_be32(r, 1);  // MSG_DENIED
        put_be32(r, 0);  // RPC_MISMATCH
        put_be32(r, 2);
        put_be32(r, 2);
        return r;
    }
    const std::uint32_t prog = be32(rec, 12), vers = be32(rec, 16), proc = be32(rec, 20);
    std::size_t off = 24;
    for (int k = 0; k < 2; ++k) {  // credential and verifier: flavor, opaque body
        if (rec.size() < off + 8)
            return {};
        const std::uint32_t len = be32(rec, off + 4);
        // Each auth body is at most 400 bytes and padded to a multiple of four; for example, a
        // length of 5 advances off by 8 + 8.
        if (len > 400)
            return {};
        off += 8 + ((len + 3) & ~3u);
        if (rec.size() < off)
            return {};
    }
    std::string_view args = rec.substr(off);
    // The portmapper answers only on portmapper sockets, TCP or UDP. The VXI-11 core answers only
    // on a core channel TCP connection, since it needs that connection's links; anything else gets
    // PROG_UNAVAIL.
    if (prog == pmap_prog && kind == kind_t::pmap)
        return _pmap_call(xid, vers, proc, args);
    if (prog == vxi_prog && kind == kind_t::vxi && c) {
        if (vers != 1)
            return reply_mismatch(xid, 1, 1);
        return _vxi_call(*c, xid, proc, args, now);
    }
    return reply_header(xid, prog_unavail);
}

// Answers portmapper versions 2 to 4, describing only this instrument: the portmapper itself and
// the VXI-11 core channel version 1 over TCP.
std::string sim_server_t::_pmap_call(std::uint32_t xid, std::uint32_t vers, std::uint32_t proc,
                                     std::string_view args)
{
    if (vers < 2 || vers > 4)
        return reply_mismatch(xid, 2, 4);
    if (proc == 0)
        return reply_header(xid, accept_success);
    // GETPORT returns the core channel port only for the VXI-11 program version 1 over TCP; every
    // other query gets port 0, meaning not registered.
    if (vers == 2 && proc == 3) {  // PMAPPROC_GETPORT
        if (args.size() < 16)
            return reply_header(xid, garbage_args);
        const std::uint32_t prog = be32(args, 0), pv = be32(args, 4), prot = be32(args, 8);
        std::string r = reply_header(xid, accept_success);
        put_be32(r, prog == vxi_prog && pv == 1 && prot == IPPROTO_TCP ? m_opt.vxi11_port : 0);
        return r;
    }
    // DUMP encodes the list as entries, each preceded by a value-follows word of 1, with 0 ending
    // the list.
    if (vers == 2 && proc == 4) {  // PMAPPROC_DUMP
        std::string r = reply_header(xid, accept_success);
        const std::uint32_t maps[][4] = {{pmap_prog, 2, IPPROTO_TCP, m_opt.portmap_port},
                                         {pmap_prog, 2, IPPROTO_UDP, m_opt.portmap_port},
                                         {vxi_prog, 1, IPPROTO_TCP, m_opt.vxi11_port}};
        for (const auto& m : maps) {
            put_be32(r, 1);
            for (std::uint32_t v : m)
                put_be32(r, v);
        }
        put_be32(r, 0);
        return r;
    }
    if (vers >= 3 && (proc == 3 || (vers == 4 && proc == 9))) {  // GETADDR, GETVERSADDR
        if (args.size() < 12)
            return reply_header(xid, garbage_args);
        const std::uint32_t prog = be32(args, 0), pv = be32(args, 4);
        const std::uint32_t nlen = be32(args, 8);
        if (nlen > 64 || args.size() < 12 + nlen)
            return reply_header(xid, garbage_args);
        const std::string netid(args.substr(12, nlen));
        std::string uaddr;
        if (prog == vxi_prog && (pv == 1 || proc == 3) && netid == "tcp")
            uaddr = m_cfg.address + "." + std::to_string(m_opt.vxi11_port >> 8) + "." +
                    std::to_string(m_opt.vxi11_port & 0xFF);
        if (prog == vxi_prog && proc == 9 && pv != 1)
            uaddr.clear();
        std::string r = reply_header(xid, accept_success);
        put_be32(r, static_cast<std::uint32_t>(uaddr.size()));
        r += uaddr;
        // The string is padded with zero bytes to a multiple of four, as XDR requires.
        while (r.size() % 4)
            r.push_back('\0');
        return r;
    }
    return reply_header(xid, proc_unavail);
}

// ---------------------------------------------------------------- VXI-11 core channel

void sim_server_t::_vxi_message(link_t& l, bool end, sim_time_t now)
{
    const bool boot = m_inst.mode() == sim_mode_t::bootloader;
    // In bootloader mode, a message that starts with a packet magic is one packet and runs only
    // when END arrives.
    if (boot && sim_instrument_t::is_packet_magic(l.in)) {
        if (!end)
            return;  // a packet is one message
        auto r = m_inst.packet(l.in, now);
        l.in.clear();
        if (auto reply = _faulted(std::move(r.reply)))
            l.out.push_back({std::move(*reply), 0, now + std::chrono::milliseconds(m_faults.delay_ms)});
        return;
    }
    // Each newline-terminated line runs as a command. At END the rest runs too, terminated or not;
    // without END it waits in l.in. Replies are queued on the link with their due time, so device
    // reads can fetch them.
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = l.in.find('\n', start);
        std::string_view text;
        if (lf == std::string::npos) {
            if (!end)
                break;
            text = std::string_view(l.in).substr(start);
            start = l.in.size();
        } else {
            text = std::string_view(l.in).substr(start, lf - start);
            start = lf + 1;
        }
        auto r = m_inst.execute(text, now);
        if (r.restart_to_bootloader)
            m_restart_now = true;
        if (auto reply = _faulted(std::move(r.reply)))
            l.out.push_back({std::move(*reply), 0, now + std::chrono::milliseconds(m_faults.delay_ms)});
        if (lf == std::string::npos)
            break;
    }
    // Only the consumed bytes are removed.
    l.in.erase(0, start);
}

std::string sim_server_t::_vxi_call(conn_t& c, std::uint32_t xid, std::uint32_t proc, std::string_view args,
                                    sim_time_t now)
{
    // Builds an accepted reply that holds only a Device_Error code.
    auto error_reply = [&](long err) {
        Device_Error e{err};
        std::string r = reply_header(xid, accept_success);
        encode(r, reinterpret_cast<xdrproc_t>(xdr_Device_Error), &e, 8);
        return r;
    };
    switch (proc) {
    case 0:
        return reply_header(xid, accept_success);
    case 10: {  // create link
        Create_LinkParms p{};
        // The device name's length word is checked at offset 12, after clientId, lockDevice and
        // lock_timeout.
        if (!decode(args, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms_mt), &p, 12))
            return reply_header(xid, garbage_args);
        // The name is copied before the decoded parameters are freed.
        std::string dev = p.device ? sim_upper(p.device) : std::string();
        release(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms_mt), &p);
        Create_LinkResp resp{};
        // Only "INST" followed by one or more digits is accepted, in any letter case: "inst0"
        // passes, while "INST" and "GPIB0" get error 3.
        bool name_ok = dev.size() > 4 && dev.compare(0, 4, "INST") == 0 &&
                       dev.find_first_not_of("0123456789", 4) == std::string::npos;
        if (!name_ok) {
            resp.error = 3;  // device not accessible
        } else if (c.links.size() >= max_links) {
            resp.error = 9;  // out of resources
        } else {
            // Link ids come from one counter of this server, so they are unique across all its
            // connections.
            resp.lid = m_next_lid++;
            c.links[static_cast<std::int32_t>(resp.lid)] = link_t{};
            resp.abortPort = 0;
            resp.maxRecvSize = max_read;
        }
        std::string r = reply_header(xid, accept_success);
        encode(r, reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), &resp, 32);
        return r;
    }
    case 11: {  // device write
        Device_WriteParms p{};
        // The data length word is checked at offset 16, after lid, io_timeout, lock_timeout and
        // flags.
        if (!decode(args, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms_mt), &p, 16))
            return reply_header(xid, garbage_args);
        auto it = c.links.find(static_cast<std::int32_t>(p.lid));
        Device_WriteResp resp{};
        if (it == c.links.end()) {
            resp.error = 4;
        } else {
            link_t& l = it->second;
            // The first write of a new message discards the link's unread replies; writes
            // continuing an open message keep them.
            if (!l.msg_open)
                l.out.clear();  // a new message discards unread replies
            l.in.append(p.data.data_val, p.data.data_len);
            resp.size = p.data.data_len;
            const bool end = (p.flags & end_flag) != 0;
            // Input on the link beyond max_text + max_packet_data is dropped with error 17, and
            // the message is closed.
            if (l.in.size() > max_text + sim_instrument_t::max_packet_data) {
                l.in.clear();
                l.msg_open = false;
                resp.error = 17;
            } else {
                _vxi_message(l, end, now);
                // msg_open stays set until a write that carries END.
                l.msg_open = !end;
            }
        }
        release(reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms_mt), &p);
        std::string r = reply_header(xid, accept_success);
        encode(r, reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &resp, 16);
        return r;
    }
    case 12: {  // device read
        Device_ReadParms p{};
        if (!decode(args, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), &p))
            return reply_header(xid, garbage_args);
        if (c.links.find(static_cast<std::int32_t>(p.lid)) == c.links.end()) {
            Device_ReadResp resp{};
            resp.error = 4;
            std::string r = reply_header(xid, accept_success);
            encode(r, reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &resp, 16);
            return r;
        }
        // The read reply is deferred. The read becomes the connection's pending read, answered at
        // once if data is due and otherwise later by _timers.
        pending_read_t pr;
        pr.xid = xid;
        pr.lid = static_cast<std::int32_t>(p.lid);
        pr.request = std::min<std::uint32_t>(static_cast<std::uint32_t>(p.requestSize), max_read);
        pr.term = (p.flags & termchr_flag) != 0;
        pr.term_char = p.termChar;
        // io_timeout is capped at one hour.
        const unsigned long tmo = std::min<unsigned long>(p.io_timeout, 3600ul * 1000);
        pr.deadline = now + std::chrono::milliseconds(tmo);
        c.pending = pr;
        _try_pending(c, now);
        // An empty string tells _rpc_process to send nothing for now.
        return {};
    }
    case 13: {  // read status byte
        Device_GenericParms p{};
        if (!decode(args, reinterpret_cast<xdrproc_t>(xdr_Device_GenericParms), &p))
            return reply_header(xid, garbage_args);
        // The status byte is 0x10 only while the link's first reply is due; otherwise it is 0.
        Device_ReadStbResp resp{};
        auto it = c.links.find(static_cast<std::int32_t>(p.lid));
        if (it == c.links.end())
            resp.error = 4;
        else if (!it->second.out.empty() && it->second.out.front().due <= now)
            resp.stb = 0x10;  // message available
        std::string r = reply_header(xid, accept_success);
        encode(r, reinterpret_cast<xdrproc_t>(xdr_Device_ReadStbResp), &resp, 16);
        return r;
    }
    case 14: case 15: case 16: case 17: {  // trigger, clear, remote, local
        Device_GenericParms p{};
        if (!decode(args, reinterpret_cast<xdrproc_t>(xdr_Device_GenericParms), &p))
            return reply_header(xid, garbage_args);
        auto it = c.links.find(static_cast<std::int32_t>(p.lid));
        if (it == c.links.end())
            return error_reply(4);
        // Device clear resets the link, dropping buffered input, queued replies and any open
        // message.
        if (proc == 15)
            it->second = link_t{};
        return error_reply(0);
    }
    case 18: {  // lock: every link may talk, so a lock is always granted
        Device_LockParms p{};
        if (!decode(args, reinterpret_cast<xdrproc_t>(xdr_Device_LockParms), &p))
            return reply_header(xid, garbage_args);
        return error_reply(c.links.count(static_cast<std::int32_t>(p.lid)) ? 0 : 4);
    }
    case 19: case 23: {  // unlock, destroy link
        Device_Link lid = 0;
        // Unlock and destroy link decode only a link id; destroy removes the link together with
        // its queued replies.
        if (!decode(args, reinterpret_cast<xdrproc_t>(xdr_Device_Link), &lid))
            return reply_header(xid, garbage_args);
        auto it = c.links.find(static_cast<std::int32_t>(lid));
        if (it == c.links.end())
            return error_reply(4);
        if (proc == 23)
            c.links.erase(it);
        return error_reply(0);
    }
    default:
        return reply_header(xid, proc_unavail);
    }
}

// Answers the pending read once the link's first reply is due or the deadline has passed;
// otherwise it returns false and the read keeps waiting. A link destroyed in the meantime gets
// error 4.
bool sim_server_t::_try_pending(conn_t& c, sim_time_t now)
{
    if (!c.pending)
        return false;
    const pending_read_t pr = *c.pending;
    auto it = c.links.find(pr.lid);
    Device_ReadResp resp{};
    std::string data;
    if (it == c.links.end()) {
        resp.error = 4;
    } else if (!it->second.out.empty() && it->second.out.front().due <= now) {
        out_msg_t& m = it->second.out.front();
        std::size_t avail = m.data.size() - m.pos;
        // The chunk is limited by the requested size and, with a termination character, ends after
        // its first occurrence.
        std::size_t take = std::min<std::size_t>(avail, pr.request);
        long reason = 0;
        if (pr.term) {
            std::size_t t = m.data.find(pr.term_char, m.pos);
            if (t != std::string::npos && t - m.pos + 1 <= take) {
                take = t - m.pos + 1;
                reason |= 2;
            }
        }
        data = m.data.substr(m.pos, take);
        m.pos += take;
        // Reason bits: 4 when the reply is used up, 2 when the termination character ended the
        // chunk, and 1 when only the requested size did. For example, "12.5\n" read with a request
        // of 3 gives "12." with reason 1, then "5\n" with 6 when '\n' is the termination
        // character.
        if (m.pos >= m.data.size()) {
            reason |= 4;
            it->second.out.pop_front();
        } else if (!(reason & 2)) {
            reason |= 1;
        }
        resp.reason = reason;
    } else if (now >= pr.deadline) {
        resp.error = 15;  // I/O timeout
    } else {
        return false;
    }
    resp.data.data_len = static_cast<u_int>(data.size());
    // data_val points into the local string, which stays alive until encoding is done.
    resp.data.data_val = data.data();
    std::string r = reply_header(pr.xid, accept_success);
    encode(r, reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &resp, data.size() + 16);
    // The read is cleared before sending, so the next _rpc_process call may parse the following
    // record.
    c.pending.reset();
    _send_record(c, r);
    return true;
}

// ---------------------------------------------------------------- control

std::string sim_server_t::_control(const std::vector<std::string>& w, sim_time_t now)
{
    // w[0] is the verb; the instrument selector was removed by the caller
    if (w.empty())
        return "error empty command";
    const std::string& verb = w[0];
    // A switch word after the fault name is optional and means on when absent; otherwise
    // sim_parse_switch decides.
    auto onoff = [&](std::size_t k, bool& target) {
        if (w.size() <= k) {
            target = true;
            return true;
        }
        auto v = sim_parse_switch(w[k]);
        if (!v)
            return false;
        target = *v;
        return true;
    };
    if (verb == "fault") {
        if (w.size() < 2)
            return "error fault needs a kind";
        const std::string& f = w[1];
        bool ok = true;
        // "none" clears every fault and also the refused-packet count.
        if (f == "none") {
            m_faults = sim_faults_t{};
            m_inst.refuse_packets(0);
        } else if (f == "drop") {
            // Switching drop on closes the current VXI-11 and SCPI connections at once; portmapper
            // connections stay open.
            ok = onoff(2, m_faults.drop);
            if (ok && m_faults.drop)
                for (auto& kv : m_conns)
                    if (kv.second->kind != kind_t::pmap)
                        _close(*kv.second);
        } else if (f == "stall") {
            ok = onoff(2, m_faults.stall);
        } else if (f == "garbage") {
            ok = onoff(2, m_faults.garbage);
        } else if (f == "empty") {
            ok = onoff(2, m_faults.empty);
        } else if (f == "vanish") {
            // Switching vanish on closes the listeners and connections; switching it off lets
            // _timers reopen the listeners.
            ok = onoff(2, m_faults.vanish);
            if (ok && m_faults.vanish)
                _go_dark();
        } else if (f == "delay" && w.size() == 3) {
            auto ms = sim_parse_uint(w[2]);
            // delay accepts 0 to 600000 ms, and 0 turns it off.
            ok = ms && *ms <= 600000;
            if (ok)
                m_faults.delay_ms = static_cast<int>(*ms);
        } else if (f == "refuse" && w.size() == 3) {
            auto n = sim_parse_uint(w[2]);
            ok = n && *n <= 1000000;
            if (ok)
                m_inst.refuse_packets(static_cast<int>(*n));
        } else {
            ok = false;
        }
        return ok ? "ok" : "error bad fault";
    }
    if (verb == "load" && w.size() == 3) {
        // Unlike the command line, a numeric load of 0 is accepted here, and set_load receives the
        // same 0 as for "open".
        std::optional<double> ohm = sim_iequal(w[2], "open") ? std::optional<double>(0) : sim_parse_double(w[2]);
        if (!ohm || *ohm < 0)
            return "error bad load";
        if (w[1] == "all") {
            for (int ch = 0; ch < m_inst.model().channels; ++ch)
                m_inst.set_load(ch, *ohm);
            return "ok";
        }
        auto ch = sim_parse_uint(w[1]);
        // Channels are 1-based here and passed on 0-based, so "load 2 8" sets index 1 on a model
        // with at least two channels.
        if (!ch || *ch < 1 || static_cast<int>(*ch) > m_inst.model().channels)
            return "error bad channel";
        m_inst.set_load(static_cast<int>(*ch) - 1, *ohm);
        return "ok";
    }
    if (verb == "state" && w.size() == 1)
        return "ok " + m_inst.state_text(now);
    // "restarting" is reported while the restart timer runs.
    if (verb == "mode" && w.size() == 1) {
        if (m_restart_until)
            return "ok restarting";
        return m_inst.mode() == sim_mode_t::bootloader ? "ok bootloader" : "ok application";
    }
    if (verb == "image" && w.size() == 1) {
        // the image as hexadecimal text, so that no file is needed
        static const char hex[] = "0123456789abcdef";
        std::string s = "ok ";
        // Each byte becomes two lowercase hex digits, high nibble first.
        for (std::uint8_t b : m_inst.image()) {
            s.push_back(hex[b >> 4]);
            s.push_back(hex[b & 15]);
        }
        return s;
    }
    if (verb == "scpi" && w.size() >= 2) {
        // runs one command as if a client had sent it; for manual poking
        std::string text;
        // The words are joined with single spaces, so the original spacing inside the command is
        // not kept.
        for (std::size_t k = 1; k < w.size(); ++k)
            text += (k > 1 ? " " : "") + w[k];
        auto r = m_inst.execute(text, now);
        // The restart is flagged as for a client's command, and the extra wake makes epoll_wait
        // return again.
        if (r.restart_to_bootloader) {
            m_restart_now = true;
            std::uint64_t one = 1;
            ssize_t n = write(m_wake, &one, sizeof one);
            (void)n;
        }
        // A command without a reply gives "ok " with nothing after it; a trailing newline is
        // dropped so the answer stays on one line.
        std::string reply = r.reply.value_or("");
        if (!reply.empty() && reply.back() == '\n')
            reply.pop_back();
        return "ok " + reply;
    }
    return "error unknown command";
}

} // namespace kvr_sim
