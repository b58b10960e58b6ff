/*
 * Builds one warning line for standard error: the current frequency in megahertz with three
 * decimals, only when freq_index names an entry of freq, then the method number and the reason.
 */
#include "run_warning.h"

#include "text_io.h"

#include <charconv>
#include <string>

namespace quorvane {

void warn_about_frequency(const run_state& state, std::int32_t method, std::string_view what) {
    std::string line = "quorvane: warning: ";
    // freq_index counts from 1, so 0 or a value past freq.size() leaves the frequency out.
    if (state.freq_index >= 1 && state.freq_index <= state.freq.size()) {
        // The frequency as the sweep's frequency line shows it, in MHz.
        char text[400];
        const double megahertz = state.freq[state.freq_index - 1] * 1e-6;
        // e.g. 3e8 Hz gives "300.000"; if to_chars fails, the frequency is left out.
        const auto written = std::to_chars(text, text + sizeof text, megahertz, std::chars_format::fixed, 3);
        if (written.ec == std::errc()) line += "f = " + std::string(text, written.ptr) + " MHz, ";
    }
    line += "method " + std::to_string(method) + ": ";
    line += what;
    text_io::write_error_line(line);
}

}  // namespace quorvane
