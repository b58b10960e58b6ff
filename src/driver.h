// driver: one run, from input.dat to the closing line.
//
// main_program writes the banner, reads the parameters, builds the geometry,
// prepares the run, then for every frequency writes its line and fills,
// solves and evaluates, and hands the frequency's records in both result
// files over to the system; it finishes the run and writes the closing line.
// Whatever a stage raises passes through unchanged: main() turns it into the
// exit status.
#pragma once

#include "run_state.h"

namespace quorvane {

void main_program();
void run(run_state& state);

}  // namespace quorvane
