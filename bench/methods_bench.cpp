// Methods 2 and 3 against method 1 on the same system, per frequency.
//
//   methods_bench --benchmark_counters_tabular=true
//   OMP_NUM_THREADS=1 methods_bench
//
// All three start from the same matrix: the cylinder (R = 0.5 m, 300 MHz,
// incidence 30°). Method 3 iterates on a split of it whose small part is 30 %
// of every element (L = 0.7 Z, S = 0.3 Z), so that it converges in a few
// steps; the inversion of the large part dominates its cost. Standard input
// is at its end, so the pauses of method 3 resume at once.
//
// mixed_precision/N and splitting/N over direct/N are the ratios to report.
// fresh_single_area/N over reused_single_area/N shows what the page faults
// of the single-precision work area (taken anew at every call of method 2)
// cost, to be set against mixed_precision/N.
#include "bench_support.h"
#include "threads.h"
#include "lapack.h"
#include "mixed_precision.h"
#include "splitting.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::bench_support;

void BM_direct(benchmark::State& bench) {
    const auto n = static_cast<std::int32_t>(bench.range(0));
    // The team the solution stage would take for this order.
    threads::use_solve_team(n);
    const filled_system& system = system_for(n);
    std::vector<complex> a(system.matrix.size());
    std::vector<complex> b(system.rhs.size());
    std::vector<lapack_int> pivots(n);
    const lapack_int one = 1;
    lapack_int info = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        std::copy(system.matrix.begin(), system.matrix.end(), a.begin());
        std::copy(system.rhs.begin(), system.rhs.end(), b.begin());
        bench.ResumeTiming();
        LAPACK_zgetrf(&n, &n, a.data(), &n, pivots.data(), &info);
        LAPACK_zgetrs("N", &n, &one, a.data(), &n, pivots.data(), b.data(), &n, &info);
        benchmark::DoNotOptimize(b.data());
    }
}

void BM_mixed_precision(benchmark::State& bench) {
    const auto n = static_cast<std::int32_t>(bench.range(0));
    // The team the solution stage would take for this order.
    threads::use_solve_team(n);
    const filled_system& system = system_for(n);
    std::vector<complex> a(system.matrix.size());
    std::vector<complex> b(system.rhs.size());
    std::int32_t status = 0;
    module_array<std::complex<float>> area;
    for (auto _ : bench) {
        bench.PauseTiming();
        std::copy(system.matrix.begin(), system.matrix.end(), a.begin());
        std::copy(system.rhs.begin(), system.rhs.end(), b.begin());
        bench.ResumeTiming();
        benchmark::DoNotOptimize(solve_mixed_precision(n, a.data(), b.data(), status, area));
    }
    bench.counters["status"] = status;
}

// The share of every element that method 3 applies as its small part: the
// iteration then shrinks the residual by 0.3 / 0.7 per step.
constexpr double small_share = 0.3;

void BM_splitting(benchmark::State& bench) {
    const auto n = static_cast<std::int32_t>(bench.range(0));
    // The team the solution stage would take for this order.
    threads::use_solve_team(n);
    const filled_system& system = system_for(n);
    if (std::freopen("/dev/null", "r", stdin) == nullptr) {
        bench.SkipWithError("cannot read standard input from /dev/null");
        return;
    }
    run_state s;
    s.segment_count = n;
    const std::int64_t square = static_cast<std::int64_t>(n) * n;
    s.z_matrix.create(square, "z_matrix");
    s.z_small.create(square, "z_small");
    s.z_full.create(square, "z_full");
    s.excitation.create(n, "excitation");
    s.residual_product.create(n, "residual_product");
    s.iterate_new.create(n, "iterate_new");
    s.iterate_old.create(n, "iterate_old");
    s.iterate_rhs.create(n, "iterate_rhs");
    std::copy(system.matrix.begin(), system.matrix.end(), s.z_full.data());
    for (std::int64_t k = 0; k < square; ++k) s.z_small[k] = s.z_full[k] * small_share;
    console_sink console;
    std::int32_t status = 0;
    double steps = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        for (std::int64_t k = 0; k < square; ++k) s.z_matrix[k] = s.z_full[k] - s.z_small[k];
        std::copy(system.rhs.begin(), system.rhs.end(), s.excitation.data());
        console.text.clear();
        bench.ResumeTiming();
        benchmark::DoNotOptimize(solve_splitting(s, status));
        bench.PauseTiming();
        steps = 0;
        const std::string& records = console.text;
        for (auto at = records.find("iteration = "); at != std::string::npos; at = records.find("iteration = ", at + 1))
            ++steps;
        bench.ResumeTiming();
    }
    bench.counters["iterates"] = steps;
}

// The single-precision area of method 2 (N (N + 1) elements), taken, written
// through once and given back, as every call of method 2 does it.
void BM_fresh_single_area(benchmark::State& bench) {
    const std::int64_t n = bench.range(0);
    for (auto _ : bench) {
        module_array<std::complex<float>> area;
        area.create(n * (n + 1), "single_area");
        std::fill(area.data(), area.data() + area.size(), std::complex<float>(1.0f, 0.0f));
        benchmark::DoNotOptimize(area.data());
    }
}

// The same writing into an area kept from one call to the next.
void BM_reused_single_area(benchmark::State& bench) {
    const std::int64_t n = bench.range(0);
    module_array<std::complex<float>> area;
    area.create(n * (n + 1), "single_area");
    for (auto _ : bench) {
        std::fill(area.data(), area.data() + area.size(), std::complex<float>(1.0f, 0.0f));
        benchmark::DoNotOptimize(area.data());
    }
}

// Registered order by order, so that the methods for one order run side by
// side under the same load.
const bool registered = [] {
    const std::pair<const char*, void (*)(benchmark::State&)> methods[] = {
        {"direct", BM_direct},
        {"mixed_precision", BM_mixed_precision},
        {"splitting", BM_splitting},
        {"fresh_single_area", BM_fresh_single_area},
        {"reused_single_area", BM_reused_single_area},
    };
    for (std::int64_t n : {1000, 2000, 4000})
        for (const auto& [name, function] : methods)
            benchmark::RegisterBenchmark(name, function)->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}();

}  // namespace
