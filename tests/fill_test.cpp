#include "fill.h"

#include "geometry.h"
#include "kernels.h"
#include "records.h"
#include "text_io.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

struct console_capture {
    std::string text;
    console_capture() { text_io::capture_console(&text); }
    ~console_capture() { text_io::capture_console(nullptr); }
};

// A run state for one frequency, built the way a run builds it: the circle,
// a one-entry frequency table and every array of the solution.
std::unique_ptr<run_state> one_frequency(double radius, std::int32_t n, double frequency, double angle_degrees,
                                         std::int32_t method) {
    auto state = std::make_unique<run_state>();
    state->radius = radius;
    state->segment_count = n;
    state->freq_min = state->freq_max = frequency;
    state->freq_count = 1;
    state->incidence_angle = (angle_degrees * 3.141592653589793) / 180;
    state->solve_method = method;
    build_geometry(*state);
    state->freq.create(1, "freq");
    state->wavenumber.create(1, "wavenumber");
    state->freq[0] = frequency;
    state->wavenumber[0] = (frequency * 6.283185307179586) / 299792458;
    state->freq_index = 1;
    const std::int64_t elements = static_cast<std::int64_t>(n) * n;
    state->z_matrix.create(elements, "z_matrix");
    state->z_small.create(elements, "z_small");
    state->z_full.create(elements, "z_full");
    state->excitation.create(n, "excitation");
    return state;
}

// A value no fill produces, to show what a fill leaves alone.
const complex untouched(-7.25, 3.5);

void mark(module_array<complex>& array) {
    for (std::int64_t i = 0; i < array.size(); ++i) array[i] = untouched;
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
        auto state = one_frequency(0.5, 17, 300e6, 30.0, method);
        mark(state->z_matrix);
        mark(state->z_small);
        mark(state->z_full);
        console_capture console;
        fill_system(*state);
        const run_state& s = *state;
        expect_matrix(
            s, s.z_matrix, [&](int i, int j) { return matrix_element(s, s.mid_x[i - 1], s.mid_y[i - 1], j); },
            "z_matrix");
        for (std::int32_t i = 1; i <= s.segment_count; ++i)
            EXPECT_TRUE(same_bits(s.excitation[i - 1], incident_field(s, s.mid_x[i - 1], s.mid_y[i - 1]))) << i;
        expect_untouched(s.z_small, "z_small");
        expect_untouched(s.z_full, "z_full");
        expect_title_and_timing(console.text, 17);
    }
}

TEST(FillSplitMatrix, SplitsTheWholeMatrixAtFifteenPercentOfTheFirstElement) {
    auto state = one_frequency(0.5, 40, 1.5e9, 30.0, 3);
    console_capture console;
    fill_system(*state);
    const run_state& s = *state;
    const auto element = [&](int i, int j) { return matrix_element(s, s.mid_x[i - 1], s.mid_y[i - 1], j); };
    expect_matrix(s, s.z_full, element, "z_full");

    const double threshold = (magnitude(element(1, 1)) * 15.0) / 100.0;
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
    // The element (1, 1) always goes into the large part, and so does every
    // diagonal element: they are all the same self term.
    EXPECT_GT(large, 0);
    EXPECT_GT(small, 0);
    const double large_share = (static_cast<double>(static_cast<float>(large)) * 100.0) / 1600.0;
    const double small_share = (100.0 * static_cast<double>(static_cast<float>(small))) / 1600.0;
    expect_title_and_timing(console.text, 40,
                            format_free({"Z1: ", large_share, " %"}) + format_free({"Z2: ", small_share, " %"}));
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
        auto state = one_frequency(c.radius, c.n, c.frequency, 0.0, 3);
        console_capture console;
        fill_system(*state);
        expect_title_and_timing(console.text, c.n, std::string(c.z1) + c.z2);
    }
}

TEST(FillSplitMatrix, WithoutSegmentsThereIsNoThresholdAndNoShares) {
    // No matching point exists: reaching for element (1, 1) would read
    // outside the arrays (the sanitizer build catches it).
    for (std::int32_t n : {0, -4}) {
        SCOPED_TRACE(n);
        auto state = one_frequency(0.5, n, 300e6, 0.0, 3);
        console_capture console;
        fill_system(*state);
        expect_title_and_timing(console.text, n);
    }
}

TEST(FillOtherMethods, OnlyTheExcitationIsFilled) {
    for (std::int32_t method : {0, 4, -1}) {
        SCOPED_TRACE(method);
        auto state = one_frequency(1.0, 6, 150e6, 45.0, method);
        mark(state->z_matrix);
        mark(state->z_small);
        mark(state->z_full);
        console_capture console;
        fill_system(*state);
        const run_state& s = *state;
        for (std::int32_t i = 1; i <= s.segment_count; ++i)
            EXPECT_TRUE(same_bits(s.excitation[i - 1], incident_field(s, s.mid_x[i - 1], s.mid_y[i - 1]))) << i;
        expect_untouched(s.z_matrix, "z_matrix");
        expect_untouched(s.z_small, "z_small");
        expect_untouched(s.z_full, "z_full");
        expect_title_and_timing(console.text, 6);
    }
}

TEST(FillThreads, EveryBitIsTheSameWhateverTheThreadCount) {
    const int threads_before = omp_get_max_threads();
    for (std::int32_t method : {1, 3}) {
        SCOPED_TRACE(method);
        // 61 columns do not share out evenly over the workers.
        auto one = one_frequency(0.5, 61, 1.5e9, 30.0, method);
        auto many = one_frequency(0.5, 61, 1.5e9, 30.0, method);
        std::string console_one;
        std::string console_many;
        text_io::capture_console(&console_one);
        omp_set_num_threads(1);
        fill_system(*one);
        text_io::capture_console(&console_many);
        omp_set_num_threads(5);
        fill_system(*many);
        text_io::capture_console(nullptr);
        omp_set_num_threads(threads_before);

        const auto same_array = [](const module_array<complex>& a, const module_array<complex>& b) {
            return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(complex) * a.size()) == 0;
        };
        EXPECT_TRUE(same_array(one->excitation, many->excitation));
        EXPECT_TRUE(same_array(one->z_matrix, many->z_matrix));
        if (method == 3) {
            EXPECT_TRUE(same_array(one->z_small, many->z_small));
            EXPECT_TRUE(same_array(one->z_full, many->z_full));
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
