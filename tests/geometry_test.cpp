#include "geometry.h"

#include "text_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvane {
namespace {

constexpr double full_angle = 6.283185307179586;
constexpr double infinity = std::numeric_limits<double>::infinity();

struct built {
    run_state state;
    built(double radius, std::int32_t n) {
        state.radius = radius;
        state.segment_count = n;
        build_geometry(state);
    }
};

TEST(Geometry, SizesAndSegmentLengthForAnyRadiusAndCount) {
    struct size_case {
        double radius;
        std::int32_t n;
        std::int64_t points;
        double segment_length;
    };
    const size_case cases[] = {
        {2.0, 1, 1, 12.566370614359172},               // the whole circumference
        {1.0, 4, 4, 1.5707963267948966},
        {1.7, 12, 12, 1.7 * (full_angle / 12)},        // R times the rounded step, not 2 pi R / N
        {0.0, 5, 5, 0.0},
        {-1.0, 4, 4, -1.5707963267948966},
        {1.0, 0, 0, infinity},                         // the step is infinite, nothing is computed
        {-1.0, 0, 0, -infinity},
        {2.0, -3, 0, 2.0 * (full_angle / -3.0)},       // negative step, no point
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "R = " << c.radius << ", N = " << c.n);
        built g(c.radius, c.n);
        EXPECT_TRUE(g.state.mid_x.exists());
        EXPECT_TRUE(g.state.mid_y.exists());
        EXPECT_EQ(g.state.mid_x.size(), c.points);
        EXPECT_EQ(g.state.mid_y.size(), c.points);
        EXPECT_EQ(g.state.segment_length, c.segment_length);
    }
    EXPECT_NE(1.7 * (full_angle / 12), full_angle * 1.7 / 12);  // the case above tells the two apart
    EXPECT_TRUE(std::isnan(built(0.0, 0).state.segment_length));
}

TEST(Geometry, OnePointSitsOppositeTheStartOfTheCircle) {
    built g(2.0, 1);
    EXPECT_EQ(g.state.mid_x[0], -2.0);
    EXPECT_EQ(g.state.mid_y[0], 2.0 * 1.2246467991473532e-16);  // R sin(pi as a double), not zero
}

TEST(Geometry, FourPointsLieAtTheDiagonalsCounterClockwise) {
    built g(1.0, 4);
    const double c = 0.7071067811865476;
    const double tolerance = 4 * std::numeric_limits<double>::epsilon();
    const double expected[4][2] = {{c, c}, {-c, c}, {-c, -c}, {c, -c}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(g.state.mid_x[i], expected[i][0], tolerance) << "point " << i + 1;
        EXPECT_NEAR(g.state.mid_y[i], expected[i][1], tolerance) << "point " << i + 1;
    }
}

TEST(Geometry, MiddleAngleIsTheArcStartPlusHalfTheStep) {
    // R = 0.5, N = 200. For about one point in five the middle angle formed
    // as (i - 1/2) times the step differs in its last bit from the start plus
    // half the step, and so do its coordinates at these points. The expected
    // coordinates were worked out apart from the program: the angle rounded
    // to double in this order, its cosine and sine correctly rounded, times R.
    struct point_case {
        std::int32_t i;
        double x, y;
    };
    const point_case cases[] = {
        {12, 0.46772201541493363, 0.1767374218896286},
        {26, 0.3479563982961571, 0.35906314888159446},
        {36, 0.21996958492795762, 0.44901378788030777},
        {141, -0.1470201626161521, -0.477896507399165},
        {195, 0.49255466307738693, -0.08596455013970485},
    };
    built g(0.5, 200);
    for (const auto& c : cases) {
        EXPECT_EQ(g.state.mid_x[c.i - 1], c.x) << "point " << c.i;
        EXPECT_EQ(g.state.mid_y[c.i - 1], c.y) << "point " << c.i;
    }
}

TEST(Geometry, PointsLieOnTheCircleAndNoneAtAngleZero) {
    const std::int32_t n = 1000;
    const double radius = 3.0;
    built g(radius, n);
    for (std::int32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(std::hypot(g.state.mid_x[i], g.state.mid_y[i]), radius, 1e-14) << "point " << i + 1;
        EXPECT_NE(g.state.mid_y[i], 0.0) << "point " << i + 1;
    }
    // The last point lies just short of the full turn, below the x axis.
    EXPECT_LT(g.state.mid_y[n - 1], 0.0);
    EXPECT_GT(g.state.mid_x[n - 1], 0.0);
}

TEST(Geometry, LargestCountReachesItsLastPointAndStops) {
    // N = 2147483647, the largest count input.dat can give: the loop over the
    // points must end after the last one without its counter overflowing (the
    // sanitizer build stops on the overflow, the plain build runs on past the
    // arrays). The two arrays take 32 GiB, so this needs a large machine.
    const std::int32_t n = std::numeric_limits<std::int32_t>::max();
    const std::uint64_t needed = 2 * sizeof(double) * static_cast<std::uint64_t>(n);
    const std::uint64_t limit = text_io::storage_limit_bytes();
    const std::uint64_t held = storage::bytes_held();
    if (limit < held || limit - held < needed + needed / 2)
        GTEST_SKIP() << "needs " << needed + needed / 2 << " bytes of storage, the machine gives " << limit;
    built g(1.0, n);
    ASSERT_EQ(g.state.mid_x.size(), n);
    ASSERT_EQ(g.state.mid_y.size(), n);
    const double delta = full_angle / n;
    const double last = static_cast<double>(n - 1) * delta + 0.5 * delta;
    EXPECT_EQ(g.state.mid_x[n - 1], std::cos(last));
    EXPECT_EQ(g.state.mid_y[n - 1], std::sin(last));
    EXPECT_LT(g.state.mid_y[n - 1], 0.0);  // just short of the full turn
    EXPECT_EQ(g.state.segment_length, delta);
}

TEST(Geometry, NegativeRadiusReflectsThePointsThroughTheOrigin) {
    built positive(1.5, 7);
    built negative(-1.5, 7);
    built zero(0.0, 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(negative.state.mid_x[i], -positive.state.mid_x[i]);
        EXPECT_EQ(negative.state.mid_y[i], -positive.state.mid_y[i]);
        EXPECT_EQ(zero.state.mid_x[i], 0.0);
        EXPECT_EQ(zero.state.mid_y[i], 0.0);
    }
}

}  // namespace
}  // namespace quorvane
