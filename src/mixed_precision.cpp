#include "mixed_precision.h"

#include "direct.h"
#include "lapack.h"

#include <complex>
#include <cstdint>

namespace quorvane {

bool mixed_precision_takes(std::int32_t n) {
    const std::int64_t elements = std::int64_t{n} * (std::int64_t{n} + 1);
    return elements <= INT32_MAX;
}

bool solve_mixed_precision(const std::int32_t& n, complex* matrix, complex* rhs, std::int32_t& status,
                           module_array<std::complex<float>>& single_area) {
    // An empty system has the empty solution; the library would reject its
    // leading dimension of 0.
    if (n < 1) {
        status = 0;
        return true;
    }

    // The five work arrays of ZCGESV, taken in this order; all but the
    // single-precision area are given back, in the same order, once the
    // solution is in place.
    const std::int64_t order = n;
    const std::int64_t single_count = order * (order + 1);
    module_array<std::int32_t> pivots;
    module_array<complex> residual;
    module_array<double> real_work;
    module_array<complex> solution;
    pivots.create(order, "pivots");
    residual.create(order, "residual");
    if (!single_area.exists() || single_area.size() != single_count) {
        single_area.release();
        single_area.create(single_count, "single_area");
    }
    real_work.create(order, "real_work");
    solution.create(order, "solution");

    const lapack_int one_column = 1;
    const lapack_int increment = 1;
    lapack_int refinement_steps = 0;
    LAPACK_zcgesv(&n, &one_column, matrix, &n, pivots.data(), rhs, &n, solution.data(), &n, residual.data(),
                  single_area.data(), real_work.data(), &refinement_steps, &status);

    bool solved = true;
    bool solve_again_directly = false;
    if (refinement_steps >= 0) {
        if (all_finite(order, solution.data())) {
            // The refined single-precision solution.
            zcopy_(&n, solution.data(), &increment, rhs, &increment);
        } else {
            // The refinement claims success, yet its convergence test let
            // through a solution that is not finite (near the bottom of the
            // single-precision range, for instance). The library has left
            // the matrix and the right-hand side as they were given: the
            // direct method solves them in double precision below, once the
            // work arrays are given back.
            solve_again_directly = true;
        }
    } else {
        // The refinement was abandoned (single-precision overflow, a singular
        // single-precision factor or no convergence): the library then solved
        // again in double precision, unless even that factor is singular.
        const bool singular = status > 0;
        status = -1000;
        if (singular) {
            fill_not_a_number(order, rhs);
            solved = false;
        } else {
            zcopy_(&n, solution.data(), &increment, rhs, &increment);
        }
    }

    pivots.release();
    residual.release();
    real_work.release();
    solution.release();
    if (solve_again_directly) solved = solve_direct(n, matrix, rhs, status);
    return solved;
}

}  // namespace quorvane
