// Acquisition and record file costs, each against a baseline measured in
// the same run; the ratios are printed at the end.
//
//   memory      a full store (720,001 samples, 4 channels, 3 series) vs the
//               naive layout of one (value, time) vector per series
//   slice       a plot window from 1,000 vs from 720,000 stored samples
//   export      the engine's export vs a bare std::to_chars writer
//   import      open_load_file vs a bare std::from_chars reader
//   step        one acquisition step vs its 8 queries made directly
//   statistics  the live statistics of a step's 4 channels vs the step

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acq/acq_ch.h"
#include "acq/acq_main.h"
#include "acq/acq_record_file.h"
#include "acq/acq_stats.h"
#include "drv/drv_if.h"
#include "nsp_src/lib/thd/lib_thd_common.h"
#include "remote/remote_main.h"
#include "visa/visa_test_backend.h"

namespace {

constexpr std::size_t export_rows = 720000;
constexpr std::size_t channels = 4;

double rss_mb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::stod(line.substr(6)) / 1024.0;  // kB
        }
    }
    return 0;
}

std::string tmp_path(const char* name)
{
    return "/tmp/bench_acq_" + std::to_string(::getpid()) + "_" + name;
}

void fill_store(acq_store_t& s, std::size_t rows)
{
    plib_latest_data_t d[channels];
    double t[channels];
    for (std::size_t i = 0; i < rows && s.can_append(); ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            t[c] = 1000.0 + 500.0 * static_cast<double>(i) + static_cast<double>(c);
            d[c].voltage = 12.0 + static_cast<double>(c);
            d[c].current = 0.5;
            d[c].power = d[c].voltage * d[c].current;
        }
        s.append(t, d);
    }
}

// ---- memory -------------------------------------------------------------

void BM_memory_store(benchmark::State& state)
{
    for (auto _ : state) {
        const double before = rss_mb();
        auto s = std::make_unique<acq_store_t>(channels);
        fill_store(*s, acq_store_t::max_samples);
        const double after = rss_mb();
        state.counters["MB_added"] = after - before;
        state.counters["MB_process"] = after;
        benchmark::DoNotOptimize(s->size());
    }
}

void BM_memory_naive(benchmark::State& state)
{
    for (auto _ : state) {
        const double before = rss_mb();
        std::vector<std::vector<std::pair<double, double>>> series(channels * 3);
        for (auto& v : series) {
            v.reserve(acq_store_t::max_samples);
        }
        for (std::size_t i = 0; i < acq_store_t::max_samples; ++i) {
            for (auto& v : series) {
                v.emplace_back(1.0, static_cast<double>(i));
            }
        }
        const double after = rss_mb();
        state.counters["MB_added"] = after - before;
        benchmark::DoNotOptimize(series[0].size());
    }
}

// Runs a (the baseline) and b alternately, `batch` calls per sample, so
// that both see the same machine load; the counters are the medians of the
// samples (ns per call) and their ratio b / a.
template <typename A, typename B>
void paired(benchmark::State& state, A&& a, B&& b, int batch = 1)
{
    std::vector<double> ta;
    std::vector<double> tb;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < batch; ++i) {
            a();
        }
        const auto t1 = clock::now();
        for (int i = 0; i < batch; ++i) {
            b();
        }
        const auto t2 = clock::now();
        ta.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / batch);
        tb.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / batch);
    }
    auto median = [](std::vector<double>& v) {
        if (v.empty()) {
            return 0.0;
        }
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double ma = median(ta);
    const double mb = median(tb);
    state.counters["base_ns"] = ma;
    state.counters["ours_ns"] = mb;
    state.counters["ratio"] = ma > 0 ? mb / ma : 0;
}

// ---- slice --------------------------------------------------------------

// The newest 50 s of every channel, as the plot shows while recording,
// from a store of 1,000 (baseline) and of 720,000 samples.
void BM_slice_1000_vs_720000(benchmark::State& state)
{
    acq_store_t small(channels);
    fill_store(small, 1000);
    acq_store_t large(channels);
    fill_store(large, 720000);
    plib_sample_vector_t out;
    auto window = [&](const acq_store_t& s) {
        const double total = s.span_s(0);
        for (std::size_t c = 0; c < channels; ++c) {
            s.slice(c, PLIB_SERIES_VOLTAGE, total - 50.0, total, out);
            benchmark::DoNotOptimize(out.data());
        }
    };
    paired(
        state, [&] { window(small); }, [&] { window(large); }, 200);
}

// ---- export and import --------------------------------------------------

struct engine_fixture_t {
    engine_fixture_t()
    {
        dev = visa_test::register_device(res);
        remote.open(res, session);
        drv = std::make_unique<drv_if_t>(&remote, "M410X");
        drv->set_session(session);
        for (int ch = 1; ch <= 4; ++ch) {
            const std::string c = std::to_string(ch);
            dev->on("MEASURE:VOLTAGE? CH" + c + "\n", "1" + c + ".2345\n");
            dev->on("MEASURE:CURRENT? CH" + c + "\n", "0.12" + c + "\n");
        }
    }
    ~engine_fixture_t()
    {
        remote.close(session);
        visa_test::unregister_device(res);
    }
    std::string res = "TEST0::BENCH_ACQ::INSTR";
    std::shared_ptr<visa_test::recording_device_t> dev;
    remote_main_t remote;
    std::uint32_t session = 0;
    std::unique_ptr<drv_if_t> drv;
};

engine_fixture_t& fixture()
{
    static engine_fixture_t f;
    return f;
}

// An engine holding export_rows samples of 4 channels.
acq_main_t& full_engine()
{
    static std::unique_ptr<acq_main_t> acq = [] {
        acq_options_t o;
        o.timer = false;
        auto stamp = std::make_shared<std::atomic<std::uint32_t>>(0);
        o.measure = [stamp](plib_ch_t ch, plib_latest_data_t& d) {
            const std::uint32_t i = stamp->fetch_add(ch == PLIB_CH_1 ? 1 : 0);
            d.voltage = 12.345 + 0.001 * (i % 1000) + ch;
            d.current = 1.5 - 0.0001 * (i % 977);
            d.power = d.voltage * d.current;
            d.time_ms = 500 * i + ch;
            return 0u;
        };
        auto a = std::make_unique<acq_main_t>(fixture().drv.get(), o);
        a->set_acq_state(1);
        plib_record_parameter_set_msg_t p;
        p.type = PLIB_RECORD_RUN;
        p.run = true;
        a->set_record_parameter(p);
        for (std::size_t i = 0; i < export_rows; ++i) {
            a->trigger();
        }
        return a;
    }();
    return *acq;
}

// The same lines written by a bare loop: std::to_chars into a buffer,
// fwrite to the file.
void bare_export(const std::string& path)
{
    static std::vector<char> buf(1 << 18);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::size_t used = 0;
    for (std::size_t i = 0; i < export_rows; ++i) {
        if (buf.size() - used < 512) {
            std::fwrite(buf.data(), 1, used, f);
            used = 0;
        }
        char* p = buf.data() + used;
        char* end = buf.data() + buf.size();
        p = std::to_chars(p, end, 0.5 * static_cast<double>(i), std::chars_format::fixed, 3).ptr;
        for (std::size_t c = 0; c < channels; ++c) {
            *p++ = ',';
            p = std::to_chars(p, end, 12.345 + 0.001 * static_cast<double>(i % 1000) + static_cast<double>(c),
                              std::chars_format::fixed, 3)
                    .ptr;
            *p++ = ',';
            p = std::to_chars(p, end, 1.5 - 0.0001 * static_cast<double>(i % 977), std::chars_format::fixed, 3).ptr;
        }
        *p++ = '\n';
        used = static_cast<std::size_t>(p - buf.data());
    }
    std::fwrite(buf.data(), 1, used, f);
    std::fclose(f);
}

void BM_export_engine_vs_bare_to_chars(benchmark::State& state)
{
    acq_main_t& acq = full_engine();
    const std::string path = tmp_path("export.csv");
    const std::string bare = tmp_path("bare.csv");
    bool ok = true;
    paired(
        state, [&] { bare_export(bare); },
        [&] {
            plib_record_parameter_set_msg_t p;
            p.type = PLIB_RECORD_EXPORT;
            p.export_path = path.c_str();
            ok = acq.set_record_parameter(p) == 0 && ok;
        });
    if (!ok) {
        state.SkipWithError("export failed");
    }
}

// The same file read by a bare loop: fread, split at line feeds,
// std::from_chars of every number of the data lines.
double bare_import(const std::string& path)
{
    static std::vector<char> buf(1 << 18);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    double sum = 0;
    std::size_t lines = 0;
    std::size_t keep = 0;
    for (;;) {
        const std::size_t got = std::fread(buf.data() + keep, 1, buf.size() - keep, f);
        const std::size_t have = keep + got;
        const char* p = buf.data();
        const char* end = buf.data() + have;
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (nl == nullptr) {
                break;
            }
            if (++lines > 11) {
                for (const char* q = p; q < nl;) {
                    double v = 0;
                    q = std::from_chars(q, nl, v).ptr + 1;
                    sum += v;
                }
            }
            p = nl + 1;
        }
        keep = static_cast<std::size_t>(end - p);
        std::memmove(buf.data(), p, keep);
        if (got == 0) {
            break;
        }
    }
    std::fclose(f);
    return sum;
}

void BM_import_open_load_file_vs_bare_from_chars(benchmark::State& state)
{
    full_engine();
    const std::string path = tmp_path("export.csv");
    plib_record_parameter_set_msg_t p;
    p.type = PLIB_RECORD_EXPORT;
    p.export_path = path.c_str();
    full_engine().set_record_parameter(p);
    bool ok = true;
    paired(
        state, [&] { benchmark::DoNotOptimize(bare_import(path)); },
        [&] {
            acq_record_loader_t loader;  // a fresh one: a known path is not read again
            const std::uint32_t id = loader.open_load_file(path);
            ok = id != 0 && loader.file(id)->rows() == export_rows && ok;
        });
    if (!ok) {
        state.SkipWithError("import failed");
    }
}

// ---- acquisition step ---------------------------------------------------

// The 8 queries of a step, sent from a service thread of their own that the
// bench thread calls exactly as it triggers the engine: the baseline pays
// the same thread hand-over, so the ratio shows what the step itself adds.
class query_worker_t {
public:
    explicit query_worker_t(drv_if_t* drv) : m_msg(drv)
    {
        m_mngr.register_msg(&m_msg);
        m_thread = std::thread([this] { nsp::thd::service_thread_entry(m_mngr, "bench_q", 100, m_stop); });
    }
    ~query_worker_t()
    {
        m_stop = true;
        m_mngr.interrupt();
        m_thread.join();
    }
    void run() { m_msg.send(); }

private:
    class msg_t : public nsp::thd::msg_t<> {
    public:
        explicit msg_t(drv_if_t* drv) : m_drv(drv) {}

    protected:
        int handler() override
        {
            for (plib_ch_t ch : {PLIB_CH_1, PLIB_CH_2, PLIB_CH_3, PLIB_CH_4}) {
                m_drv->get_latest_data(ch, m_data);
            }
            return 0;
        }

    private:
        drv_if_t* m_drv;
        plib_latest_data_t m_data;
    };

    msg_t m_msg;
    nsp::thd::msg_manager_t m_mngr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

acq_main_t* recording_engine(drv_if_t& drv, std::atomic<int>& notes)
{
    acq_options_t o;
    o.timer = false;
    auto* acq = new acq_main_t(&drv, o);
    acq->set_acq_state(1);
    acq->set_notify([&notes](plib_acq_notify_t) { notes.fetch_add(1, std::memory_order_relaxed); });
    plib_record_parameter_set_msg_t run;
    run.type = PLIB_RECORD_RUN;
    run.run = true;
    acq->set_record_parameter(run);
    return acq;
}

// One step of a recording engine (4 channels) against its 8 queries.
void BM_step_engine_vs_8_queries(benchmark::State& state)
{
    drv_if_t& drv = *fixture().drv;
    std::atomic<int> notes{0};
    std::unique_ptr<acq_main_t> acq(recording_engine(drv, notes));
    query_worker_t worker(&drv);
    paired(
        state, [&] { worker.run(); }, [&] { acq->trigger(); }, 20);
    fixture().dev->clear_writes();
}

// For information: the same step against the 8 queries sent by the
// calling thread itself (no hand-over in the baseline).
void BM_step_engine_vs_8_direct_queries(benchmark::State& state)
{
    drv_if_t& drv = *fixture().drv;
    std::atomic<int> notes{0};
    std::unique_ptr<acq_main_t> acq(recording_engine(drv, notes));
    plib_latest_data_t d;
    paired(
        state,
        [&] {
            for (plib_ch_t ch : {PLIB_CH_1, PLIB_CH_2, PLIB_CH_3, PLIB_CH_4}) {
                drv.get_latest_data(ch, d);
            }
            benchmark::DoNotOptimize(d);
        },
        [&] { acq->trigger(); }, 20);
    fixture().dev->clear_writes();
}

// What the live statistics add to a step: their update for the 4 channels
// (as the step makes it) against one whole step of the engine on the
// recording backend, which is far quicker than any real instrument's.
void BM_statistics_vs_step(benchmark::State& state)
{
    drv_if_t& drv = *fixture().drv;
    std::atomic<int> notes{0};
    std::unique_ptr<acq_main_t> acq(recording_engine(drv, notes));
    acq_stats_t stats[channels];
    double t_ms = 1e6;
    double v = 12.0;
    paired(
        state, [&] { acq->trigger(); },
        [&] {
            t_ms += 500;
            v = v > 13 ? 12.0 : v + 0.001;
            for (acq_stats_t& s : stats) {
                s.add(t_ms, v, 0.5, v * 0.5, 0.5);
            }
            benchmark::DoNotOptimize(stats[0].value().energy_wh);
        },
        20);
    fixture().dev->clear_writes();
}

BENCHMARK(BM_memory_store)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memory_naive)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_slice_1000_vs_720000)->Iterations(2000);
BENCHMARK(BM_export_engine_vs_bare_to_chars)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import_open_load_file_vs_bare_from_chars)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_step_engine_vs_8_queries)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_step_engine_vs_8_direct_queries)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_statistics_vs_step)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Keeps every run's figures so that the ratios can be printed at the end.
class ratio_reporter_t : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            m_time[r.benchmark_name()] = r.GetAdjustedRealTime();
            for (const auto& [k, c] : r.counters) {
                m_counter[r.benchmark_name() + "/" + k] = c.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const
    {
        auto c = [&](const std::string& n) {
            auto it = m_counter.find(n);
            return it == m_counter.end() ? 0.0 : it->second;
        };
        auto line = [](const char* what, double v, const char* target, bool ok) {
            std::printf("%-58s %8.3f   target %-8s %s\n", what, v, target, ok ? "ok" : "MISSED");
        };
        std::printf("\n");
        const double store = c("BM_memory_store/iterations:1/MB_process");
        line("full store, process resident MB", store, "<= 100", store > 0 && store <= 100);
        const double added = c("BM_memory_store/iterations:1/MB_added");
        const double naive = c("BM_memory_naive/iterations:1/MB_added");
        line("full store MB / naive layout MB", naive > 0 ? added / naive : 0, "", true);
        const double sl = c("BM_slice_1000_vs_720000/iterations:2000/ratio");
        line("slice at 720,000 / slice at 1,000 samples", sl, "<= 2", sl > 0 && sl <= 2);
        const double ex = c("BM_export_engine_vs_bare_to_chars/iterations:5/ratio");
        line("export throughput / bare to_chars writer", ex > 0 ? 1 / ex : 0, ">= 0.5", ex > 0 && 1 / ex >= 0.5);
        const double im = c("BM_import_open_load_file_vs_bare_from_chars/iterations:5/ratio");
        line("open_load_file throughput / bare from_chars reader", im > 0 ? 1 / im : 0, ">= 0.5",
             im > 0 && 1 / im >= 0.5);
        const double st = c("BM_step_engine_vs_8_queries/iterations:2000/ratio");
        line("acquisition step / its 8 queries (same hand-over)", st, "<= 1.10", st > 0 && st <= 1.10);
        const double sd = c("BM_step_engine_vs_8_direct_queries/iterations:2000/ratio");
        std::printf("%-58s %8.3f   (for information)\n", "acquisition step / 8 queries sent directly", sd);
        const double ss = c("BM_statistics_vs_step/iterations:2000/ratio");
        line("statistics of 4 channels / acquisition step", ss, "<= 0.02", ss > 0 && ss <= 0.02);
    }

private:
    std::map<std::string, double> m_time;
    std::map<std::string, double> m_counter;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    for (const char* n : {"export.csv", "bare.csv"}) {
        std::remove(tmp_path(n).c_str());
    }
    return 0;
}
