// Shared pieces of the benchmarks: the cylinder they all measure on, and a
// sink for the console records of the stages, which would otherwise flood
// the terminal between the timings.
#pragma once

#include "fill.h"
#include "geometry.h"
#include "run_state.h"
#include "text_io.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::bench_support {

// Console records go to `text` while the object lives; a benchmark clears it
// between iterations so that it does not grow without bound.
class console_sink {
public:
    console_sink() { text_io::capture_console(&text); }
    ~console_sink() { text_io::capture_console(nullptr); }
    console_sink(const console_sink&) = delete;
    console_sink& operator=(const console_sink&) = delete;
    std::string text;
};

// The benchmarks' cylinder as a run of one frequency has it before its fill:
// R = 0.5 m, N segments, 300 MHz, incidence 30 degrees, method 1; the
// matching points, the frequency table with that frequency current, and the
// matrix and right-hand side of method 1 (no result files are opened).
inline void set_up_cylinder(run_state& s, std::int32_t n) {
    s.radius = 0.5;
    s.segment_count = n;
    s.freq_min = 300e6;
    s.freq_max = 300e6;
    s.freq_count = 1;
    s.incidence_angle = (30.0 * 3.141592653589793) / 180;
    s.solve_method = 1;
    build_geometry(s);
    s.freq.create(1, "freq");
    s.wavenumber.create(1, "wavenumber");
    s.freq[0] = 300e6;
    s.wavenumber[0] = (300e6 * 6.283185307179586) / 299792458;
    s.freq_index = 1;
    s.z_matrix.create(static_cast<std::int64_t>(n) * n, "z_matrix");
    s.excitation.create(n, "excitation");
}

// fill_system with its records kept off the terminal.
inline void fill_quietly(run_state& s) {
    console_sink quiet;
    fill_system(s);
}

// The cylinder's system of order n filled for `method`, made once per order
// and method and kept for the whole benchmark run: its run state (with
// currents.dat on a unit that writes to /dev/null) and a copy of the matrix
// and of the right-hand side to start every solve from.
struct filled_system {
    run_state state;
    std::vector<complex> matrix;  // Z, column by column
    std::vector<complex> rhs;     // v
};

inline filled_system& system_for(std::int32_t n, std::int32_t method = 1) {
    constexpr int currents_unit = 81;
    static std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<filled_system>> systems;
    auto& slot = systems[{n, method}];
    if (!slot) {
        slot = std::make_unique<filled_system>();
        run_state& s = slot->state;
        set_up_cylinder(s, n);
        s.solve_method = method;
        fill_quietly(s);
        slot->matrix.assign(s.z_matrix.data(), s.z_matrix.data() + s.z_matrix.size());
        slot->rhs.assign(s.excitation.data(), s.excitation.data() + s.excitation.size());
        if (!text_io::is_connected(currents_unit)) text_io::open_output(currents_unit, "/dev/null");
        s.unit_currents = currents_unit;
    }
    return *slot;
}

}  // namespace quorvane::bench_support
