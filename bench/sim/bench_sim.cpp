// "*IDN?" round trips against kvr_sim, over the raw SCPI socket and over
// VXI-11, each against the same client loop talking to a minimal echo
// server in this process.  Prints how much the simulator adds.
#include "sim/harness/kvr_sim_harness.h"
#include "vxi11/vxi11_core.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Separate loopback addresses let the simulator and the echo servers listen on the same ports,
// 5025 and vxi_port.
const char* const sim_addr = "127.0.0.2";
const char* const echo_addr = "127.0.0.3";
constexpr std::uint16_t vxi_port = 9009;

// ---------------------------------------------------------------- echo servers

int listen_on(const char* addr, std::uint16_t port)
{
    // SO_REUSEADDR lets a new run bind while the previous run's sockets linger. -1 means bind or
    // listen failed, and the socket is closed.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, addr, &sa.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// read may return fewer bytes than asked, so it loops. It returns false on end of file or error,
// leaving whatever was read so far in p.
bool read_full(int fd, char* p, std::size_t n)
{
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Line echo: every line comes straight back.
void line_echo(int lfd)
{
    // Each accepted connection gets its own detached thread, so several clients are served at
    // once. The loop ends when accept fails. Bytes are echoed as each read returns them, without
    // splitting into lines.
    for (;;) {
        int c = accept(lfd, nullptr, nullptr);
        if (c < 0)
            return;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([c] {
            char buf[4096];
            ssize_t n;
            while ((n = read(c, buf, sizeof buf)) > 0)
                if (write(c, buf, static_cast<std::size_t>(n)) != n)
                    break;
            close(c);
        }).detach();
    }
}

// VXI-11 echo: a device_read returns what the last device_write carried.
void vxi_echo(int lfd)
{
    for (;;) {
        int c = accept(lfd, nullptr, nullptr);
        if (c < 0)
            return;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([c] {
            std::string last;
            // One RPC record per pass. last persists across records on the same connection.
            for (;;) {
                char mark[4];
                if (!read_full(c, mark, 4))
                    break;
                // The high bit of the four-byte mark is masked off, and the remaining 31 bits are
                // a big-endian length. Example: bytes 80 00 00 28 give 40.
                const std::uint32_t len = (static_cast<std::uint32_t>(static_cast<unsigned char>(mark[0]) & 0x7F) << 24) |
                                          static_cast<std::uint32_t>(static_cast<unsigned char>(mark[1])) << 16 |
                                          static_cast<std::uint32_t>(static_cast<unsigned char>(mark[2])) << 8 |
                                          static_cast<unsigned char>(mark[3]);
                std::vector<char> rec(len);
                // A record longer than 1 MiB ends the connection.
                if (len > (1u << 20) || !read_full(c, rec.data(), len))
                    break;
                XDR in;
                xdrmem_create(&in, rec.data(), len, XDR_DECODE);
                // The xid is kept for the reply. The four header words before the procedure number
                // are read and ignored.
                u_int xid = 0, dummy = 0, proc = 0;
                xdr_u_int(&in, &xid);
                for (int k = 0; k < 4; ++k)
                    xdr_u_int(&in, &dummy);
                xdr_u_int(&in, &proc);
                for (int k = 0; k < 2; ++k) {  // credential, verifier
                    u_int flavor = 0, blen = 0;
                    xdr_u_int(&in, &flavor);
                    xdr_u_int(&in, &blen);
                    // Each credential or verifier body is padded to a multiple of four bytes.
                    // (blen + 3) & ~3 rounds up, for example 5 to 8, while 8 stays 8.
                    xdr_setpos(&in, xdr_getpos(&in) + ((blen + 3) & ~3u));
                }
                // Four bytes are reserved in front for the record mark, filled in once the length
                // is known. len + 4096 leaves room for headers and the echoed data.
                std::vector<char> out(len + 4096);
                XDR o;
                xdrmem_create(&o, out.data() + 4, static_cast<u_int>(out.size() - 4), XDR_ENCODE);
                // Starts with the request's xid, so the client can match the reply to its call.
                // The remaining words are fixed.
                u_int h[] = {xid, 1, 0, 0, 0, 0};
                for (u_int v : h)
                    xdr_u_int(&o, &v);
                // The procedure decoding Create_LinkParms gets a fixed link response.
                // Device_WriteParms stores its payload in last, and Device_ReadParms returns last.
                // Any other procedure gets a Device_Error with code 0.
                if (proc == 10) {
                    Create_LinkParms p{};
                    xdr_Create_LinkParms(&in, &p);
                    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), reinterpret_cast<char*>(&p));
                    Create_LinkResp r{0, 1, 0, 1u << 20};
                    xdr_Create_LinkResp(&o, &r);
                } else if (proc == 11) {
                    Device_WriteParms p{};
                    xdr_Device_WriteParms(&in, &p);
                    // The payload is copied before xdr_free releases the decoded buffer.
                    last.assign(p.data.data_val, p.data.data_len);
                    Device_WriteResp r{0, p.data.data_len};
                    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), reinterpret_cast<char*>(&p));
                    xdr_Device_WriteResp(&o, &r);
                } else if (proc == 12) {
                    Device_ReadParms p{};
                    xdr_Device_ReadParms(&in, &p);
                    Device_ReadResp r{};
                    r.reason = 4;
                    r.data.data_len = static_cast<u_int>(last.size());
                    // data_val points into last while the reply is encoded. Reads do not clear
                    // last, so repeated reads return the same data.
                    r.data.data_val = last.data();
                    xdr_Device_ReadResp(&o, &r);
                } else {
                    Device_Error e{0};
                    xdr_Device_Error(&o, &e);
                }
                const u_int olen = xdr_getpos(&o);
                // The top bit is set together with the reply length in one mark. Example: olen 40
                // gives 0x80000028, written big-endian.
                const std::uint32_t m = 0x80000000u | olen;
                out[0] = static_cast<char>(m >> 24);
                out[1] = static_cast<char>(m >> 16);
                out[2] = static_cast<char>(m >> 8);
                out[3] = static_cast<char>(m);
                xdr_destroy(&o);
                xdr_destroy(&in);
                // A short write ends the connection.
                if (write(c, out.data(), olen + 4) != static_cast<ssize_t>(olen + 4))
                    break;
            }
            close(c);
        }).detach();
    }
}

// ---------------------------------------------------------------- clients

struct vxi_link_t {
    CLIENT* clnt = nullptr;
    long lid = 0;
    bool open(const char* addr)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(vxi_port);
        inet_pton(AF_INET, addr, &sa.sin_addr);
        int sock = RPC_ANYSOCK;
        // With RPC_ANYSOCK, clnttcp_create opens and connects its own socket. The two zeros leave
        // the buffer sizes to the library.
        clnt = clnttcp_create(&sa, DEVICE_CORE, DEVICE_CORE_VERSION, &sock, 0, 0);
        if (!clnt)
            return false;
        Create_LinkParms p{};
        p.device = const_cast<char*>("inst0");
        Create_LinkResp r{};
        // Links to device "inst0" and keeps lid for later calls. Returns true only when the call
        // succeeded and the responder reported error 0.
        if (clnt_call(clnt, 10, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), reinterpret_cast<char*>(&p),
                      reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), reinterpret_cast<char*>(&r), tmo) != RPC_SUCCESS)
            return false;
        lid = r.lid;
        return r.error == 0;
    }
    ~vxi_link_t()
    {
        if (clnt)
            clnt_destroy(clnt);
    }
    // A query is two RPC calls, a write then a read, each waiting up to tmo.
    bool query(const std::string& cmd, std::string& reply)
    {
        Device_WriteParms w{};
        w.lid = lid;
        w.io_timeout = 2000;
        w.flags = 8;
        w.data.data_len = static_cast<u_int>(cmd.size());
        w.data.data_val = const_cast<char*>(cmd.data());
        Device_WriteResp wr{};
        if (clnt_call(clnt, 11, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), reinterpret_cast<char*>(&w),
                      reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), reinterpret_cast<char*>(&wr), tmo) != RPC_SUCCESS)
            return false;
        Device_ReadParms r{};
        r.lid = lid;
        r.requestSize = 1024;
        r.io_timeout = 2000;
        Device_ReadResp rr{};
        if (clnt_call(clnt, 12, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), reinterpret_cast<char*>(&r),
                      reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&rr), tmo) != RPC_SUCCESS)
            return false;
        // A null data_val with zero length yields an empty reply. The data is copied before
        // xdr_free releases the decoded buffer.
        reply.assign(rr.data.data_val ? rr.data.data_val : "", rr.data.data_len);
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&rr));
        return rr.error == 0;
    }
    // Five seconds per clnt_call.
    static constexpr timeval tmo{5, 0};
};

// Global so main can stop the simulator explicitly before it kills the echo process.
std::unique_ptr<kvr_sim_harness_t> g_sim;

using steady = std::chrono::steady_clock;

// Echo and simulator queries alternate, and each round trip is timed on its
// own, so that percentiles can set the scheduler hiccups of a busy machine
// aside; their ratio is what the simulator adds.
template <class Client>
void interleaved(benchmark::State& state, Client& echo, Client& sim)
{
    // The iteration count is fixed with Iterations(), so max_iterations is exact and push_back
    // never reallocates inside the timing loop.
    std::vector<double> t_echo, t_sim;
    t_echo.reserve(static_cast<std::size_t>(state.max_iterations));
    t_sim.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        // t1 both ends the echo query and starts the simulator query, so the two are measured back
        // to back.
        const auto t0 = steady::now();
        if (!echo.round_trip()) {
            state.SkipWithError("echo query failed");
            return;
        }
        const auto t1 = steady::now();
        if (!sim.round_trip()) {
            state.SkipWithError("simulator query failed");
            return;
        }
        const auto t2 = steady::now();
        t_echo.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        t_sim.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    // k = (size - 1) * q, truncated, and nth_element puts the k-th smallest value at k. Example:
    // 10000 samples at q 0.1 give k 999. The reordering leaves every value in place for a later
    // call on the same vector.
    auto pct = [](std::vector<double>& v, double q) {
        const auto k = static_cast<std::ptrdiff_t>(static_cast<double>(v.size() - 1) * q);
        std::nth_element(v.begin(), v.begin() + k, v.end());
        return v[static_cast<std::size_t>(k)];
    };
    // With no recorded samples, no counters are set.
    if (t_echo.empty())
        return;
    const double e50 = pct(t_echo, 0.5), s50 = pct(t_sim, 0.5);
    const double e10 = pct(t_echo, 0.1), s10 = pct(t_sim, 0.1);
    state.counters["echo_us_p50"] = e50;
    state.counters["sim_us_p50"] = s50;
    state.counters["echo_us_p10"] = e10;
    state.counters["sim_us_p10"] = s10;
    // The fastest tenth is the round trip the machine's other load disturbs
    // least; the medians are shown beside it.
    state.counters["ratio"] = s10 / e10;
    // Example: s10 60 us and e10 50 us give 1.20.
    state.counters["ratio_p50"] = s50 / e50;
}

struct socket_client_t {
    kvr_sim_socket_t s;
    bool open(const char* addr) { return s.connect(addr); }
    bool round_trip()
    {
        auto r = s.query("*IDN?");
        benchmark::DoNotOptimize(r);
        // An empty result from the query counts as a failed round trip.
        return r.has_value();
    }
};

struct vxi_client_t {
    vxi_link_t l;
    std::string reply;
    bool open(const char* addr) { return l.open(addr); }
    bool round_trip() { return l.query("*IDN?\n", reply); }
};

template <class Client>
void bench(benchmark::State& state)
{
    // Both sides use the same client type, so only the server differs between the two timings.
    Client echo, sim;
    if (!echo.open(echo_addr) || !sim.open(sim_addr)) {
        state.SkipWithError("connect failed");
        return;
    }
    interleaved(state, echo, sim);
}

void BM_socket_idn(benchmark::State& s) { bench<socket_client_t>(s); }
void BM_vxi11_idn(benchmark::State& s) { bench<vxi_client_t>(s); }
// Five repetitions; the ratio reported is their median, since on a shared
// machine a whole repetition now and then lands beside a busy process.
BENCHMARK(BM_socket_idn)->Iterations(10000)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
// Fixed iteration counts keep the per-sample vectors' reservation exact.
BENCHMARK(BM_vxi11_idn)->Iterations(5000)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

class ratio_reporter_t : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Only the median aggregate of an error-free run is kept, and only when both ratio
        // counters are present. Entries are keyed by function name as (fastest-tenth ratio, median
        // ratio).
        for (const auto& r : runs) {
            auto a = r.counters.find("ratio"), b = r.counters.find("ratio_p50");
            if (!r.error_occurred && r.aggregate_name == "median" && a != r.counters.end() &&
                b != r.counters.end())
                m_ratio[r.run_name.function_name] = {a->second, b->second};
        }
        // Passes the runs on for the normal console output.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::pair<double, double>> m_ratio;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Client, echo servers and simulator share one CPU (children inherit the
    // mask): on a busy two-core machine a server on the other core waits for
    // whatever runs there, and which server lands where would decide the ratio.
    cpu_set_t one_cpu;
    CPU_ZERO(&one_cpu);
    // sched_getcpu returns -1 on failure, and CPU 0 is used then.
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one_cpu);
    sched_setaffinity(0, sizeof one_cpu, &one_cpu);
    // the echo servers live in a process of their own, as the simulator does
    int lsock = listen_on(echo_addr, 5025), lvxi = listen_on(echo_addr, vxi_port);
    if (lsock < 0 || lvxi < 0) {
        std::cerr << "bench_sim: cannot listen on " << echo_addr << " (run it through scripts/netns-run.sh)\n";
        return 1;
    }
    const pid_t echo_pid = fork();
    if (echo_pid == 0) {
        // The child is killed if the parent dies. It runs line_echo on a thread and vxi_echo on
        // its own main thread. _exit skips the parent's inherited exit handlers.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::thread(line_echo, lsock).detach();
        vxi_echo(lvxi);
        _exit(0);
    }
    close(lsock);
    close(lvxi);
    // Started after the CPU mask is set and after the fork.
    g_sim = std::make_unique<kvr_sim_harness_t>(std::vector<kvr_sim_instrument_t>{{"N605X", sim_addr, "", 0, {}}});
    if (!g_sim->ok()) {
        std::cerr << "bench_sim: " << g_sim->error() << '\n';
        return 1;
    }
    ratio_reporter_t rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // The simulator stops first. Then the echo process is killed, and waitpid reaps it.
    g_sim.reset();
    kill(echo_pid, SIGKILL);
    waitpid(echo_pid, nullptr, 0);
    // Example: a ratio of 1.15 prints that the simulator adds 15 %.
    for (const auto& kv : rep.m_ratio)
        std::cout << "ratio " << kv.first << " simulator/echo round trip: " << kv.second.first
                  << " (fastest tenth; simulator adds " << (kv.second.first - 1) * 100
                  << " %, target <= 20 %), median " << kv.second.second << "\n";
    benchmark::Shutdown();
    return 0;
}
