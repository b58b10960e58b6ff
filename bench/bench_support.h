// Shared pieces of the benchmarks: the cylinder they all measure on, and a
// sink for the console records of the stages, which would otherwise flood
// the terminal between the timings.
#pragma once

#include "fill.h"
#include "geometry.h"
#include "run_state.h"
#include "text_io.h"

#include <cstdint>
#include <string>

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

}  // namespace quorvane::bench_support
