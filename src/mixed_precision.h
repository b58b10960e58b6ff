// mixed_precision: method 2, a single-precision factorisation refined in
// double precision (ZCGESV).
//
// solve_mixed_precision solves the order-n system `matrix` x = `rhs` and puts
// x into `rhs`. `status` receives the library's INFO, or -1000 when the
// refinement was abandoned. The matrix may be overwritten by factors.
#pragma once

#include "run_state.h"

#include <cstdint>

namespace quorvane {

void solve_mixed_precision(const std::int32_t& n, complex* matrix, complex* rhs, std::int32_t& status);

}  // namespace quorvane
