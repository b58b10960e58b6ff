#include "fill.h"
#include "threads.h"

#include "kernels.h"
#include "records.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace testing_support;

// A value no fill produces, to show what a fill leaves alone.
const complex untouched(-7.25, 3.5);

// Marks the three matrices of the run.
void mark_matrices(run_state& state) {
    for (auto* array : {&state.z_matrix, &state.z_small, &state.z_full})
        for (std::int64_t i = 0; i < array->size(); ++i) (*array)[i] = untouched;
}

bool same_bits(const complex& a, const complex& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every element of `array` is bit for bit what `expected(i, j)` gives.
template <class Expected>
void expect_matrix(const run_state& state, const module_array<complex>& array, Expected expected, const char* name) {
    const std::int32_t n = state.segment_count;
    int mismatches = 0;
    for (std::int32_t j = 1; j <= n; ++j) {
        for (std::int32_t i = 1; i <= n; ++i) {
            const complex want = expected(i, j);
            const complex got = array[(i - 1) + static_cast<std::int64_t>(j - 1) * n];
            if (!same_bits(got, want) && ++mismatches <= 3)
                ADD_FAILURE() << name << "(" << i << ", " << j << ") = " << got << ", expected " << want;
        }
    }
    EXPECT_EQ(mismatches, 0) << name;
}

// The excitation is the incident field at every matching point, bit for bit.
void expect_incident_excitation(const run_state& s) {
    for (std::int32_t i = 1; i <= s.segment_count; ++i)
        EXPECT_TRUE(same_bits(s.excitation[i - 1], incident_field(s, s.mid_x[i - 1], s.mid_y[i - 1]))) << i;
}

void expect_untouched(const module_array<complex>& array, const char* name) {
    for (std::int64_t i = 0; i < array.size(); ++i) {
        if (!same_bits(array[i], untouched)) {
            ADD_FAILURE() << name << " was written at " << i;
            return;
        }
    }
}

void expect_title_and_timing(const std::string& console, std::int32_t n, const std::string& between = "") {
    const std::string title = "          Matrix Filling...\r\n";
    ASSERT_EQ(console.substr(0, title.size()), title);
    ASSERT_EQ(console.substr(title.size(), between.size()), between);
    const std::string timing = console.substr(title.size() + between.size());
    char count[8];
    std::snprintf(count, sizeof count, "%6d", n);
    EXPECT_EQ(timing.substr(0, 22), std::string("          N =   ") + count);
    EXPECT_EQ(timing.size(), 42u) << timing;
    EXPECT_EQ(timing.substr(timing.size() - 9), " min   \r\n");
}

double magnitude(const complex& z) { return std::sqrt(z.real() * z.real() + z.imag() * z.imag()); }

TEST(FillWholeMatrix, EveryElementIsTheKernelOfItsRowAndColumn) {
    for (std::int32_t method : {1, 2}) {
        SCOPED_TRACE(method);
        one_frequency_run run(
            {.radius = 0.5, .segments = 17, .frequency = 300e6, .angle_degrees = 30.0, .method = method});
        mark_matrices(run.state);
        console_capture console;
        fill_system(run.state);
        const run_state& s = run.state;
        expect_matrix(
            s, s.z_matrix, [&](int i, int j) { return matrix_element(s, s.mid_x[i - 1], s.mid_y[i - 1], j); },
            "z_matrix");
        expect_incident_excitation(s);
        expect_untouched(s.z_small, "z_small");
        expect_untouched(s.z_full, "z_full");
        expect_title_and_timing(console.text, 17);
    }
}

// R = 0.5 m, N = 40, 1.5 GHz. Worked out apart from the program: the self
// term z11 = (232.5470751022486, 134.01263294965196), |z11| =
// 268.39807735658053, the threshold (|z11| 15) / 100 = 40.259711603487084.
// The magnitude of an element depends only on how many segments lie between
// its row and its column; relative to |z11| it is 0.1530 nine segments apart
// and 0.1466 ten apart, so the large part holds the elements up to nine
// segments apart on either side: 19 of every 40, 760 elements, 47.5 %.
TEST(FillSplitMatrix, SplitsTheWholeMatrixAtFifteenPercentOfTheFirstElement) {
    one_frequency_run run({.radius = 0.5, .segments = 40, .frequency = 1.5e9, .angle_degrees = 30.0, .method = 3});
    console_capture console;
    fill_system(run.state);
    const run_state& s = run.state;
    const auto element = [&](int i, int j) { return matrix_element(s, s.mid_x[i - 1], s.mid_y[i - 1], j); };
    expect_matrix(s, s.z_full, element, "z_full");

    const double threshold = 40.259711603487084;
    std::int64_t large = 0;
    std::int64_t small = 0;
    const std::int64_t elements = static_cast<std::int64_t>(s.segment_count) * s.segment_count;
    for (std::int64_t at = 0; at < elements; ++at) {
        const complex z = s.z_full[at];
        const bool above = magnitude(z) > threshold;
        const complex& keeps = above ? s.z_matrix[at] : s.z_small[at];
        const complex& zero = above ? s.z_small[at] : s.z_matrix[at];
        ASSERT_TRUE(same_bits(keeps, z)) << at;
        // The other part holds +0.0 in both halves, so the parts add up to z_full.
        ASSERT_TRUE(same_bits(zero, complex(0.0, 0.0))) << at;
        (above ? large : small) += 1;
    }
    EXPECT_EQ(large, 760);
    EXPECT_EQ(small, 840);
    expect_title_and_timing(console.text, 40, format_free({"Z1: ", 47.5, " %"}) + format_free({"Z2: ", 52.5, " %"}));
}

TEST(FillSplitMatrix, PrintsTheSharesOfTheTwoParts) {
    struct split_case {
        double radius;
        std::int32_t n;
        double frequency;
        const char* z1;
        const char* z2;
    };
    // N = 1: the only element is above 15 % of itself. R = 0.5 m, N = 3 at
    // 1 GHz: only the three diagonal elements are large. At 0 Hz every
    // element is not a number: so is the threshold, and all are small.
    const split_case cases[] = {
        {0.5, 1, 300e6, " Z1:    100.000000000000       %\r\n", " Z2:   0.000000000000000E+000  %\r\n"},
        {0.5, 3, 1e9, " Z1:    33.3333333333333       %\r\n", " Z2:    66.6666666666667       %\r\n"},
        {0.5, 5, 0.0, " Z1:   0.000000000000000E+000  %\r\n", " Z2:    100.000000000000       %\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        one_frequency_run run(
            {.radius = c.radius, .segments = c.n, .frequency = c.frequency, .angle_degrees = 0.0, .method = 3});
        console_capture console;
        fill_system(run.state);
        expect_title_and_timing(console.text, c.n, std::string(c.z1) + c.z2);
    }
}

TEST(FillSplitMatrix, WithoutSegmentsThereIsNoThresholdAndNoShares) {
    // No matching point exists: reaching for element (1, 1) would read
    // outside the arrays (the sanitizer build catches it).
    for (std::int32_t n : {0, -4}) {
        SCOPED_TRACE(n);
        one_frequency_run run({.radius = 0.5, .segments = n, .frequency = 300e6, .angle_degrees = 0.0, .method = 3});
        console_capture console;
        fill_system(run.state);
        expect_title_and_timing(console.text, n);
    }
}

TEST(FillOtherMethods, OnlyTheExcitationIsFilled) {
    for (std::int32_t method : {0, 4, -1}) {
        SCOPED_TRACE(method);
        one_frequency_run run(
            {.radius = 1.0, .segments = 6, .frequency = 150e6, .angle_degrees = 45.0, .method = method});
        mark_matrices(run.state);
        console_capture console;
        fill_system(run.state);
        const run_state& s = run.state;
        expect_incident_excitation(s);
        expect_untouched(s.z_matrix, "z_matrix");
        expect_untouched(s.z_small, "z_small");
        expect_untouched(s.z_full, "z_full");
        expect_title_and_timing(console.text, 6);
    }
}

TEST(FillThreads, EveryBitIsTheSameWhateverTheThreadCount) {
    for (std::int32_t method : {1, 3}) {
        SCOPED_TRACE(method);
        // 61 columns do not share out evenly over the workers.
        const one_frequency_setup setup{
            .radius = 0.5, .segments = 61, .frequency = 1.5e9, .angle_degrees = 30.0, .method = method};
        one_frequency_run one(setup);
        one_frequency_run many(setup);
        const auto fill_on = [](run_state& state, int threads) {
            console_capture console;
            threads::force_team(threads);
            fill_system(state);
            threads::force_team(0);
            return console.text;
        };
        const std::string console_one = fill_on(one.state, 1);
        const std::string console_many = fill_on(many.state, 5);

        const auto same_array = [](const module_array<complex>& a, const module_array<complex>& b) {
            return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(complex) * a.size()) == 0;
        };
        EXPECT_TRUE(same_array(one.state.excitation, many.state.excitation));
        EXPECT_TRUE(same_array(one.state.z_matrix, many.state.z_matrix));
        if (method == 3) {
            EXPECT_TRUE(same_array(one.state.z_small, many.state.z_small));
            EXPECT_TRUE(same_array(one.state.z_full, many.state.z_full));
            // The share records, and so the two counts, agree too.
            const auto shares = [](const std::string& console) {
                const auto from = console.find(" Z1:");
                return console.substr(from, console.find(" Z2:") + 34 - from);
            };
            EXPECT_EQ(shares(console_one), shares(console_many));
        }
    }
}

}  // namespace
}  // namespace quorvane
