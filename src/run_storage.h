// run_storage: what a run creates before its sweep and releases after it.
//
// check_run_storage checks, from the parameters alone and before anything
// is made, that everything the run will hold and map can be had: the
// matching points and the frequency table, the working storage (three N by
// N matrices and five N-vectors, whatever the method), method 2's
// single-precision copy, and the linear-algebra library's work buffers and
// the stacks of the threads (threads::team_storage_bytes). They are counted
// once, against the memory the machine or the process's control group can
// still give, and against the address space the process may still map under
// its address-space and data-size limits. The driver calls it before the
// geometry is built, so that a run too big for the machine ends at once,
// before any array is made and before a result file is emptied. Raises 41
// (its message names the limit) or 179.
//
// prepare_run creates and fills the frequency table (freq and wavenumber,
// max(freq_count, 0) entries) and checks it: a frequency or a wavenumber that
// is not finite (the step between frequencies overflows double precision,
// say) ends the run with 64, naming the first such frequency and the three
// frequency parameters. Only then does it open the result files, and it
// creates the working storage. finish_run closes the result files and
// releases every array of the run, the matching points included. Raised: the
// result-file failures, 64, and 41 or 179 from an array that cannot be had.
#pragma once

#include "run_state.h"

namespace quorvane {

void check_run_storage(const run_state& state);
void prepare_run(run_state& state);
void finish_run(run_state& state);

}  // namespace quorvane
