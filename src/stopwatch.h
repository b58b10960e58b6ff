// stopwatch: wall-clock time of the fill and of the solution.
//
// clock_seconds reads the local time of day (hhmmss.sss) and returns the
// seconds since midnight, ((h * 3600 + m * 60) + s) + ms * 0.001.
// write_stage_time reads the clock again and writes the timing record
// "N = " segment_count, (end - start) / 60 minutes, " min   " to the console.
// No date is taken: a stage across midnight shows negative minutes.
// A time text with a character that is not a digit, blank or sign raises
// run_error 64.
#pragma once

#include "run_state.h"

#include <cstdint>
#include <string_view>

namespace quorvane {

double clock_seconds();
double seconds_of_day(std::string_view time_text);
void write_stage_time(const run_state& state, double start_seconds);
// The same record for given clock values.
void write_stage_time_between(std::int32_t segment_count, double start_seconds, double end_seconds);

}  // namespace quorvane
