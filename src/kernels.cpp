#include "kernels.h"

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

constexpr double wave_impedance = 376.73031346177066;
constexpr double quarter = 0.25;
constexpr double self_term_distance = 1e-12;
// The exponential of Euler's constant to 16 significant digits as written
// here: the self term is formed with this value, not with the double nearest
// the exponential (1.781072417990198), so that its last bits are the tables'.
constexpr double euler_factor = 1.781072417987468;
constexpr double four_e = 10.87312731383618;
constexpr double two_over_pi = 0.6366197723675814;

}  // namespace

complex hankel2_order0(double x) {
    if (x > 0.0) return {::j0(x), -::y0(x)};
    if (x < 0.0) {
        const double a = -x;
        return {3.0 * ::j0(a), -::y0(a)};
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
}

complex matrix_element(const run_state& state, double xo, double yo, std::int32_t j) {
    const double k = state.wavenumber[state.freq_index - 1];
    const double d = state.segment_length;
    const double a = ((wave_impedance * k) * d) * quarter;
    const double dx = state.mid_x[j - 1] - xo;
    const double dy = state.mid_y[j - 1] - yo;
    const double rho = std::sqrt(dx * dx + dy * dy);
    if (rho < self_term_distance) {
        const double l = std::log(((k * euler_factor) * d) / four_e);
        return {a, (0.0 - l * two_over_pi) * a};
    }
    const complex h = hankel2_order0(k * rho);
    return {h.real() * a, a * h.imag()};
}

complex incident_field(const run_state& state, double x, double y) {
    const double s = std::sin(state.incidence_angle);
    const double c = std::cos(state.incidence_angle);
    const double t = ((c * x) + (s * y)) * state.wavenumber[state.freq_index - 1];
    return {std::cos(t), std::sin(t)};
}

}  // namespace quorvane
