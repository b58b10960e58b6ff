// The cost of one matrix element against its floor, the Hankel function.
//
// Both benchmarks walk the same arguments: the distances from every matching
// point of a 200-segment circle of radius 0.5 m to every other, at 300 MHz.
// MatrixElement calls matrix_element for each (row, column) pair as the fill
// does; HankelFloor calls j0 and y0 on the same k * rho values, which is all
// the library work an element needs. The ratio of the two per-call times is
// what the element adds to the Hankel function.
#include "geometry.h"
#include "kernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace quorvane;

constexpr std::int32_t segments = 200;

struct fill_state {
    run_state state;
    std::vector<double> arguments;  // k * rho for every off-diagonal pair
    fill_state() {
        state.radius = 0.5;
        state.segment_count = segments;
        build_geometry(state);
        state.freq_count = 1;
        state.wavenumber.create(1, "wavenumber");
        state.wavenumber[0] = (3e8 * 6.283185307179586) / 299792458;
        state.freq_index = 1;
        for (std::int32_t i = 0; i < segments; ++i)
            for (std::int32_t j = 0; j < segments; ++j) {
                if (i == j) continue;
                const double dx = state.mid_x[j] - state.mid_x[i];
                const double dy = state.mid_y[j] - state.mid_y[i];
                arguments.push_back(state.wavenumber[0] * std::sqrt(dx * dx + dy * dy));
            }
    }
};

fill_state& shared_state() {
    static fill_state s;
    return s;
}

void MatrixElement(benchmark::State& bench) {
    const run_state& state = shared_state().state;
    std::int64_t calls = 0;
    for (auto _ : bench) {
        for (std::int32_t i = 0; i < segments; ++i) {
            const double xo = state.mid_x[i];
            const double yo = state.mid_y[i];
            for (std::int32_t j = 1; j <= segments; ++j) {
                if (j - 1 == i) continue;  // the self term is not a Hankel call
                benchmark::DoNotOptimize(matrix_element(state, xo, yo, j));
            }
        }
        calls += segments * (segments - 1);
    }
    bench.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void HankelFloor(benchmark::State& bench) {
    const std::vector<double>& arguments = shared_state().arguments;
    std::int64_t calls = 0;
    for (auto _ : bench) {
        for (double x : arguments) {
            benchmark::DoNotOptimize(::j0(x));
            benchmark::DoNotOptimize(::y0(x));
        }
        calls += static_cast<std::int64_t>(arguments.size());
    }
    bench.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(MatrixElement)->Unit(benchmark::kMillisecond);
BENCHMARK(HankelFloor)->Unit(benchmark::kMillisecond);
