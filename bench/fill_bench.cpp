// The fill of one frequency against the bare Hankel pair (j0 and y0 of the
// same arguments), per matrix element, on one thread and on all of them.
//
//   fill_bench --benchmark_counters_tabular=true
//
// per_element of BM_fill/N/1 over that of BM_hankel_pair/N/1 is the
// overhead of the kernel around the Hankel function; BM_fill/N/1 over
// BM_fill/N/0 (0 = all threads) is the parallel speed-up.
#include "bench_support.h"
#include "fill.h"
#include "threads.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

using namespace quorvane;
using namespace quorvane::bench_support;

// One state per order, made once: the matrices are touched by the first fill
// and reused, as a run reuses them from one frequency to the next.
run_state& state_for(std::int32_t n) {
    static std::map<std::int32_t, std::unique_ptr<run_state>> states;
    auto& slot = states[n];
    if (!slot) {
        slot = std::make_unique<run_state>();
        run_state& s = *slot;
        set_up_cylinder(s, n);
        // Touch every page once, so no measured fill pays the first-touch faults.
        std::fill_n(s.z_matrix.data(), s.z_matrix.size(), complex(0.0, 0.0));
    }
    return *slot;
}

int threads_of(const benchmark::State& bench) {
    return bench.range(1) == 0 ? omp_get_num_procs() : static_cast<int>(bench.range(1));
}

void set_counters(benchmark::State& bench, std::int32_t n, int threads) {
    const double elements = static_cast<double>(n) * n;
    // Seconds per element, shown with its SI prefix (n for nanoseconds).
    bench.counters["per_element"] =
        benchmark::Counter(elements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    bench.counters["threads"] = threads;
}

void BM_fill(benchmark::State& bench) {
    const auto n = static_cast<std::int32_t>(bench.range(0));
    const int threads = threads_of(bench);
    run_state& s = state_for(n);
    console_sink console;
    threads::force_team(threads);
    for (auto _ : bench) {
        console.text.clear();
        fill_system(s);
        benchmark::DoNotOptimize(s.z_matrix.data());
        benchmark::ClobberMemory();
    }
    threads::force_team(0);
    set_counters(bench, n, threads);
}

// j0 and y0 of k times the distance between every pair of matching points,
// in the fill's order; the self terms take the same pair at a tiny argument.
void BM_hankel_pair(benchmark::State& bench) {
    const auto n = static_cast<std::int32_t>(bench.range(0));
    const int threads = threads_of(bench);
    run_state& s = state_for(n);
    const double k = s.wavenumber[0];
    omp_set_num_threads(threads);
    for (auto _ : bench) {
        double total = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : total)
        for (std::int32_t j = 0; j < n; ++j) {
            for (std::int32_t i = 0; i < n; ++i) {
                const double dx = s.mid_x[j] - s.mid_x[i];
                const double dy = s.mid_y[j] - s.mid_y[i];
                const double x = k * std::sqrt(dx * dx + dy * dy) + 1e-9;
                total += ::j0(x) + ::y0(x);
            }
        }
        benchmark::DoNotOptimize(total);
    }
    set_counters(bench, n, threads);
}

// Side by side: for every order, the bare pair and the fill on one thread,
// then both on all threads.
const bool registered = [] {
    for (int n : {500, 1000, 2000, 4000}) {
        for (int threads : {1, 0}) {
            for (auto [name, function] : {std::pair{"BM_hankel_pair", &BM_hankel_pair}, std::pair{"BM_fill", &BM_fill}})
                benchmark::RegisterBenchmark(name, function)
                    ->Args({n, threads})
                    ->ArgNames({"N", "threads"})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.5);
        }
    }
    return true;
}();

}  // namespace
