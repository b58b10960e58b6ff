// solve: the solution of the current frequency's system.
//
// solve_system writes "Matrix Solving...", solves z x = v by the method that
// solve_method selects (1 direct LU, 2 mixed precision, 3 splitting
// iteration; any other value leaves excitation as the fill left it), writes
// the timing record and then the N segment currents (excitation) to
// currents.dat. A system the library finds exactly singular is reported on
// standard error and gives not-a-number currents for that frequency.
#pragma once

#include "run_state.h"

namespace quorvane {

void solve_system(run_state& state);

}  // namespace quorvane
