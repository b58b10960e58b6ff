/*
 * Method 1 leaves the whole solve to LAPACK: zgetrf factorises the matrix in place, then zgetrs
 * substitutes once into rhs. The two helpers check a result vector for finiteness or fill it with
 * NaN.
 */
#include "direct.h"

#include "lapack.h"

#include <cmath>
#include <limits>

namespace quorvane {

bool solve_direct(const std::int32_t& n, complex* matrix, complex* rhs, std::int32_t& status) {
    const lapack_int one_column = 1;
    module_array<lapack_int> pivots;
    pivots.create(n, "pivots");
    LAPACK_zgetrf(&n, &n, matrix, &n, pivots.data(), &status);
    if (status > 0) {
        // An exactly zero pivot: the factors give no solution to take.
        fill_not_a_number(n, rhs);
        return false;
    }
    // status now takes zgetrs's INFO, so after a success it reports the substitution rather than
    // the factorisation.
    LAPACK_zgetrs("N", &n, &one_column, matrix, &n, pivots.data(), rhs, &n, &status);
    return true;
}

bool all_finite(std::int64_t n, const complex* values) {
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isfinite(values[i].real()) || !std::isfinite(values[i].imag())) return false;
    return true;
}

void fill_not_a_number(std::int64_t n, complex* values) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::int64_t i = 0; i < n; ++i) values[i] = complex(nan, nan);
}

}  // namespace quorvane
