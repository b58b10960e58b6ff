#include "kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

namespace quorvane {
namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

// A run state with one segment whose matching point is (x, y), one
// wavenumber per entry of `wavenumbers`, and the first of them current.
struct kernel_state {
    run_state state;
    kernel_state(std::initializer_list<double> wavenumbers, double segment_length, double x = 0.0, double y = 0.0) {
        state.segment_count = 1;
        state.mid_x.create(1, "mid_x");
        state.mid_y.create(1, "mid_y");
        state.mid_x[0] = x;
        state.mid_y[0] = y;
        state.segment_length = segment_length;
        state.freq_count = static_cast<std::int32_t>(wavenumbers.size());
        state.wavenumber.create(state.freq_count, "wavenumber");
        std::int64_t i = 0;
        for (double k : wavenumbers) state.wavenumber[i++] = k;
        state.freq_index = 1;
    }
};

// The expected values of this file that are not worked out in a comment come
// from tests/fixtures/reference/reference_values.py: multiple precision
// (mpmath, 40 digits), with the program's double operations done in Python
// where a case pins the last bits.

// J0 and Y0 to 20 digits.
struct bessel_reference {
    double x, j0, y0;
};

TEST(Hankel, MatchesReferenceWithinAFewUlpsOfItsMagnitude) {
    const bessel_reference cases[] = {
        {1e-6, 0.99999999999975, -8.8690314816594437317},
        {0.5, 0.93846980724081290423, -0.44451873350670655715},
        {1.0, 0.76519768655796655145, 0.088256964215676957983},
        {2.404825557695773, -6.1087652597367303971e-17, 0.50992438344847906518},  // near the first zero of J0
        {10.0, -0.2459357644513483352, 0.055671167283599391424},
        {100.0, 0.019985850304223122424, -0.077244313365083152254},
        {1e4, -0.0070961603533888014773, 0.0036478055589866058867},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const complex h = hankel2_order0(c.x);
        const double tolerance = 4 * eps * std::hypot(c.j0, c.y0);
        EXPECT_NEAR(h.real(), c.j0, tolerance);
        EXPECT_NEAR(h.imag(), -c.y0, tolerance);
    }
}

TEST(Hankel, NegativeArgumentIsTheContinuationThroughTheUpperHalfPlane) {
    // H0(2) on the principal branch (arg x = pi), to 20 digits.
    struct continued_reference {
        double x, real, imag;
    };
    const continued_reference cases[] = {
        {-1.0, 2.2955930596738996543, -0.088256964215676957983},
        {-0.5, 2.8154094217224387127, 0.44451873350670655715},
        {-7.25, 0.87599077257533699252, -0.048422529865202828617},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const complex h = hankel2_order0(c.x);
        const double tolerance = 4 * eps * std::hypot(c.real, c.imag);
        EXPECT_NEAR(h.real(), c.real, tolerance);
        EXPECT_NEAR(h.imag(), c.imag, tolerance);
    }
}

TEST(Hankel, ZeroAndNotANumberGiveNotANumberParts) {
    for (double x : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
        const complex h = hankel2_order0(x);
        EXPECT_TRUE(std::isnan(h.real())) << x;
        EXPECT_TRUE(std::isnan(h.imag())) << x;
    }
}

TEST(MatrixElement, AwayFromTheMatchingPointIsTheScaledHankelFunction) {
    // Wavenumber 1, segment length 0.1, distance 1: A = 9.418257836544267,
    // element (A J0(1), -A Y0(1)).
    kernel_state k({1.0}, 0.1);
    const double a = 9.418257836544267;
    const double magnitude = a * std::hypot(0.76519768655796655145, 0.088256964215676957983);
    for (const auto& [xo, yo] : {std::pair{1.0, 0.0}, std::pair{0.0, -1.0}, std::pair{0.6, 0.8}}) {
        SCOPED_TRACE(testing::Message() << xo << ", " << yo);
        const complex e = matrix_element(k.state, xo, yo, 1);
        EXPECT_NEAR(e.real(), 7.20682910793011, 4 * eps * magnitude + 1e-14);
        EXPECT_NEAR(e.imag(), -0.831226844853906, 4 * eps * magnitude + 1e-14);
    }
}

TEST(MatrixElement, AtTheMatchingPointIsTheSelfTerm) {
    // L = ln(1.781072417987468 * 0.1 / 10.87312731383618) = -4.111663789213936.
    kernel_state k({1.0}, 0.1, 0.3, -0.2);
    const complex e = matrix_element(k.state, 0.3, -0.2, 1);
    EXPECT_EQ(e.real(), 9.418257836544267);
    EXPECT_NEAR(e.imag(), 24.6529158767608, 4 * eps * 24.6529158767608);
}

TEST(MatrixElement, EveryOperationIsRoundedInTheProgramsOrder) {
    // A = ((eta k) d) / 4 and L = ln(((k gamma) d) / 4e), the imaginary part
    // of the self term (0 - L 2/pi) A. The expected values were worked out
    // apart from the program, in multiple precision with every operation
    // rounded to double in this order (the logarithm correctly rounded).
    // Each grouping listed below gives other last bits in at least one of the
    // cases, so only this order passes them all. Away from the matching point
    // (distance 1) the element is A J0(k) and -A Y0(k), part by part, within
    // a few units in the last place of the library's Bessel functions.
    const double eta = 376.73031346177066;
    const double gamma = 1.781072417987468;
    const double four_e = 10.87312731383618;
    const double two_over_pi = 0.6366197723675814;
    struct order_case {
        double k, d;
        double a, self_imag;      // the self term, to the last bit
        double away_real, away_imag;
    };
    const order_case cases[] = {
        {5.0, 0.05, 23.54564459136067, 47.897437154343415, -4.181630457940567, 7.26424635428435},
        {10.0, 0.3, 282.547735096328, 127.79548238782692, -69.48859322491249, -15.729762226149802},
        {20.0, 0.2, 376.7303134617707, 101.39804401881975, 62.92325415287493, -23.598611671431566},
    };
    bool told_apart[5] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "k = " << c.k << ", d = " << c.d);
        const double l = std::log(((c.k * gamma) * c.d) / four_e);
        told_apart[0] |= eta * (c.k * c.d) * 0.25 != c.a;
        told_apart[1] |= (0.0 - std::log(c.k * ((gamma * c.d) / four_e)) * two_over_pi) * c.a != c.self_imag;
        told_apart[2] |= (0.0 - std::log((c.k * gamma) * (c.d / four_e)) * two_over_pi) * c.a != c.self_imag;
        told_apart[3] |= -(two_over_pi * (l * c.a)) != c.self_imag;
        told_apart[4] |= -(l * c.a) * two_over_pi != c.self_imag;

        kernel_state k({c.k}, c.d);
        const complex self = matrix_element(k.state, 0.0, 0.0, 1);
        EXPECT_EQ(self.real(), c.a);
        EXPECT_EQ(self.imag(), c.self_imag);
        const complex away = matrix_element(k.state, 0.6, 0.8, 1);
        const double tolerance = 4 * eps * std::hypot(c.away_real, c.away_imag);
        EXPECT_NEAR(away.real(), c.away_real, tolerance);
        EXPECT_NEAR(away.imag(), c.away_imag, tolerance);
    }
    for (int other = 0; other < 5; ++other) EXPECT_TRUE(told_apart[other]) << "grouping " << other;
}

TEST(MatrixElement, SelfTermHoldsStrictlyBelowOnePicometre) {
    // With k = 1 and d = 0.1 the self term's imaginary part is about 24.65;
    // the Hankel term at k rho = 1e-12 is (A J0(1e-12), -A Y0(1e-12)).
    const double picometre = 1e-12;
    const double just_below = std::nextafter(picometre, 0.0);
    kernel_state k({1.0}, 0.1, picometre, 0.0);
    const complex at_boundary = matrix_element(k.state, 0.0, 0.0, 1);
    const double hankel_real = 9.4182578365442672919;
    const double hankel_imag = 166.36654262866048363;
    const double tolerance = 4 * eps * std::hypot(hankel_real, hankel_imag);
    EXPECT_NEAR(at_boundary.real(), hankel_real, tolerance);
    EXPECT_NEAR(at_boundary.imag(), hankel_imag, tolerance);

    k.state.mid_x[0] = just_below;
    const complex below = matrix_element(k.state, 0.0, 0.0, 1);
    EXPECT_EQ(below.real(), 9.418257836544267);
    EXPECT_NEAR(below.imag(), 24.6529158767608, 1e-12);
}

TEST(MatrixElement, UsesTheWavenumberOfTheCurrentFrequency) {
    kernel_state k({1.0, 2.0}, 0.1);
    k.state.freq_index = 2;
    const complex self = matrix_element(k.state, 0.0, 0.0, 1);
    EXPECT_EQ(self.real(), 2 * 9.418257836544267);
    const complex away = matrix_element(k.state, 0.5, 0.0, 1);  // k rho = 1
    EXPECT_NEAR(away.real(), 2 * 7.20682910793011, 1e-13);
    EXPECT_NEAR(away.imag(), 2 * -0.831226844853906, 1e-13);
}

TEST(MatrixElement, ZeroFrequencyGivesNotANumber) {
    kernel_state k({0.0}, 0.1);
    const complex self = matrix_element(k.state, 0.0, 0.0, 1);
    EXPECT_EQ(self.real(), 0.0);
    EXPECT_TRUE(std::isnan(self.imag()));
    const complex away = matrix_element(k.state, 1.0, 0.0, 1);
    EXPECT_TRUE(std::isnan(away.real()));
    EXPECT_TRUE(std::isnan(away.imag()));
}

TEST(MatrixElement, NotANumberDistanceTakesTheHankelBranch) {
    kernel_state k({1.0}, 0.1);
    const complex e = matrix_element(k.state, std::numeric_limits<double>::quiet_NaN(), 0.0, 1);
    EXPECT_TRUE(std::isnan(e.real()));
    EXPECT_TRUE(std::isnan(e.imag()));
}

TEST(IncidentField, IsOneAtTheOriginForEveryAngleAndFrequency) {
    for (double angle : {0.0, 0.7, 3.141592653589793, -2.0}) {
        for (double wavenumber : {0.0, 1.0, 41.91690043903363}) {
            kernel_state k({wavenumber}, 0.1);
            k.state.incidence_angle = angle;
            const complex e = incident_field(k.state, 0.0, 0.0);
            EXPECT_EQ(e.real(), 1.0) << angle << " " << wavenumber;
            EXPECT_EQ(e.imag(), 0.0) << angle << " " << wavenumber;
        }
    }
}

TEST(IncidentField, IsAPlaneWaveAlongTheIncidenceDirection) {
    // exp(+j k (x cos phi + y sin phi)); each case gives k (x cos phi + y sin phi) = 0.5.
    struct wave_case {
        double angle, wavenumber, x, y;
    };
    const wave_case cases[] = {
        {0.0, 2.0, 0.25, 5.0},                 // along x: y plays no part
        {1.5707963267948966, 1.0, 7.0, 0.5},   // along y: x nearly no part
        {3.141592653589793, 0.5, -1.0, 3.0},   // against x
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        kernel_state k({c.wavenumber}, 0.1);
        k.state.incidence_angle = c.angle;
        const complex e = incident_field(k.state, c.x, c.y);
        EXPECT_NEAR(e.real(), 0.8775825618903728, 1e-15);
        EXPECT_NEAR(e.imag(), 0.479425538604203, 1e-15);
    }
    kernel_state k({2.0}, 0.1);
    const complex exact = incident_field(k.state, 0.25, 5.0);
    EXPECT_EQ(exact.real(), 0.8775825618903728);
    EXPECT_EQ(exact.imag(), 0.479425538604203);
}

TEST(IncidentField, PhaseIsRoundedInTheProgramsOrder) {
    // t = ((cos phi x) + (sin phi y)) k. The expected t and field were worked
    // out apart from the program, in multiple precision with every operation
    // rounded to double in this order (sine and cosine correctly rounded);
    // both regroupings below give another t in these cases, and other parts
    // of the field.
    struct phase_case {
        double angle, wavenumber;
        double t, real, imag;
    };
    const double x = 0.37;
    const double y = -1.9;
    const phase_case cases[] = {
        {0.3, 6.287535065855046, -1.3078946381234193, 0.25988362852656927, -0.965639943055311},
        {1.1, 20.958450219516816, -31.971349132772094, 0.8496776797938744, -0.5273024184091119},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        const double s = std::sin(c.angle);
        const double co = std::cos(c.angle);
        EXPECT_NE(c.t, (co * x) * c.wavenumber + (s * y) * c.wavenumber);
        EXPECT_NE(c.t, co * (x * c.wavenumber) + s * (y * c.wavenumber));
        kernel_state k({c.wavenumber}, 0.1);
        k.state.incidence_angle = c.angle;
        const complex e = incident_field(k.state, x, y);
        EXPECT_EQ(e.real(), c.real);
        EXPECT_EQ(e.imag(), c.imag);
    }
}

}  // namespace
}  // namespace quorvane
