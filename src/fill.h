// fill: the linear system of the current frequency.
//
// fill_system writes "Matrix Filling...", then fills excitation with the
// incident field at the matching points (every method) and, for methods 1
// and 2, z_matrix with every matrix element; for method 3 it fills z_full and
// splits it by magnitude at 15 % of |z(1,1)| into z_matrix (large part) and
// z_small (small part), printing the share of each. It ends with the timing
// record. The columns are filled on worker threads; every element is the same
// to the last bit whatever the thread count.
#pragma once

#include "run_state.h"

namespace quorvane {

void fill_system(run_state& state);

}  // namespace quorvane
