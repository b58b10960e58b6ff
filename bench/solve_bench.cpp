// The direct method of solve_system against the bare library calls (ZGETRF
// then ZGETRS) on the same matrix and right-hand side.
//
//   solve_bench --benchmark_filter='BM_(bare_lu|solve_system)'
//       --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
//
// (the repetitions of the two run in random turns, so a change of load on
// the machine falls on both alike; compare the medians).
//
// BM_solve_system/N over BM_bare_lu/N is the cost of the stage around the
// library: the timing records, the pivots and the N current records.
// BM_fill_then_solve/N against BM_fill_only/N + BM_solve_system/N shows what
// one stage's threads cost the next one.
#include "bench_support.h"
#include "threads.h"
#include "fill.h"
#include "lapack.h"
#include "solve.h"
#include "text_io.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::bench_support;

void restore(filled_system& system) {
    std::copy(system.matrix.begin(), system.matrix.end(), system.state.z_matrix.data());
    std::copy(system.rhs.begin(), system.rhs.end(), system.state.excitation.data());
}

void BM_solve_system(benchmark::State& bench) {
    const auto n = static_cast<std::int32_t>(bench.range(0));
    filled_system& system = system_for(n);
    console_sink console;
    for (auto _ : bench) {
        bench.PauseTiming();
        restore(system);
        console.text.clear();
        bench.ResumeTiming();
        solve_system(system.state);
    }
}

void BM_bare_lu(benchmark::State& bench) {
    const auto n = static_cast<std::int32_t>(bench.range(0));
    // The team the solution stage would take for this order.
    threads::use_solve_team(n);
    filled_system& system = system_for(n);
    std::vector<lapack_int> pivots(static_cast<std::size_t>(n));
    const lapack_int one = 1;
    lapack_int info = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        restore(system);
        bench.ResumeTiming();
        LAPACK_zgetrf(&n, &n, system.state.z_matrix.data(), &n, pivots.data(), &info);
        LAPACK_zgetrs("N", &n, &one, system.state.z_matrix.data(), &n, pivots.data(),
                      system.state.excitation.data(), &n, &info);
        benchmark::DoNotOptimize(info);
    }
}

// One frequency of the sweep, fill then solve, against the fill alone: the
// difference to BM_solve_system shows whether the fill's worker threads and
// the library's threads get in each other's way from one stage to the next.
void one_frequency(benchmark::State& bench, bool then_solve) {
    const auto n = static_cast<std::int32_t>(bench.range(0));
    filled_system& system = system_for(n);
    console_sink console;
    for (auto _ : bench) {
        console.text.clear();
        fill_system(system.state);
        if (then_solve) solve_system(system.state);
    }
}

void BM_fill_only(benchmark::State& bench) { one_frequency(bench, false); }
void BM_fill_then_solve(benchmark::State& bench) { one_frequency(bench, true); }

void orders(benchmark::internal::Benchmark* b) {
    for (int n : {1000, 2000, 4000}) b->Arg(n);
    b->ArgName("N")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

// Side by side, order by order.
BENCHMARK(BM_bare_lu)->Apply(orders);
BENCHMARK(BM_solve_system)->Apply(orders);
BENCHMARK(BM_fill_only)->Apply(orders);
BENCHMARK(BM_fill_then_solve)->Apply(orders);

}  // namespace
