// driver: one run, from input.dat to the closing line.
//
// main_program writes the banner, reads the parameters, builds the geometry,
// prepares the run, then for every frequency writes its line and fills,
// solves and evaluates, and hands the frequency's records in both result
// files over to the system; it finishes the run and writes the closing line.
// Whatever a stage raises passes through unchanged: the entry point
// (main.h) turns it into the exit status.
#pragma once

#include <cstdint>

namespace quorvane {

void main_program();

// The sweep's next frequency index after `index`, in a sweep of `count`
// frequencies counted from 1; 0 when the sweep ends after `index` (also when
// `index` is the largest 32-bit index, with nothing beyond it to count to).
std::int32_t next_frequency(std::int32_t index, std::int32_t count);

}  // namespace quorvane
