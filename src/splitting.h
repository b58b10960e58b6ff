// splitting: method 3, the splitting iteration, and the console pause.
//
// solve_splitting inverts the large part (z_matrix, replaced by its inverse
// B), then iterates x(0) = B v, x(k) = B (v - S x(k-1)) until the residual
// against z_full is 1 % of v or less (or not a number), writing one record per
// iterate and pausing at the console after every step; the last iterate goes
// into excitation. An iterate equal to the one before, bit for bit, ends the
// iteration too (after that step's pause): it has stalled. Returns why the
// currents left in excitation are no solution, or nothing when the iteration
// converged: a large part with an exactly zero pivot (no iterate is made and
// excitation is filled with not-a-number), an iteration that diverged (it
// ended on a not-a-number error), or one that stalled above 1 %. Writes
// nothing to standard error; solve_system gives the warning. Does nothing
// when segment_count < 1.
//
// console_pause hands every result record written so far over to the
// system, then writes a prompt and reads one line of standard input, taking
// nothing from the input beyond that line; an empty line (its first
// character a carriage return or a line feed) resumes, any other line runs as
// one command of /bin/sh and the prompt repeats. A line ended by CR LF runs
// as the same command ended by LF. A line longer than 1023 characters (its
// line end not counted) is read whole and not run: a message on standard
// error says so and the prompt repeats. At end of input it resumes, says once
// that it will not pause again, and sets the run's pausing_ended: the run
// does not pause again.
#pragma once

#include "run_state.h"

#include <cstdint>
#include <string>

namespace quorvane {

[[nodiscard]] std::string solve_splitting(run_state& state, std::int32_t& solve_status);
void console_pause(run_state& state);

}  // namespace quorvane
