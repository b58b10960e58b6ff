// The physics: the scattered field that the program computes at a receiver
// outside the cylinder converges, as the segments get finer, to the exact
// eigenfunction series of a perfectly conducting circular cylinder with the
// electric field along its axis.
//
// Conventions of the program: time factor exp(+j w t), incident wave
// exp(+j k (x cos phi + y sin phi)) = sum_n j^n J_n(k r) e^{j n (theta - phi)},
// outgoing waves H_n(2). The scattered field that makes the total field
// vanish on r = a is
//   Esc(r, theta) = - sum_n j^n J_n(k a) / H_n(2)(k a) H_n(2)(k r) e^{j n (theta - phi)}.
#include "fields.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace quorvane {
namespace {

using namespace testing_support;

constexpr double pi = 3.141592653589793;
constexpr double light_speed = 299792458.0;

complex hankel2(int n, double x) { return {std::cyl_bessel_j(n, x), -std::cyl_neumann(n, x)}; }

complex j_power(int n) {
    static const complex powers[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    return powers[n % 4];
}

// The series, folded over n and -n (J_-n = (-1)^n J_n, H_-n = (-1)^n H_n):
// term 0 plus 2 j^n J_n(ka)/H_n(ka) H_n(kr) cos(n (theta - phi)) for n >= 1.
complex exact_scattered(double k, double a, double r, double theta, double phi) {
    const int terms = 60;
    complex sum(0.0, 0.0);
    for (int n = 0; n <= terms; ++n) {
        const complex term = j_power(n) * (std::cyl_bessel_j(n, k * a) / hankel2(n, k * a)) * hankel2(n, k * r) *
                             std::cos(n * (theta - phi));
        sum += n == 0 ? term : 2.0 * term;
    }
    return -sum;
}

TEST(ExactSeries, TotalFieldVanishesOnTheCylinder) {
    const double a = 0.5;
    const double phi = pi / 6;
    for (double frequency : {100e6, 300e6, 600e6}) {
        const double k = 2 * pi * frequency / light_speed;
        for (double theta : {0.0, 0.7, 2.0, 3.5, 5.9}) {
            const complex incident = std::exp(complex(0.0, k * a * std::cos(theta - phi)));
            const complex scattered = exact_scattered(k, a, a, theta, phi);
            EXPECT_LT(std::abs(incident + scattered), 1e-12) << frequency << " Hz, theta " << theta;
        }
    }
}

// The program's scattered field at (x, y), with N segments, at one frequency:
// the stages run on a state built here, and the row of escat.dat is read back.
complex program_scattered(std::int32_t n, double radius, double frequency, double angle_degrees, double x,
                          double y) {
    one_frequency_run run({.radius = radius,
                           .segments = n,
                           .frequency = frequency,
                           .angle_degrees = angle_degrees,
                           .receiver_x = x,
                           .receiver_y = y});
    run.solve();
    {
        console_capture quiet;
        evaluate_fields(run.state);
    }
    const std::vector<double> values = numbers_in(run.escat());
    return {values.at(3), values.at(4)};
}

TEST(Scattering, ConvergesToTheExactSeriesAsTheSegmentsGetFiner) {
    const double radius = 0.5;
    const double frequency = 300e6;
    const double x = 2.0;
    const double y = 0.5;
    const double k = (frequency * 6.283185307179586) / 299792458;
    const complex exact = exact_scattered(k, radius, std::hypot(x, y), std::atan2(y, x), pi / 6);

    std::vector<double> errors;
    for (std::int32_t n : {40, 80, 160, 320}) {
        const complex computed = program_scattered(n, radius, frequency, 30.0, x, y);
        errors.push_back(std::abs(computed - exact) / std::abs(exact));
        RecordProperty("error_N" + std::to_string(n), std::to_string(errors.back()));
    }
    EXPECT_LT(errors[0], 5e-2);
    for (std::size_t i = 1; i < errors.size(); ++i)
        EXPECT_GT(errors[i - 1] / errors[i], 1.7) << "N " << (40 << i) << ": " << errors[i - 1] << " -> " << errors[i];
    EXPECT_LT(errors.back(), 4e-3);
}

}  // namespace
}  // namespace quorvane
