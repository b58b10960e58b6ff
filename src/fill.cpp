#include "fill.h"

#include "kernels.h"
#include "records.h"
#include "stopwatch.h"
#include "text_io.h"
#include "threads.h"

#include <cmath>
#include <cstdint>

namespace quorvane {
namespace {

// |z| as a plain root of the sum of squares (not a scaled hypotenuse), so the
// split is decided on exactly this value.
double magnitude(const complex& z) {
    const double re = z.real();
    const double im = z.imag();
    return std::sqrt(re * re + im * im);
}

// Methods 1 and 2: every element of the matrix, column by column. Each column
// is one worker's job; the elements do not depend on the order in which they
// are computed, so the matrix is the same to the last bit for any number of
// threads. The columns are handed out in small batches as workers come free
// rather than in fixed shares: right after a solution the linear-algebra
// library's own threads still hold some cores for a while, and fixed shares
// would leave the fill waiting for its slowest worker.
void fill_whole_matrix(run_state& state) {
    const std::int32_t n = state.segment_count;
    const run_state& reading = state;
    complex* const z = state.z_matrix.data();
    const int team = threads::fill_team(n);
#pragma omp parallel for num_threads(team) schedule(dynamic, 8)
    for (std::int32_t j = 1; j <= n; ++j) {
        complex* const column = z + static_cast<std::int64_t>(j - 1) * n;
        for (std::int32_t i = 1; i <= n; ++i)
            column[i - 1] = matrix_element(reading, reading.mid_x[i - 1], reading.mid_y[i - 1], j);
    }
}

// Method 3: the whole matrix into z_full, and its split at `threshold` into
// the large part (z_matrix) and the small part (z_small). The counts of the
// two parts are summed over the workers; integer sums are exact in any order.
void fill_split_matrix(run_state& state, double threshold, std::int64_t& large_count, std::int64_t& small_count) {
    const std::int32_t n = state.segment_count;
    const run_state& reading = state;
    complex* const full = state.z_full.data();
    complex* const large = state.z_matrix.data();
    complex* const small = state.z_small.data();
    std::int64_t large_sum = 0;
    std::int64_t small_sum = 0;
    const int team = threads::fill_team(n);
#pragma omp parallel for num_threads(team) schedule(dynamic, 8) reduction(+ : large_sum, small_sum)
    for (std::int32_t j = 1; j <= n; ++j) {
        const std::int64_t offset = static_cast<std::int64_t>(j - 1) * n;
        for (std::int32_t i = 1; i <= n; ++i) {
            const complex z = matrix_element(reading, reading.mid_x[i - 1], reading.mid_y[i - 1], j);
            const std::int64_t at = offset + (i - 1);
            full[at] = z;
            // Strictly greater: an element equal to the threshold, and one
            // whose magnitude is not a number, belongs to the small part.
            if (magnitude(z) > threshold) {
                large[at] = z;
                small[at] = complex(0.0, 0.0);
                ++large_sum;
            } else {
                large[at] = complex(0.0, 0.0);
                small[at] = z;
                ++small_sum;
            }
        }
    }
    large_count = large_sum;
    small_count = small_sum;
}

// A count as the shares are formed from it: rounded to single precision
// (exact up to 16777216) and widened back. Beyond that the rounding shows:
// N = 4097 with one large element gives a small share of exactly 100 %.
double widened(std::int64_t count) { return static_cast<double>(static_cast<float>(count)); }

}  // namespace

void fill_system(run_state& state) {
    static const layout title("TR10, A");
    const int console = text_io::console_unit;
    write_layout(console, title, {"Matrix Filling..."});
    const double start = clock_seconds();

    const std::int32_t n = state.segment_count;
    for (std::int32_t i = 1; i <= n; ++i)
        state.excitation[i - 1] = incident_field(state, state.mid_x[i - 1], state.mid_y[i - 1]);

    const std::int32_t method = state.solve_method;
    if (method == 1 || method == 2) {
        fill_whole_matrix(state);
    } else if (method == 3 && n >= 1) {
        // With no segment there is no element (1, 1) to set the threshold,
        // no matrix and no share to print.
        const complex z11 = matrix_element(state, state.mid_x[0], state.mid_y[0], 1);
        const double threshold = (magnitude(z11) * 15.0) / 100.0;
        std::int64_t large_count = 0;
        std::int64_t small_count = 0;
        fill_split_matrix(state, threshold, large_count, small_count);
        // N * N in 64 bits, so that orders beyond 46340 still give shares
        // that add up to 100.
        const std::int64_t total = static_cast<std::int64_t>(n) * n;
        const double large_share = (widened(large_count) * 100.0) / widened(total);
        const double small_share = (100.0 * widened(small_count)) / widened(total);
        write_free(console, {"Z1: ", large_share, " %"});
        write_free(console, {"Z2: ", small_share, " %"});
    }

    write_stage_time(state, start);
}

}  // namespace quorvane
