// kernels: the two fields of the method of moments, at the current frequency.
//
// Both read the run state (freq_index, wavenumber, segment_length, mid_x,
// mid_y, incidence_angle) and change nothing; k is always
// wavenumber[freq_index - 1] at the moment of the call. Every operation is
// done in the order written in kernels.cpp, so results are reproducible to
// the last bit. Nothing is raised.
#pragma once

#include "run_state.h"

#include <cstdint>

namespace quorvane {

// H0(2)(x) = J0(x) - j Y0(x), from the C library's j0 and y0. For x < 0 it
// is the continuation to arg x = pi (3 J0(|x|) - j Y0(|x|)); at x = 0, where
// the function has no finite value, and for a not-a-number x, both parts are
// not-a-number.
complex hankel2_order0(double x);

// The field at (xo, yo) of segment j (1..N) carrying unit current:
// (eta k d / 4) H0(2)(k rho), rho being the distance to matching point j, or
// the self term (eta k d / 4)(1 - j (2/pi) ln(gamma k d / (4e))) when rho is
// below 1e-12.
complex matrix_element(const run_state& state, double xo, double yo, std::int32_t j);

// The incident plane wave at (x, y): exp(+j k (x cos phi + y sin phi)).
complex incident_field(const run_state& state, double x, double y);

}  // namespace quorvane
