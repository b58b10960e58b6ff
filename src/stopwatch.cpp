#include "stopwatch.h"
namespace quorvane {
double clock_seconds() { return 0.0; }
double seconds_of_day(std::string_view) { return 0.0; }
void write_stage_time(const run_state&, double) {}
void write_stage_time_between(std::int32_t, double, double) {}
}  // namespace quorvane
