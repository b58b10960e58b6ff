// run_warning: a warning about one frequency's solution, on standard error.
//
// warn_about_frequency writes one line,
//   quorvane: warning: f = 300.000 MHz, method 3: <what>
// naming the current frequency (freq_index; left out when it names no
// frequency) and the method. The run goes on; the exit status is unchanged.
#pragma once

#include "run_state.h"

#include <cstdint>
#include <string_view>

namespace quorvane {

void warn_about_frequency(const run_state& state, std::int32_t method, std::string_view what);

}  // namespace quorvane
