#include "splitting.h"

#include "direct.h"
#include "lapack.h"
#include "records.h"
#include "text_io.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

namespace quorvane {
namespace {

// The longest command a pause runs, in characters, its line end not counted.
constexpr std::size_t longest_command = 1023;

// 100 times the Euclidean norm of v - r over that of v: the relative
// residual in percent. Each squared modulus is the square of the modulus, and
// every operation is rounded in the order written.
double residual_percentage(std::int32_t n, const complex* v, const complex* r) {
    double residual_sum = 0.0;
    double excitation_sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double dr = v[i].real() - r[i].real();
        const double di = v[i].imag() - r[i].imag();
        const double a = std::sqrt(dr * dr + di * di);
        residual_sum = residual_sum + a * a;
        const double b = std::sqrt(v[i].real() * v[i].real() + v[i].imag() * v[i].imag());
        excitation_sum = excitation_sum + b * b;
    }
    return std::sqrt(residual_sum / excitation_sum) * 100.0;
}

std::string steps_taken(std::int32_t count) {
    return std::to_string(count) + (count == 1 ? " step" : " steps");
}

// The error with two decimals, as the iteration record shows it, without
// the record's leading blanks.
std::string error_text(double error) {
    const std::string field = render_fixed(error, 320, 2);
    return field.substr(field.find_first_not_of(' '));
}

}  // namespace

std::string solve_splitting(run_state& state, std::int32_t& solve_status) {
    const std::int32_t n = state.segment_count;
    if (n < 1) return {};  // nothing to invert or iterate

    const complex one(1.0, 0.0);
    const complex zero(0.0, 0.0);
    const complex minus_one(-1.0, -0.0);
    const lapack_int one_column = 1;
    const lapack_int increment = 1;
    const float stop_bound = 1.0f;

    complex* const inverse = state.z_matrix.data();
    complex* const v = state.excitation.data();

    // The large part L is replaced by its inverse B.
    {
        module_array<std::int32_t> pivots;
        pivots.create(std::max(n, 0), "pivots");
        LAPACK_zgetrf(&n, &n, inverse, &n, pivots.data(), &solve_status);
        if (solve_status > 0) {
            // An exactly zero pivot: L has no inverse to iterate with (an
            // empty large part, when the threshold is not a number, is one
            // such L). No iterate is made, and there are no currents.
            pivots.release();
            fill_not_a_number(n, v);
            return "the large part of the matrix is exactly singular";
        }

        module_array<complex> inverse_work;
        inverse_work.create(1, "inverse_work");
        std::int32_t inverse_work_length = -1;
        LAPACK_zgetri(&n, inverse, &n, pivots.data(), inverse_work.data(), &inverse_work_length, &solve_status);
        // One element more than the whole part of the length asked for.
        inverse_work_length = static_cast<std::int32_t>(std::floor(inverse_work[0].real())) + 1;
        inverse_work.release();
        inverse_work.create(std::max(inverse_work_length, 0), "inverse_work");
        LAPACK_zgetri(&n, inverse, &n, pivots.data(), inverse_work.data(), &inverse_work_length, &solve_status);

        pivots.release();
        inverse_work.release();
    }

    const layout iteration_line("TR12, A, I3, TR5, A, F8.2, A");
    auto residual = [&] {
        zgemv_("N", &n, &n, &one, state.z_full.data(), &n, state.iterate_new.data(), &increment, &zero,
               state.residual_product.data(), &increment, 1);
        return residual_percentage(n, v, state.residual_product.data());
    };
    auto report = [&](std::int32_t count, double error) {
        write_layout(text_io::console_unit, iteration_line, {"iteration = ", count, "error = ", error, " %"});
    };

    // x(0) = B v.
    std::int32_t iteration_count = 0;
    zgemv_("N", &n, &n, &one, inverse, &n, v, &increment, &zero, state.iterate_new.data(), &increment, 1);
    LAPACK_zlacpy("A", &n, &one_column, state.iterate_new.data(), &n, state.iterate_old.data(), &n);
    double iteration_error = residual();
    report(iteration_count, iteration_error);

    // x(k) = B (v - S x(k-1)), with a pause after every step, while the
    // residual is above 1 % (a not-a-number residual ends it too), and while
    // the iterate still changes: an iterate equal to the one before, bit for
    // bit, is the input of the next step as it was of this one, so no further
    // step could change anything.
    bool stalled = false;
    if (iteration_error > static_cast<double>(stop_bound)) {
        do {
            ++iteration_count;
            LAPACK_zlacpy("A", &n, &one_column, v, &n, state.iterate_rhs.data(), &n);
            zgemv_("N", &n, &n, &minus_one, state.z_small.data(), &n, state.iterate_old.data(), &increment, &one,
                   state.iterate_rhs.data(), &increment, 1);
            zgemv_("N", &n, &n, &one, inverse, &n, state.iterate_rhs.data(), &increment, &zero,
                   state.iterate_new.data(), &increment, 1);
            iteration_error = residual();
            report(iteration_count, iteration_error);
            stalled = std::memcmp(state.iterate_new.data(), state.iterate_old.data(),
                                  static_cast<std::size_t>(n) * sizeof(complex)) == 0;
            LAPACK_zlacpy("A", &n, &one_column, state.iterate_new.data(), &n, state.iterate_old.data(), &n);
            console_pause(state);
        } while (iteration_error > static_cast<double>(stop_bound) && !stalled);
    }

    LAPACK_zlacpy("A", &n, &one_column, state.iterate_new.data(), &n, v, &n);

    // The residual is not a number when the iterates have grown beyond every
    // bound (or the system itself holds a value that is not a number): the
    // iteration diverged. One that ends above the bound otherwise has
    // stalled. Either way what is left in excitation is no solution.
    if (std::isnan(iteration_error))
        return "the splitting iteration diverged after " + steps_taken(iteration_count);
    if (iteration_error > static_cast<double>(stop_bound))
        return "the splitting iteration stalled at an error of " + error_text(iteration_error) + " % after " +
               steps_taken(iteration_count) + ", its iterate no longer changing";
    return {};
}

void console_pause(run_state& state) {
    if (state.pausing_ended) return;
    // The wait may have no end but an interrupt: every record written so far
    // goes to the system first.
    text_io::hand_over_all();
    std::string reply;
    for (;;) {
        text_io::write_console_line("Type a command, or press Enter to continue.");
        const text_io::console_reply read = text_io::read_console_line(reply, longest_command);
        if (read == text_io::console_reply::ended) {
            state.pausing_ended = true;
            text_io::write_console_line("End of input: the iteration goes on without pausing.");
            return;
        }
        if (read == text_io::console_reply::too_long) {
            // Cut into pieces, a line would run text from inside its quotes
            // as commands of their own: it is not run at all.
            text_io::write_error_line("quorvane: the command is longer than " + std::to_string(longest_command) +
                                      " characters and was not run");
            continue;
        }
        // An empty line resumes; any other runs, its line feed included.
        if (reply.empty() || reply[0] == '\r' || reply[0] == '\n') return;
        text_io::run_command(reply);
    }
}

}  // namespace quorvane
