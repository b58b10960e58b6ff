// mixed_precision: method 2, a single-precision factorisation refined in
// double precision (ZCGESV).
//
// solve_mixed_precision solves the order-n system `matrix` x = `rhs` and puts
// x into `rhs`: the refined solution, or, when the library abandoned the
// refinement and solved again in double precision, that solution. A refined
// solution that is not finite, though the library reports success, is not
// taken: the direct method then solves the system in double precision.
// `status` receives the library's INFO (the direct method's INFO after such a
// second solution), or -1000 when the refinement was abandoned. The matrix
// may be overwritten by factors. Returns false only when the matrix was found
// exactly singular: there is no solution, and `rhs` is then filled with
// not-a-number. The single-precision work area is
// `single_area`, created with n * (n + 1) elements unless it has that size
// already, and kept for the next call; the other work arrays are taken and
// released inside the call (storage errors 41 and 179 may be raised).
#pragma once

#include "run_state.h"

#include <cstdint>

namespace quorvane {

// Whether the mixed-precision routine takes an order-n system: N * (N + 1)
// must fit the 32-bit counts it works with, which holds up to N = 46340.
// Method 2 solves a larger system by the direct method.
bool mixed_precision_takes(std::int32_t n);

[[nodiscard]] bool solve_mixed_precision(const std::int32_t& n, complex* matrix, complex* rhs, std::int32_t& status,
                                         module_array<std::complex<float>>& single_area);

}  // namespace quorvane
