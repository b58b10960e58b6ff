// splitting: method 3, the splitting iteration, and the console pause.
//
// solve_splitting inverts the large part (z_matrix, replaced by its inverse
// B), then iterates x(0) = B v, x(k) = B (v - S x(k-1)) until the residual
// against z_full is 1 % of v or less (or not a number), writing one record per
// iterate and pausing at the console after every step; the last iterate goes
// into excitation. console_pause writes a prompt, reads one line of standard
// input; an empty line resumes, anything else runs as a command and the
// prompt repeats; at end of input it resumes and pauses no more in this run.
#pragma once

#include "run_state.h"

#include <cstdint>

namespace quorvane {

void solve_splitting(run_state& state, std::int32_t& solve_status);
void console_pause();

}  // namespace quorvane
