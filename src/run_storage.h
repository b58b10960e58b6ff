// run_storage: what a run creates before its sweep and releases after it.
//
// prepare_run opens the result files, creates and fills the frequency table
// (freq and wavenumber, max(freq_count, 0) entries) and creates the working
// storage (three N by N matrices and five N-vectors, whatever the method).
// finish_run closes the result files and releases every array of the run,
// the matching points included. Raised: the result-file failures, and 41 or
// 179 when storage cannot be had (checked before any large array is taken).
//
// check_run_storage makes the same storage check from the parameters alone,
// counting besides the matching points and the frequency table that come
// before the working storage: the driver calls it before the geometry is
// built, so that a run too big for the machine ends at once, before any array
// is made and before a result file is emptied. Raises 41 or 179.
#pragma once

#include "run_state.h"

namespace quorvane {

void check_run_storage(const run_state& state);
void prepare_run(run_state& state);
void finish_run(run_state& state);

}  // namespace quorvane
