// lapack: the LAPACK and BLAS routines the solvers call, through the Fortran
// interface: 32-bit integers, every argument by reference, and a hidden
// length after the arguments for each character argument. Nothing else.
#pragma once

#include <complex>
#include <cstddef>

#ifndef lapack_complex_float
#define lapack_complex_float std::complex<float>
#endif
#ifndef lapack_complex_double
#define lapack_complex_double std::complex<double>
#endif
#include <lapack.h>

extern "C" {
void zgemv_(const char* trans, const lapack_int* m, const lapack_int* n, const std::complex<double>* alpha,
            const std::complex<double>* a, const lapack_int* lda, const std::complex<double>* x,
            const lapack_int* incx, const std::complex<double>* beta, std::complex<double>* y,
            const lapack_int* incy, std::size_t trans_length);
void zcopy_(const lapack_int* n, const std::complex<double>* x, const lapack_int* incx, std::complex<double>* y,
            const lapack_int* incy);
}
