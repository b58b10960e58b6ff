// Method 2 against a direct double-precision solve of the same system, on
// the paths the library can take: refined, fallen back to double precision,
// and no solution at all.
#include "mixed_precision.h"

#include "storage.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace testing_support;

// A diagonally dominant system whose element (1, 1) lies beyond the range of
// single precision: narrowing the matrix overflows.
linear_system beyond_single_range() {
    linear_system s;
    s.n = 5;
    s.matrix.resize(25);
    s.rhs.resize(5);
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 5; ++i) s.matrix[i + 5 * j] = complex(0.1 * (i + 1), -0.05 * (j + 1));
        s.matrix[j + 5 * j] = complex(4.0 + j, 1.0);
        s.rhs[j] = complex(1.0 + j, 2.0 - j);
    }
    s.matrix[0] = complex(5e38, 1e38);
    return s;
}

// The Hilbert matrix of order 10 (condition about 1e13): single precision
// cannot refine it, the library solves again in double precision.
linear_system ill_conditioned() {
    linear_system s;
    s.n = 10;
    s.matrix.resize(100);
    s.rhs.resize(10);
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 10; ++i) s.matrix[i + 10 * j] = complex(1.0 / (i + j + 1), 0.0);
        s.rhs[j] = complex(1.0, -1.0);
    }
    return s;
}

// The cylinder's system (R = 1 m, N = 10) at 1e-33 Hz: its elements lie near
// the bottom of the single-precision range. The library's refinement reports
// success on a solution that is not a number; the direct method then solves
// the system in double precision.
linear_system near_single_underflow() {
    one_frequency_run run({.radius = 1.0, .segments = 10, .frequency = 1e-33, .method = 2});
    run.fill();
    linear_system s;
    s.n = 10;
    s.matrix.assign(run.state.z_matrix.data(), run.state.z_matrix.data() + 100);
    s.rhs.assign(run.state.excitation.data(), run.state.excitation.data() + 10);
    return s;
}

struct solvable_case {
    std::string name;
    std::function<linear_system()> build;
    std::int32_t status;  // -1000 when the refinement was abandoned
    double tolerance;     // relative to the direct solution
};

// Method 2 hands a system to the mixed-precision routine while N (N + 1)
// fits its 32-bit counts, and to the direct method beyond.
TEST(SolveMixedPrecision, TakesOrdersUpTo46340) {
    struct order_case {
        std::int32_t n;
        bool taken;
    };
    const order_case cases[] = {{1, true}, {4000, true}, {46340, true}, {46341, false}, {1000000, false},
                                {INT32_MAX, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(mixed_precision_takes(c.n), c.taken);
    }
}

TEST(SolveMixedPrecision, GivesTheDirectSolutionOnEveryPathThatHasOne) {
    const std::vector<solvable_case> cases = {
        {"cylinder, refined in double precision", [] { return cylinder_system(60); }, 0, 1e-10},
        {"element beyond single precision, solved again in double", beyond_single_range, -1000, 1e-12},
        {"ill-conditioned, solved again in double", ill_conditioned, -1000, 1e-8},
        {"near single-precision underflow, solved by the direct method", near_single_underflow, 0, 1e-15},
    };
    for (const solvable_case& c : cases) {
        SCOPED_TRACE(c.name);
        linear_system s = c.build();
        const std::vector<complex> expected = direct_solution(s.n, s.matrix, s.rhs);
        const std::vector<complex> excitation = s.rhs;
        std::int32_t status = 12345;
        module_array<std::complex<float>> area;
        EXPECT_TRUE(solve_mixed_precision(s.n, s.matrix.data(), s.rhs.data(), status, area));
        EXPECT_EQ(status, c.status);
        EXPECT_LT(relative_difference(s.rhs.data(), expected), c.tolerance);
        // Not merely the excitation left in place.
        EXPECT_GT(relative_difference(excitation.data(), expected), 1e-3);
    }
}

TEST(SolveMixedPrecision, SingularMatrixHasNoSolution) {
    for (std::int32_t n : {1, 4}) {
        SCOPED_TRACE(n);
        std::vector<complex> matrix(static_cast<std::size_t>(n) * n, complex(0.0, 0.0));
        std::vector<complex> rhs(n, complex(1.0, 0.5));
        std::int32_t status = 0;
        module_array<std::complex<float>> area;
        EXPECT_FALSE(solve_mixed_precision(n, matrix.data(), rhs.data(), status, area));
        EXPECT_EQ(status, -1000);
        for (const complex& x : rhs) {
            EXPECT_TRUE(std::isnan(x.real()));
            EXPECT_TRUE(std::isnan(x.imag()));
        }
    }
}

// One frequency after another the storage held does not grow: the
// single-precision area is kept for the next system of the same order and
// replaced for one of another order; every other work array is given back.
TEST(SolveMixedPrecision, StorageHeldDoesNotGrowFromCallToCall) {
    module_array<std::complex<float>> area;
    auto solve_once = [&area](std::int32_t n) {
        linear_system s = cylinder_system(n);
        std::int32_t status = 0;
        EXPECT_TRUE(solve_mixed_precision(s.n, s.matrix.data(), s.rhs.data(), status, area));
        return storage::bytes_held();
    };
    const std::uint64_t area_50 = 50 * 51 * sizeof(std::complex<float>);
    const std::uint64_t area_10 = 10 * 11 * sizeof(std::complex<float>);
    const std::uint64_t before = storage::bytes_held();
    const std::uint64_t after_first = solve_once(50);
    EXPECT_LE(after_first, before + area_50);
    EXPECT_EQ(solve_once(50), after_first);
    EXPECT_EQ(solve_once(50), after_first);
    EXPECT_EQ(solve_once(10), after_first - area_50 + area_10);
}

// A whole run with method 2 writes the same tables as the direct method: the
// refined solution agrees far beyond the five digits written, and where the
// refinement passes a solution that is not a number (R = 1 m, N = 10,
// 1e-33 Hz) the direct method's own solution is written.
TEST(MixedPrecisionRun, WritesTheTablesOfTheDirectMethod) {
    const struct {
        std::string direct, mixed;
        std::size_t segments;
    } pairs[] = {
        {"converging_direct.dat", "converging_mixed.dat", 110},
        {"underflow_direct.dat", "underflow_mixed.dat", 10},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.mixed);
        std::string currents[2], escat[2];
        const std::string inputs[2] = {pair.direct, pair.mixed};
        for (int m = 0; m < 2; ++m) {
            scratch_directory directory;
            write_bytes(directory / "input.dat", read_bytes(fixture("methods23/" + inputs[m])));
            const run_result result = run_quorvane(directory.path());
            ASSERT_EQ(result.exit_status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            currents[m] = read_bytes(directory / "currents.dat");
            escat[m] = read_bytes(directory / "escat.dat");
        }
        EXPECT_EQ(currents[1].size(), pair.segments * 30u);
        EXPECT_EQ(currents[1].find("NaN"), std::string::npos);
        EXPECT_EQ(currents[1], currents[0]);
        EXPECT_EQ(escat[1], escat[0]);
    }
}

}  // namespace
}  // namespace quorvane
