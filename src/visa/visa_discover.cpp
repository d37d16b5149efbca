// VXI-11 discovery: a portmapper GETPORT for the VXI-11 core program,
// broadcast by UDP, answered by every instrument on the subnet.
#include "visa/visa_discover.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <set>

namespace {

// ONC RPC numbers of the portmapper and its GETPORT procedure, and of the VXI-11 core channel
// whose TCP port is asked for.
constexpr std::uint32_t pmap_prog = 100000;
constexpr std::uint32_t pmap_vers = 2;
constexpr std::uint32_t pmap_getport = 3;
constexpr std::uint32_t vxi11_core_prog = 0x0607AF;
constexpr std::uint32_t vxi11_core_vers = 1;

// Appends v as a big-endian (XDR) word.
void put_be32(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v >> 24));
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

// The caller must ensure that at + 4 <= s.size().
std::uint32_t be32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// If the conversion fails, the buffer stays zeroed and the result is empty.
std::string ntop(in_addr a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// One per broadcast target; fd is -1 before the socket opens and after a failure. report collects
// that target's error and reply count.
struct probe_t {
    visa_target_report_t report;
    sockaddr_in dest{};
    int fd = -1;
};

// Opens the socket of one target and sends the request; errors land in the report.
void send_probe(probe_t& p, const std::string& request, bool first) {
    // On the resend, a target whose first attempt failed is skipped, so its first error stays in
    // the report.
    if (p.fd < 0) {
        if (!first) return;
        p.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (p.fd < 0) {
            p.report.error = std::strerror(errno);
            return;
        }
        int one = 1;
        // Without SO_BROADCAST, the kernel refuses sendto to a broadcast address.
        setsockopt(p.fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Bound to the interface's own address, the request leaves through
        // that interface and its replies come back to this socket only.
        if (!p.report.target.local.empty() && inet_pton(AF_INET, p.report.target.local.c_str(), &local.sin_addr) != 1)
            local.sin_addr.s_addr = htonl(INADDR_ANY);
        // sin_port is zero, so the kernel picks a free port. An empty or unreadable local address
        // leaves sin_addr at INADDR_ANY.
        if (bind(p.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            p.report.error = std::strerror(errno);
            close(p.fd);
            p.fd = -1;
            return;
        }
    }
    const ssize_t n = sendto(p.fd, request.data(), request.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&p.dest), sizeof p.dest);
    // Only a failure of the first send closes the socket. A failed resend keeps it open for
    // replies to the first request.
    if (n < 0 && first) {
        // EACCES/EPERM: broadcasts forbidden (firewall, policy); ENETUNREACH: no route.
        p.report.error = std::strerror(errno);
        close(p.fd);
        p.fd = -1;
    }
}

}  // namespace

// Lists one target per IPv4 interface that is up and has a broadcast address; loopback interfaces
// are accepted without the broadcast flag.
std::vector<visa_bcast_target_t> visa_broadcast_targets() {
    std::vector<visa_bcast_target_t> out;
    ifaddrs* list = nullptr;
    // If interface enumeration fails, the result is an empty list.
    if (getifaddrs(&list) != 0) return out;
    // An interface with several addresses in one subnet yields one target, with the first local
    // address seen.
    std::set<std::pair<std::string, std::string>> seen;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_broadaddr == nullptr) continue;
        const unsigned flags = a->ifa_flags;
        // The union holds the peer, not a broadcast address, on point-to-point links.
        if (!(flags & IFF_UP) || (flags & IFF_POINTOPOINT)) continue;
        if (!(flags & (IFF_BROADCAST | IFF_LOOPBACK))) continue;
        if (a->ifa_broadaddr->sa_family != AF_INET) continue;
        const in_addr brd = reinterpret_cast<sockaddr_in*>(a->ifa_broadaddr)->sin_addr;
        // A zero broadcast address has no subnet to reach, so it is skipped.
        if (brd.s_addr == htonl(INADDR_ANY)) continue;
        visa_bcast_target_t t;
        t.ifname = a->ifa_name != nullptr ? a->ifa_name : "";
        t.local = ntop(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr);
        t.broadcast = ntop(brd);
        if (seen.insert({t.ifname, t.broadcast}).second) out.push_back(std::move(t));
    }
    freeifaddrs(list);
    return out;
}

// 14 words, 56 bytes: xid, CALL, RPC version 2, program, version, procedure, an empty credential
// and verifier, then GETPORT's arguments. The last argument is the port field, which the query
// leaves zero.
std::string visa_getport_request(std::uint32_t xid) {
    std::string r;
    put_be32(r, xid);
    put_be32(r, 0);  // CALL
    put_be32(r, 2);  // RPC version
    put_be32(r, pmap_prog);
    put_be32(r, pmap_vers);
    put_be32(r, pmap_getport);
    for (int k = 0; k < 4; ++k) put_be32(r, 0);  // AUTH_NONE credential and verifier
    put_be32(r, vxi11_core_prog);
    put_be32(r, vxi11_core_vers);
    put_be32(r, IPPROTO_TCP);
    put_be32(r, 0);
    return r;
}

// d must hold at least 24 bytes before the verifier length at offset 16 is read. The verifier body
// is padded to 4 bytes: a length of 0 puts accept_stat at 20 and the port at 24, and a length of 5
// pads to 8, putting them at 28 and 32.
std::optional<std::uint16_t> visa_getport_reply_port(const std::string& d, std::uint32_t xid) {
    if (d.size() < 24 || be32(d, 0) != xid || be32(d, 4) != 1 /* REPLY */ || be32(d, 8) != 0 /* ACCEPTED */)
        return std::nullopt;
    const std::uint32_t verf_len = be32(d, 16);
    // 400 bytes is RPC's largest authentication body; a larger value is a malformed reply.
    if (verf_len > 400) return std::nullopt;
    const std::size_t at = 20 + ((verf_len + 3) & ~3u);
    if (d.size() < at + 8 || be32(d, at) != 0 /* SUCCESS */) return std::nullopt;
    const std::uint32_t port = be32(d, at + 4);
    // A TCP port fits in 16 bits, so any larger value is a malformed reply.
    if (port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

visa_vxi11_result_t visa_discover_vxi11(const visa_vxi11_options_t& opt) {
    visa_vxi11_result_t res;
    // Extra broadcast addresses get no interface name and no local address, so their sockets bind
    // to all interfaces.
    std::vector<visa_bcast_target_t> targets = opt.targets ? *opt.targets : visa_broadcast_targets();
    for (const std::string& b : opt.extra_broadcasts) targets.push_back({"", "", b});

    std::vector<probe_t> probes;
    for (const auto& t : targets) {
        probe_t p;
        p.report.target = t;
        p.dest.sin_family = AF_INET;
        p.dest.sin_port = htons(opt.port);
        // A target whose address does not parse is reported at once and gets no socket.
        if (inet_pton(AF_INET, t.broadcast.c_str(), &p.dest.sin_addr) != 1) {
            p.report.error = "not an IPv4 address";
            res.targets.push_back(p.report);
            continue;
        }
        probes.push_back(std::move(p));
    }

    std::random_device rd;
    // A random xid lets replies to this run be told apart from replies to any other request on the
    // network.
    const std::uint32_t xid = rd();
    const std::string request = visa_getport_request(xid);
    // The first send also opens and binds every socket.
    for (probe_t& p : probes) send_probe(p, request, true);

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto end = start + std::chrono::milliseconds(opt.window_ms);
    // A datagram can be lost: the request goes out once more a quarter into the window.
    const auto resend = start + std::chrono::milliseconds(opt.window_ms / 4);
    // Windows under 200 ms skip the resend. With 1000 ms, the request goes out again at 250 ms.
    bool resent = opt.window_ms < 200;
    std::set<std::string> heard;
    std::set<std::string> odd;

    for (;;) {
        const auto now = clock::now();
        if (now >= end || (opt.cancel != nullptr && opt.cancel->load())) break;
        if (!resent && now >= resend) {
            for (probe_t& p : probes) send_probe(p, request, false);
            resent = true;
        }
        std::vector<pollfd> fds;
        std::vector<probe_t*> owner;
        for (probe_t& p : probes) {
            if (p.fd < 0) continue;
            fds.push_back({p.fd, POLLIN, 0});
            owner.push_back(&p);
        }
        // If every socket has failed, nothing more can arrive, so the search ends early.
        if (fds.empty()) break;
        auto next = resent ? end : std::min(end, resend);
        // The wait runs to the next event, the resend or the end, plus 1 ms to cover truncation.
        // For example, 37.6 ms left truncates to 37, giving a wait of 38.
        long ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        if (ms > 100) ms = 100;  // stay responsive to cancel
        const int n = poll(fds.data(), fds.size(), static_cast<int>(ms));
        // An interrupted poll just loops again; n stays negative, so no socket is read that round.
        if (n < 0 && errno != EINTR) break;
        for (std::size_t k = 0; n > 0 && k < fds.size(); ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            // The sockets are non-blocking, so reading continues until recvfrom fails once the
            // queue is empty.
            for (;;) {
                char buf[1500];
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t got = recvfrom(fds[k].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (got < 0) break;  // drained (or an ICMP error): nothing to take
                if (from.sin_family != AF_INET) continue;
                const std::string peer = ntop(from.sin_addr);
                const auto port = visa_getport_reply_port(std::string(buf, static_cast<std::size_t>(got)), xid);
                // Each peer lands in at most one of garbage_from and no_vxi11, whichever reply
                // came first, because both share `odd`.
                if (!port) {
                    if (odd.insert(peer).second) res.garbage_from.push_back(peer);
                    continue;
                }
                // GETPORT answers 0 when the program is not registered.
                if (*port == 0) {
                    // A computer's portmapper: no VXI-11 server there.
                    if (odd.insert(peer).second) res.no_vxi11.push_back(peer);
                    continue;
                }
                // A peer heard on two interfaces, or answering both sends, counts once. The reply
                // is credited to the target whose socket took it first.
                if (!heard.insert(peer).second) continue;
                ++owner[k]->report.replies;
                const std::string name = "TCPIP0::" + peer + "::inst0::INSTR";
                res.resources.push_back(name);
                if (opt.on_found) opt.on_found(name);
            }
        }
    }
    // res.targets lists unparsable targets first, then the probes in order. A top-level error is
    // set only when there were no targets at all; failures of individual targets stay in their
    // reports.
    bool any_sent = false;
    for (probe_t& p : probes) {
        if (p.fd >= 0) {
            close(p.fd);
            any_sent = true;
        }
        res.targets.push_back(p.report);
    }
    if (!any_sent && targets.empty()) res.error = "no network interface with a broadcast address is up";
    return res;
}
