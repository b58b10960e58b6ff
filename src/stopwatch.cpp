#include "stopwatch.h"

#include "records.h"
#include "run_error.h"
#include "text_io.h"

#include <string>

namespace quorvane {
namespace {

// Reads the integer in characters [first, first + width) of the time text
// (zero-based `first`), the way a fixed-width integer field is read: blanks
// count for nothing wherever they stand, one sign may come before the first
// digit, and any other character is a conversion error. Characters beyond the
// end of a short text read as blanks, so an all-blank field is 0.
std::int32_t read_clock_field(std::string_view text, std::size_t first, std::size_t width) {
    std::int32_t value = 0;
    bool negative = false;
    bool signed_already = false;
    bool digits_seen = false;
    for (std::size_t at = first; at < first + width && at < text.size(); ++at) {
        const char c = text[at];
        if (c == ' ') continue;
        if ((c == '+' || c == '-') && !signed_already && !digits_seen) {
            signed_already = true;
            negative = c == '-';
            continue;
        }
        if (c >= '0' && c <= '9') {
            digits_seen = true;
            value = value * 10 + (c - '0');  // at most three digits: no overflow
            continue;
        }
        throw run_error(exit_status::conversion_error,
                        "bad integer in the time of day \"" + std::string(text) + "\", characters " +
                            std::to_string(first + 1) + " to " + std::to_string(first + width));
    }
    return negative ? -value : value;
}

}  // namespace

double seconds_of_day(std::string_view time_text) {
    // hhmmss.sss: the point (character 7) is not read.
    const double hour = read_clock_field(time_text, 0, 2);
    const double minute = read_clock_field(time_text, 2, 2);
    const double second = read_clock_field(time_text, 4, 2);
    const double millisecond = read_clock_field(time_text, 7, 3);
    return ((hour * 3600.0 + minute * 60.0) + second) + millisecond * 0.001;
}

double clock_seconds() { return seconds_of_day(text_io::time_of_day_text()); }

void write_stage_time_between(std::int32_t segment_count, double start_seconds, double end_seconds) {
    static const layout timing_line("TR10, A, TR2, I6, TR2, F9.2, A, TR2");
    // Only the time of day is taken, so a stage across midnight shows a
    // negative figure; nothing corrects it.
    const double minutes = (end_seconds - start_seconds) / 60.0;
    write_layout(text_io::console_unit, timing_line, {"N = ", segment_count, minutes, " min   "});
}

void write_stage_time(const run_state& state, double start_seconds) {
    write_stage_time_between(state.segment_count, start_seconds, clock_seconds());
}

}  // namespace quorvane
