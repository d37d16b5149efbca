#pragma once
// Pieces shared by the benchmark programs that compare against a bare
// baseline: thread pinning, best-of-repetitions figures and the defaults
// that make repetitions comparable.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <map>
#include <string>
#include <vector>

// Pins a thread to one CPU; cpu < 0 lets it run on any.
inline void bench_pin(pthread_t th, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu < 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            CPU_SET(i, &set);
        }
    } else {
        CPU_SET(cpu, &set);
    }
    pthread_setaffinity_np(th, sizeof set, &set);
}

// Keeps the best repetition of each benchmark, the one least disturbed by
// other load on the machine; failed runs count for nothing.
class bench_best_reporter_t : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) {
                continue;
            }
            const std::string name = r.run_name.function_name + "/" + r.run_name.args;
            const double ns = r.GetAdjustedRealTime();
            auto it = m_best.find(name);
            if (it == m_best.end() || ns < it->second) {
                m_best[name] = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Best real time in ns of "function/args", 0 when it never ran.
    double best(const std::string& name) const
    {
        auto it = m_best.find(name);
        return it == m_best.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_best;
};

// benchmark::Initialize with interleaved repetitions by default, so that
// load from elsewhere on the machine hits every variant alike; arguments
// given on the command line come later and override these.
inline void bench_initialize(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    static std::string reps = "--benchmark_repetitions=10";
    static std::string min_time = "--benchmark_min_time=0.1";
    args.insert(args.begin() + 1, {interleave.data(), reps.data(), min_time.data()});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
}
