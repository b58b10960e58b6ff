// Where threads start to pay, stage by stage: the fill and the solution of
// one frequency for small and middle orders, on teams of 1, 2, 4 and all
// threads (forced, whatever the stage's own sizing would choose; own_team
// shows that choice).
//
//   threads_bench --benchmark_counters_tabular=true
//       --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true < /dev/null
//
// For each stage and order, the smallest team's time over the others' shows
// whether threads gain; the crossovers in src/threads.cpp come from here.
// Run it also with one busy loop per core beside it.
#include "bench_support.h"
#include "fill.h"
#include "solve.h"
#include "text_io.h"
#include "threads.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::bench_support;

int team_of(const benchmark::State& bench) {
    return bench.range(1) == 0 ? omp_get_num_procs() : static_cast<int>(bench.range(1));
}

void BM_fill(benchmark::State& bench) {
    const auto n = static_cast<std::int32_t>(bench.range(0));
    const int team = team_of(bench);
    filled_system& system = system_for(n, 1);
    console_sink console;
    threads::force_team(team);
    for (auto _ : bench) {
        console.text.clear();
        fill_system(system.state);
        benchmark::ClobberMemory();
    }
    threads::force_team(0);
    bench.counters["team"] = team;
    bench.counters["own_team"] = threads::fill_team(n);
}

// The solution stage of method 1 or 2 on the team, from the same matrix
// every time.
void solve_on_team(benchmark::State& bench, std::int32_t method) {
    const auto n = static_cast<std::int32_t>(bench.range(0));
    const int team = team_of(bench);
    filled_system& system = system_for(n, method);
    console_sink console;
    threads::force_team(team);
    for (auto _ : bench) {
        bench.PauseTiming();
        std::copy(system.matrix.begin(), system.matrix.end(), system.state.z_matrix.data());
        std::copy(system.rhs.begin(), system.rhs.end(), system.state.excitation.data());
        console.text.clear();
        bench.ResumeTiming();
        solve_system(system.state);
    }
    threads::force_team(0);
    bench.counters["team"] = team;
    bench.counters["own_team"] = threads::solve_team(n);
}

void BM_solve_direct(benchmark::State& bench) { solve_on_team(bench, 1); }
void BM_solve_mixed(benchmark::State& bench) { solve_on_team(bench, 2); }

void teams(benchmark::internal::Benchmark* b, std::initializer_list<int> orders) {
    for (int n : orders)
        for (int team : {1, 2, 4, 0}) b->Args({n, team});
    b->ArgNames({"N", "team"})->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.2);
}

BENCHMARK(BM_fill)->Apply([](auto* b) { teams(b, {16, 32, 64, 100, 200}); });
BENCHMARK(BM_solve_direct)->Apply([](auto* b) { teams(b, {100, 200, 300, 400, 600, 800, 1000, 1500, 2000}); });
BENCHMARK(BM_solve_mixed)->Apply([](auto* b) { teams(b, {200, 400, 600, 800, 1200}); });

}  // namespace
