// mixed_precision: method 2, a single-precision factorisation refined in
// double precision (ZCGESV).
//
// solve_mixed_precision solves the order-n system `matrix` x = `rhs` and puts
// x into `rhs`: the refined solution, or, when the library abandoned the
// refinement and solved again in double precision, that solution. `status`
// receives the library's INFO, or -1000 when the refinement was abandoned.
// The matrix may be overwritten by factors. Returns false only when the
// library found the matrix exactly singular: there is no solution, and `rhs`
// is then filled with not-a-number. Work arrays are taken and released inside
// the call (storage errors 41 and 179 may be raised).
#pragma once

#include "run_state.h"

#include <cstdint>

namespace quorvane {

[[nodiscard]] bool solve_mixed_precision(const std::int32_t& n, complex* matrix, complex* rhs, std::int32_t& status);

}  // namespace quorvane
