// direct: method 1, the direct solution of one system, and the marks that
// every method leaves on a frequency without a solution.
//
// solve_direct factorises the order-n `matrix` (LU with partial pivoting, in
// place: the matrix is left holding the factors) and solves matrix x = `rhs`
// for one right-hand side, x replacing `rhs`. `status` receives the library's
// INFO. Returns false when the factorisation meets an exactly zero pivot:
// there is then no solution, and `rhs` is filled with not-a-number. Needs
// n >= 1; takes and gives back an n-entry pivot array (storage errors 41 and
// 179 may be raised).
//
// all_finite tells whether every real and imaginary part of the n values is
// finite; fill_not_a_number sets every part to a quiet NaN.
#pragma once

#include "storage.h"

#include <cstdint>

namespace quorvane {

[[nodiscard]] bool solve_direct(const std::int32_t& n, complex* matrix, complex* rhs, std::int32_t& status);

[[nodiscard]] bool all_finite(std::int64_t n, const complex* values);
void fill_not_a_number(std::int64_t n, complex* values);

}  // namespace quorvane
