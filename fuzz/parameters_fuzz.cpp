// Fuzzer of the parameter file reader: any bytes must either give parameters
// or end with a run error of status 24, 59 or 64, never crash; a file without
// carriage returns must read exactly like the same file with CR LF line ends;
// and the bytes must read alike whatever the size of the pieces they pass in.
#include "parameters.h"
#include "run_error.h"
#include "run_state.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace quorvane;

struct outcome {
    int status = 0;
    std::string message;
    std::uint64_t reals[6] = {};
    std::int32_t integers[4] = {};
    std::string output_dir;

    bool operator==(const outcome&) const = default;
};

outcome read(std::string_view bytes, std::size_t piece_size = input_piece_length) {
    outcome result;
    run_state state;
    try {
        parse_parameters(bytes, state, piece_size);
    } catch (const run_error& failure) {
        result.status = failure.status();
        result.message = failure.what();
        if (result.status != exit_status::end_of_file && result.status != exit_status::syntax_error &&
            result.status != exit_status::conversion_error)
            std::abort();
        if (result.message.rfind("input.dat, unit 11, read ", 0) != 0) std::abort();
        return result;
    }
    // Read values are finite: infinity and not-a-number are refused and
    // overflow is an error. The angle is left out: a finite angle in
    // degrees can overflow when it is multiplied by pi.
    const double reals[] = {state.radius, state.freq_min, state.freq_max, state.receiver_x, state.receiver_y};
    for (double value : reals)
        if (!std::isfinite(value)) std::abort();
    if (std::isnan(state.incidence_angle)) std::abort();
    if (state.output_dir.size() != output_dir_length) std::abort();

    const double all[] = {state.radius, state.freq_min, state.freq_max, state.incidence_angle, state.receiver_x,
                          state.receiver_y};
    for (int i = 0; i < 6; ++i) result.reals[i] = std::bit_cast<std::uint64_t>(all[i]);
    result.integers[0] = state.segment_count;
    result.integers[1] = state.freq_count;
    result.integers[2] = state.spare_parameter;
    result.integers[3] = state.solve_method;
    result.output_dir = state.output_dir;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const outcome plain = read(bytes);
    // Pieces of one byte, and of a size that the bytes choose.
    if (!(read(bytes, 1) == plain)) std::abort();
    if (size > 0 && !(read(bytes, 1 + data[0] % 16) == plain)) std::abort();
    if (bytes.find('\r') == std::string_view::npos) {
        std::string windows;
        windows.reserve(size + size / 8);
        for (char c : bytes) {
            if (c == '\n') windows.push_back('\r');
            windows.push_back(c);
        }
        if (!(read(windows) == plain)) std::abort();
    }
    return 0;
}
