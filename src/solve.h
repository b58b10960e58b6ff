// solve: the solution of the current frequency's system.
//
// solve_system writes "Matrix Solving...", solves z x = v by the method that
// solve_method selects (1 direct LU, 2 mixed precision, 3 splitting
// iteration; any other value leaves excitation as the fill left it), writes
// the timing record and then the N segment currents (excitation) to
// currents.dat. A frequency without a solution gets one warning line on
// standard error naming it and the method: a matrix found exactly singular,
// and currents of methods 1 to 3 that are not all finite, give not-a-number
// currents throughout; a splitting iteration that diverged or stalled keeps
// its last iterate, which is no solution.
#pragma once

#include "run_state.h"

namespace quorvane {

void solve_system(run_state& state);

}  // namespace quorvane
