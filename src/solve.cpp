#include "solve.h"

#include "direct.h"
#include "mixed_precision.h"
#include "records.h"
#include "run_warning.h"
#include "splitting.h"
#include "stopwatch.h"
#include "text_io.h"
#include "threads.h"

#include <cstdint>
#include <string>

namespace quorvane {
namespace {

// Why a method found no solution, when it found the matrix exactly singular.
constexpr const char* singular_matrix = "the matrix is exactly singular";

}  // namespace

void solve_system(run_state& state) {
    threads::use_solve_team(state.segment_count);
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
        // What goes on standard error for this frequency: at most one line.
        std::string warning;
        // Why the currents the method leaves are no solution; empty when
        // they are one.
        std::string no_solution;
        complex* const matrix = state.z_matrix.data();
        complex* const currents = state.excitation.data();
        if (method == 1) {
            if (!solve_direct(n, matrix, currents, solve_status)) no_solution = singular_matrix;
        } else if (method == 2) {
            if (!mixed_precision_takes(n)) {
                warning = "order " + std::to_string(n) +
                          " is beyond the mixed-precision solver; solved by the direct method";
                if (!solve_direct(n, matrix, currents, solve_status)) no_solution = singular_matrix;
            } else if (!solve_mixed_precision(state.segment_count, matrix, currents, solve_status,
                                              state.single_area)) {
                no_solution = singular_matrix;
            }
        } else if (method == 3) {
            no_solution = solve_splitting(state, solve_status);
        }
        // Currents that are not all finite are no solution, whatever the
        // method reported: they are written as not-a-number throughout, so
        // the result files show plainly that there is none. The user is told
        // which frequency, and the sweep goes on.
        if (method >= 1 && method <= 3) {
            if (!all_finite(n, currents)) {
                fill_not_a_number(n, currents);
                if (no_solution.empty()) no_solution = "the solution is not finite";
                no_solution += "; the currents of this frequency are written as NaN";
            } else if (!no_solution.empty()) {
                no_solution += "; the currents of this frequency are not a solution";
            }
        }
        if (!no_solution.empty()) warning += (warning.empty() ? "" : "; ") + no_solution;
        if (!warning.empty()) warn_about_frequency(state, method, warning);
    }

    write_stage_time(state, start);

    for (std::int32_t i = 1; i <= n; ++i) {
        const complex& x = state.excitation[i - 1];
        write_layout(state.unit_currents, current_row, {x.real(), x.imag()});
    }
}

}  // namespace quorvane
