#include "solve.h"

#include "lapack.h"
#include "mixed_precision.h"
#include "records.h"
#include "run_warning.h"
#include "splitting.h"
#include "stopwatch.h"
#include "text_io.h"
#include "threads.h"

#include <cstdint>
#include <limits>
#include <string>

namespace quorvane {
namespace {

// Beyond this order N * (N + 1) no longer fits the 32-bit counts that the
// mixed-precision library routine works with.
constexpr std::int32_t largest_mixed_precision_order = 46340;

// Method 1: LU factorisation with partial pivoting in place, then one solve;
// the currents replace the excitation. When the factorisation meets an exactly
// zero pivot there is no solution to take from the factors: the excitation is
// then filled with not-a-number and false is returned, as the mixed-precision
// method does.
bool solve_direct(run_state& state, std::int32_t& solve_status) {
    const lapack_int n = state.segment_count;
    const lapack_int one = 1;
    module_array<lapack_int> pivots;
    pivots.create(n, "pivots");
    LAPACK_zgetrf(&n, &n, state.z_matrix.data(), &n, pivots.data(), &solve_status);
    if (solve_status > 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::int32_t i = 1; i <= n; ++i) state.excitation[i - 1] = complex(nan, nan);
        return false;
    }
    LAPACK_zgetrs("N", &n, &one, state.z_matrix.data(), &n, pivots.data(), state.excitation.data(), &n,
                  &solve_status);
    return true;
}

}  // namespace

void solve_system(run_state& state) {
    threads::use_solve_team(state.segment_count, state.solve_method);
    static const layout title("TR10, A");
    static const layout current_row("TR2, E12.5, TR2, E12.5");
    const int console = text_io::console_unit;
    write_layout(console, title, {"Matrix Solving..."});
    const double start = clock_seconds();

    std::int32_t solve_status = 0;
    const std::int32_t method = state.solve_method;
    const std::int32_t n = state.segment_count;
    // A system of no equations has nothing to solve, and the library takes no
    // order below 1: no method is called then.
    if (n >= 1) {
        bool solved = true;
        if (method == 1) {
            solved = solve_direct(state, solve_status);
        } else if (method == 2) {
            if (n > largest_mixed_precision_order) {
                warn_about_frequency(state, method,
                                     "order " + std::to_string(n) +
                                         " is beyond the mixed-precision solver; solved by the direct method");
                solved = solve_direct(state, solve_status);
            } else {
                solved = solve_mixed_precision(state.segment_count, state.z_matrix.data(), state.excitation.data(),
                                               solve_status, state.single_area);
            }
        } else if (method == 3) {
            solve_splitting(state, solve_status);
        }
        // A system with no solution: the method has left not-a-number
        // currents, so the result files show plainly that there is none; the
        // user is told which frequency, and the sweep goes on.
        if (!solved)
            warn_about_frequency(state, method,
                                 "the matrix is exactly singular; the currents of this frequency are written as NaN");
    }

    write_stage_time(state, start);

    for (std::int32_t i = 1; i <= n; ++i) {
        const complex& x = state.excitation[i - 1];
        write_layout(state.unit_currents, current_row, {x.real(), x.imag()});
    }
}

}  // namespace quorvane
