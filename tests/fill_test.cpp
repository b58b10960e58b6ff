#include "fill.h"
#include "threads.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// The expected values below come from
// tests/fixtures/reference/reference_values.py: the Hankel function and the
// logarithm in multiple precision (mpmath), the distances and the phases in
// the program's double operations. The program's Bessel functions are within
// a few units in the last place of the element's magnitude.
constexpr double eps = std::numeric_limits<double>::epsilon();

bool near(const complex& got, const complex& want) {
    const double tolerance = 4 * eps * std::abs(want);
    return std::abs(got.real() - want.real()) <= tolerance && std::abs(got.imag() - want.imag()) <= tolerance;
}

// Five matching points off any circle, so that every row and every column
// of the matrix is a different one (on the circle an element depends only on
// how far apart its row and its column are); point 4 lies 2^-41 m from
// point 1, closer than 1e-12 m, so elements (1, 4) and (4, 1) are self terms
// like the diagonal. Wavenumber 6, segment length 0.05, incidence 0.7 rad.
// The element of point i and segment j is, to the last bit, that of point j
// and segment i (the distance is the same both ways): a fill that swapped
// the roles of row and column would give the same matrix, so these values
// tell every point and every segment apart, not rows from columns.
constexpr int off_circle_count = 5;
constexpr double off_circle_x[off_circle_count] = {0.125, 0.3125, -1.25, 0.125 + 0x1p-41, 2.5};
constexpr double off_circle_y[off_circle_count] = {0.25, 0.0625, 1.0, 0.25, 3.0};

struct reference_element {
    complex value;
    bool large;  // its magnitude is above 15 % of that of element (1, 1)
};
const complex self_term(28.2547735096328, 54.1974069257533);
// Row i: the field at point i of segments 1 to 5.
const reference_element off_circle_matrix[off_circle_count][off_circle_count] = {
    {{self_term, true},
     {{13.012247310053478, -11.789852503079043}, true},
     {{-4.981654899857286, -5.402771912078997}, false},
     {self_term, true},
     {{-2.68662409464659, -4.0109417476810245}, false}},
    {{{13.012247310053478, -11.789852503079043}, true},
     {self_term, true},
     {{-5.161344549996327, 4.449568737314136}, false},
     {{13.012247310084492, -11.789852503059786}, true},
     {{-3.325540203115014, -3.4731127947665765}, false}},
    {{{-4.981654899857286, -5.402771912078997}, false},
     {{-5.161344549996327, 4.449568737314136}, false},
     {self_term, true},
     {{-4.981654899869618, -5.402771912066355}, false},
     {{4.070443632795223, 1.8325979840560231}, false}},
    {{self_term, true},
     {{13.012247310084492, -11.789852503059786}, true},
     {{-4.981654899869618, -5.402771912066355}, false},
     {self_term, true},
     {{-2.68662409463953, -4.010941747685991}, false}},
    {{{-2.68662409464659, -4.0109417476810245}, false},
     {{-3.325540203115014, -3.4731127947665765}, false},
     {{4.070443632795223, 1.8325979840560231}, false},
     {{-2.68662409463953, -4.010941747685991}, false},
     {self_term, true}},
};
// The incident field at points 1 to 5.
const complex off_circle_excitation[off_circle_count] = {
    {0.030833267901733998, 0.9995245417649833}, {-0.10467232171299765, 0.9945067647166663},
    {-0.2957245983532276, -0.9552732394078787}, {0.030833267899648437, 0.9995245417650477},
    {-0.4736175650107745, -0.8807306070037902},
};

// A run of five segments whose matching points, segment length, wavenumber
// and incidence angle are the ones above.
struct off_circle_run : one_frequency_run {
    explicit off_circle_run(std::int32_t method)
        : one_frequency_run({.radius = 0.5, .segments = off_circle_count, .method = method}) {
        for (int i = 0; i < off_circle_count; ++i) {
            state.mid_x[i] = off_circle_x[i];
            state.mid_y[i] = off_circle_y[i];
        }
        state.segment_length = 0.05;
        state.wavenumber[0] = 6.0;
        state.incidence_angle = 0.7;
    }
};

// What an array holds after the fill, against the reference matrix.
enum class holds { untouched, every_element, large_part, small_part };

void expect_reference(const module_array<complex>& array, holds what, const char* name) {
    if (what == holds::untouched) return expect_untouched(array, name);
    int mismatches = 0;
    for (int j = 1; j <= off_circle_count; ++j) {
        for (int i = 1; i <= off_circle_count; ++i) {
            const reference_element& e = off_circle_matrix[i - 1][j - 1];
            const complex& got = array[(i - 1) + (j - 1) * off_circle_count];
            const bool element_here =
                what == holds::every_element || (what == holds::large_part) == e.large;
            // The part that does not take an element holds +0.0 in both
            // halves, so the two parts add up to the whole matrix.
            const bool ok = element_here ? near(got, e.value) : same_bits(got, complex(0.0, 0.0));
            if (!ok && ++mismatches <= 3)
                ADD_FAILURE() << name << "(" << i << ", " << j << ") = " << got << ", expected "
                              << (element_here ? e.value : complex(0.0, 0.0));
        }
    }
    EXPECT_EQ(mismatches, 0) << name;
}

TEST(FillElements, EachArrayOfTheMethodHoldsTheFieldOfEverySegmentAtEveryPoint) {
    struct method_case {
        std::int32_t method;
        holds z_matrix, z_small, z_full;
        std::string shares;  // the console records between the title and the timing
    };
    // Method 3: 11 of the 25 elements are above the threshold (none within
    // 20 % of it): the diagonal and the six elements among points 1, 2 and 4.
    const method_case cases[] = {
        {1, holds::every_element, holds::untouched, holds::untouched, ""},
        {2, holds::every_element, holds::untouched, holds::untouched, ""},
        {3, holds::large_part, holds::small_part, holds::every_element,
         " Z1:    44.0000000000000       %\r\n Z2:    56.0000000000000       %\r\n"},
        {0, holds::untouched, holds::untouched, holds::untouched, ""},
        {4, holds::untouched, holds::untouched, holds::untouched, ""},
        {-1, holds::untouched, holds::untouched, holds::untouched, ""},
    };
    for (const method_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method);
        off_circle_run run(c.method);
        mark_matrices(run.state);
        console_capture console;
        fill_system(run.state);
        const run_state& s = run.state;
        for (int i = 1; i <= off_circle_count; ++i)
            EXPECT_TRUE(near(s.excitation[i - 1], off_circle_excitation[i - 1]))
                << "excitation(" << i << ") = " << s.excitation[i - 1];
        expect_reference(s.z_matrix, c.z_matrix, "z_matrix");
        expect_reference(s.z_small, c.z_small, "z_small");
        expect_reference(s.z_full, c.z_full, "z_full");
        expect_title_and_timing(console.text, off_circle_count, c.shares);
    }
}

// R = 0.5 m, N = 40, 1.5 GHz, filled on the whole team of threads. On the
// circle the element depends only on how many segments lie between its row
// and its column; the reference holds one element for each separation, for
// matching points on the exact circle (the program's points lie within a few
// units in the last place of them, which moves an element by far less than
// the tolerance). Relative to the threshold, 15 % of |z11|, the elements nine
// segments apart are 1.020 and those ten apart 0.977, so the large part
// holds the elements up to nine segments apart on either side: 19 of every
// 40, 760 elements, 47.5 %.
TEST(FillSplitMatrix, SplitsTheWholeMatrixAtFifteenPercentOfTheFirstElement) {
    const complex by_separation[21] = {
        {232.54707510224867, 134.01263294965196}, {-7.355596797143619, -116.90156575044637},
        {-47.45609124333112, 68.66008052584844},  {66.22690033218484, -17.15902911024685},
        {-51.97272585729602, -28.94859162839687}, {12.676575702883856, 51.94689420356551},
        {30.060382266706533, -38.82083620610481}, {-45.64219858954946, -3.4211751341631356},
        {17.11074836511012, 39.61854411563008},   {29.301381068714477, -28.75965136907647},
        {-33.49673554700258, -20.646435346377757}, {-16.408095159229195, 34.21409671198239},
        {32.4689261353711, 17.295050204412888},   {22.770673777423976, -27.67002443735921},
        {-17.350542424438505, -30.460075471999964}, {-34.41946712532716, -0.6681084218174609},
        {-22.771094043643913, 25.15485459390087}, {-2.198589435843524, 33.48473226496975},
        {13.457176707595982, 30.45497562407408},  {21.508139076924255, 25.213901022755984},
        {23.810426793937317, 22.9786741111255},
    };
    const double threshold = 40.259711603487089;
    one_frequency_run run({.radius = 0.5, .segments = 40, .frequency = 1.5e9, .angle_degrees = 30.0, .method = 3});
    console_capture console;
    fill_system(run.state);
    const run_state& s = run.state;
    const std::int32_t n = s.segment_count;

    std::int64_t large = 0;
    std::int64_t small = 0;
    int mismatches = 0;
    for (std::int32_t j = 1; j <= n; ++j) {
        for (std::int32_t i = 1; i <= n; ++i) {
            const std::int64_t at = (i - 1) + static_cast<std::int64_t>(j - 1) * n;
            const int apart = std::abs(i - j);
            const complex want = by_separation[std::min(apart, n - apart)];
            const complex z = s.z_full[at];
            if (std::abs(z - want) > 1e-13 * std::abs(by_separation[0]) && ++mismatches <= 3)
                ADD_FAILURE() << "z_full(" << i << ", " << j << ") = " << z << ", expected " << want;
            const bool above = std::abs(want) > threshold;
            const complex& keeps = above ? s.z_matrix[at] : s.z_small[at];
            const complex& zero = above ? s.z_small[at] : s.z_matrix[at];
            ASSERT_TRUE(same_bits(keeps, z)) << at;
            // The other part holds +0.0 in both halves, so the parts add up to z_full.
            ASSERT_TRUE(same_bits(zero, complex(0.0, 0.0))) << at;
            (above ? large : small) += 1;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(large, 760);
    EXPECT_EQ(small, 840);
    expect_title_and_timing(console.text, 40,
                            " Z1:    47.5000000000000       %\r\n Z2:    52.5000000000000       %\r\n");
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
