// One "*IDN?" query through the remote service and the VISA layer against a
// bare blocking socket write and read to the same kind of loopback server,
// measured in the same run.  Needs the private network namespace (port 111
// for VXI-11): run through scripts/netns-run.sh.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/remote_main.h"
#include "support/scpi_server.h"
#include "support/vxi11_responder.h"
#include "visa/visa.h"
#include "bench_common.h"

namespace {

// The reply every server is told to give. run_remote requires each query's reply to equal it
// exactly.
const char* const idn_reply = "KVR Instruments,N605X,SN20260001,FW1.02.03\n";

// Placements of the threads (argument of every benchmark):
//   0  as the scheduler likes;
//   1  everything on one CPU;
//   2  the calling thread on one CPU, the server (and the service thread)
//      on the other.
// Servers and service threads inherit the CPU set of the thread that
// creates them, so each placement has servers of its own.
constexpr int placements = 3;
// One SCPI server and one VXI-11 responder per placement, indexed by the benchmark argument. A
// responder entry stays empty when its constructor threw in main.
std::unique_ptr<arbel_test::scpi_server_t> g_scpi[placements];
std::unique_ptr<arbel_test::vxi11_responder_t> g_vxi[placements];

// CPU for the server side of a placement, -1 for no pinning.
int server_cpu(int placement)
{
    // Placement 0 gives -1 and placement 1 gives 0. Placement 2 gives 1 with two or more CPUs, but
    // 0 on a single CPU, where it behaves like placement 1.
    const bool two = std::thread::hardware_concurrency() >= 2;
    return placement == 1 ? 0 : placement == 2 ? (two ? 1 : 0) : -1;
}
int caller_cpu(int placement)
{
    // The caller sits on CPU 0 in placements 1 and 2. It shares the server's CPU only in placement
    // 1, or on a single-CPU machine.
    return placement == 0 ? -1 : 0;
}

void BM_bare_socket(benchmark::State& state)
{
    const int placement = static_cast<int>(state.range(0));
    auto& server = g_scpi[placement];
    bench_pin(pthread_self(), caller_cpu(placement));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // TCP_NODELAY sends each short command at once instead of holding it back to coalesce it with
    // later data. Holding it would delay every round trip.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->port());
    ::inet_pton(AF_INET, server->address().c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    const std::string cmd = "*IDN?\n";
    std::string reply;
    char buf[512];
    for (auto _ : state) {
        // MSG_NOSIGNAL turns a closed peer into an error return rather than a signal. A short send
        // also counts as failure.
        if (::send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(cmd.size())) {
            state.SkipWithError("send failed");
            break;
        }
        reply.clear();
        // A reply may arrive in several pieces, so recv repeats until the text ends in a newline.
        // A result of zero (peer closed) or less stops the run.
        while (reply.empty() || reply.back() != '\n') {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                state.SkipWithError("recv failed");
                break;
            }
            reply.append(buf, static_cast<std::size_t>(n));
        }
        benchmark::DoNotOptimize(reply.data());
    }
    ::close(fd);
    bench_pin(pthread_self(), -1);
}

void run_remote(benchmark::State& state, const std::string& resource)
{
    const int placement = static_cast<int>(state.range(0));
    // Pinning to the server side's CPU while remote_main_t is constructed, then to the caller's
    // CPU, puts the service thread and the caller where the placement wants them.
    bench_pin(pthread_self(), server_cpu(placement));
    remote_main_t remote;  // its thread inherits the server side's CPU
    bench_pin(pthread_self(), caller_cpu(placement));
    std::uint32_t session = 0;
    if (remote.open(resource, session) != VI_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    std::string reply;
    // 200 unmeasured queries first, so the timed loop does not pay for connection and cache
    // start-up.
    for (int i = 0; i < 200; ++i) {
        remote.query(session, "*IDN?\n", reply, 0);  // warm up
    }
    for (auto _ : state) {
        // Any deviation from idn_reply stops the run with an error, so a wrong answer is never
        // timed as a success.
        if (remote.query(session, "*IDN?\n", reply, 0) != VI_SUCCESS || reply != idn_reply) {
            state.SkipWithError("query failed");
            break;
        }
    }
    // Per-call fraction of queries in which the caller or the service thread blocked, from the
    // statistics of remote_main_t's message channel.
    const nsp::thd::msg_stats_t st = remote.msg_stats();
    if (st.calls != 0) {
        state.counters["caller_sleeps"] = static_cast<double>(st.caller_sleeps) / static_cast<double>(st.calls);
        state.counters["service_sleeps"] = static_cast<double>(st.service_sleeps) / static_cast<double>(st.calls);
    }
    remote.close(session);
    bench_pin(pthread_self(), -1);
}

// The VISA layer alone on the calling thread: shows what the service
// thread adds on top.
void run_visa(benchmark::State& state, const std::string& resource)
{
    bench_pin(pthread_self(), caller_cpu(static_cast<int>(state.range(0))));
    ViSession rm = 0;
    ViSession vi = 0;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS || viOpen(rm, resource.c_str(), VI_NULL, 0, &vi) != VI_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    const std::string cmd = "*IDN?\n";
    // Large enough for the expected reply in a single read.
    unsigned char buf[300];
    for (auto _ : state) {
        ViUInt32 n = 0;
        viWrite(vi, reinterpret_cast<const unsigned char*>(cmd.data()), static_cast<ViUInt32>(cmd.size()), &n);
        if (viRead(vi, buf, sizeof buf, &n) != VI_SUCCESS) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    viClose(vi);
    viClose(rm);
    bench_pin(pthread_self(), -1);
}

void BM_remote_socket(benchmark::State& state)
{
    // main creates a server for every placement before the benchmarks run, so this entry is set.
    run_remote(state, g_scpi[state.range(0)]->resource());
}
void BM_remote_vxi11(benchmark::State& state)
{
    // An empty entry means the responder's constructor threw in main.
    if (!g_vxi[state.range(0)]) {
        state.SkipWithError("no VXI-11 responder (run inside scripts/netns-run.sh)");
        return;
    }
    run_remote(state, g_vxi[state.range(0)]->resource());
}
void BM_visa_socket(benchmark::State& state)
{
    run_visa(state, g_scpi[state.range(0)]->resource());
}
void BM_visa_vxi11(benchmark::State& state)
{
    if (!g_vxi[state.range(0)]) {
        state.SkipWithError("no VXI-11 responder (run inside scripts/netns-run.sh)");
        return;
    }
    run_visa(state, g_vxi[state.range(0)]->resource());
}

// DenseRange(0, placements - 1) gives arguments 0, 1 and 2.
BENCHMARK(BM_bare_socket)->UseRealTime()->DenseRange(0, placements - 1);
BENCHMARK(BM_remote_socket)->UseRealTime()->DenseRange(0, placements - 1);
BENCHMARK(BM_remote_vxi11)->UseRealTime()->DenseRange(0, placements - 1);
BENCHMARK(BM_visa_socket)->UseRealTime()->DenseRange(0, placements - 1);
BENCHMARK(BM_visa_vxi11)->UseRealTime()->DenseRange(0, placements - 1);

// Prints the ratios to the bare socket at the end.
class ratio_reporter_t : public bench_best_reporter_t {
public:
    void print_ratios() const
    {
        const char* names[placements] = {"scheduler's choice", "one CPU", "caller and server on two CPUs"};
        for (int p = 0; p < placements; ++p) {
            const std::string arg = "/" + std::to_string(p);
            // The bare socket is the baseline. A placement without a bare result prints nothing.
            const double bare = best("BM_bare_socket" + arg);
            if (bare <= 0) {
                continue;
            }
            std::printf("\n%s: best of repetitions, bare socket round trip %.1f us\n", names[p], bare / 1000);
            // The last argument is the target ratio. Zero prints the ratio without a target.
            line("remote_main_t query over SOCKET", best("BM_remote_socket" + arg), bare, 1.5);
            line("remote_main_t query over VXI-11", best("BM_remote_vxi11" + arg), bare, 2.5);
            line("VISA layer alone over SOCKET", best("BM_visa_socket" + arg), bare, 0);
            line("VISA layer alone over VXI-11", best("BM_visa_vxi11" + arg), bare, 0);
        }
    }

private:
    // Times arrive in nanoseconds. Example: 27000 ns against a bare 20000 ns prints 27.0 us, ratio
    // 1.35 (target <= 1.50).
    static void line(const char* what, double ns, double bare, double target)
    {
        if (ns <= 0) {
            return;
        }
        if (target > 0) {
            std::printf("%-34s %8.1f us, ratio to bare socket %.2f (target <= %.2f)\n", what, ns / 1000, ns / bare,
                        target);
        } else {
            std::printf("%-34s %8.1f us, ratio to bare socket %.2f\n", what, ns / 1000, ns / bare);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    bench_initialize(argc, argv);

    for (int p = 0; p < placements; ++p) {
        // Each placement's servers are created while the main thread is pinned to that placement's
        // server CPU.
        bench_pin(pthread_self(), server_cpu(p));
        g_scpi[p] = std::make_unique<arbel_test::scpi_server_t>("127.0.0.1");
        g_scpi[p]->on("*IDN?", idn_reply);
        try {
            g_vxi[p] = std::make_unique<arbel_test::vxi11_responder_t>("127.0.0." + std::to_string(2 + p));
            g_vxi[p]->on("*IDN?", idn_reply);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "VXI-11 responder not started (%s); run inside scripts/netns-run.sh\n", e.what());
        }
    }
    bench_pin(pthread_self(), -1);

    ratio_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    // Servers stop only after every benchmark and the printed ratios. Responders go first, then
    // socket servers.
    for (int p = 0; p < placements; ++p) {
        g_vxi[p].reset();
        g_scpi[p].reset();
    }
    return 0;
}
