#include "geometry.h"

#include <cmath>

namespace quorvane {

void build_geometry(run_state& state) {
    const std::int32_t n = state.segment_count;
    const double r = state.radius;
    // The step is formed once; each angle comes from its own index by one
    // multiplication, and the middle angle adds the half step to it, so every
    // point is reproducible to the last bit.
    const double delta = 6.283185307179586 / static_cast<double>(n);
    state.mid_x.create(n, "mid_x");
    state.mid_y.create(n, "mid_y");
    const double half = 0.5 * delta;
    // A 64-bit counter: with N = 2147483647 a 32-bit one would overflow on
    // its way past the last point.
    for (std::int64_t i = 1; i <= n; ++i) {
        const double theta = static_cast<double>(i - 1) * delta;
        const double middle = theta + half;
        state.mid_x[i - 1] = r * std::cos(middle);
        state.mid_y[i - 1] = r * std::sin(middle);
    }
    state.segment_length = r * delta;
}

}  // namespace quorvane
