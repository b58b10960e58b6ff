// geometry: the circle cut into N equal arcs.
//
// build_geometry reads radius (R) and segment_count (N) and creates mid_x and
// mid_y with max(N, 0) elements: matching point i lies on the circle at the
// middle angle of arc i, (i - 1) * delta + delta / 2 with delta = 2 pi / N,
// counter-clockwise from (R, 0). It sets segment_length to the arc length
// R * delta. No parameter is checked: N = 0 gives an infinite delta and empty
// arrays, N < 0 empty arrays, R <= 0 points through the origin. It may raise
// the storage errors of module_array::create.
#pragma once

#include "run_state.h"

namespace quorvane {

void build_geometry(run_state& state);

}  // namespace quorvane
