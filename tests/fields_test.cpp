#include "fields.h"

#include "geometry.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace testing_support;

const std::string origin_row =
    "   0.10000E+09   0.10000E+01   0.00000E+00   0.00000E+00   0.00000E+00   0.10000E+01   0.00000E+00\r\n";

// The field at the receiver, from the stage alone or from the whole program.
struct receiver_case {
    std::string name;
    bool whole_program;
    one_frequency_setup setup;
    int on_matching_point = 0;  // the receiver is put exactly on this matching point (0: not)
};

struct receiver_result {
    std::string console;  // the stage's console records, or the program's whole output
    std::string escat;    // the records after the header
    std::string currents;
    double receiver_x, receiver_y;
};

receiver_result field_at_receiver(const receiver_case& c) {
    one_frequency_setup setup = c.setup;
    if (c.on_matching_point > 0) {
        run_state circle;
        circle.radius = setup.radius;
        circle.segment_count = setup.segments;
        build_geometry(circle);
        setup.receiver_x = circle.mid_x[c.on_matching_point - 1];
        setup.receiver_y = circle.mid_y[c.on_matching_point - 1];
    }
    receiver_result result;
    result.receiver_x = setup.receiver_x;
    result.receiver_y = setup.receiver_y;
    if (!c.whole_program) {
        one_frequency_run run(setup);
        if (setup.segments > 0) run.solve();
        console_capture console;
        evaluate_fields(run.state);
        result.console = console.text;
        result.escat = run.escat();
        result.currents = run.currents();
        return result;
    }
    char parameters[512];
    std::snprintf(parameters, sizeof parameters, "%.17g\n%d\n%.17g\n%.17g\n1\n%.17g\n0\n%.17g %.17g\n.\n%d\n",
                  setup.radius, setup.segments, setup.frequency, setup.frequency, setup.angle_degrees,
                  setup.receiver_x, setup.receiver_y, setup.method);
    scratch_directory dir;
    write_bytes(dir / "input.dat", parameters);
    const run_result run = run_quorvane(dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    result.console = run.out;
    const std::string escat = read_bytes(dir / "escat.dat");
    EXPECT_EQ(escat.substr(0, escat_header.size()), escat_header);
    result.escat = escat.substr(std::min(escat.size(), escat_header.size()));
    result.currents = read_bytes(dir / "currents.dat");
    return result;
}

// With no segment there is no current: the scattered field is zero and the
// total field is the incident one, (1, 0) at the origin.
TEST(FieldAtReceiver, WithoutSegmentsOnlyTheIncidentFieldIsThere) {
    const std::vector<receiver_case> cases = {
        {"stage, N = 0", false, {.radius = 0.5, .segments = 0, .frequency = 1e8, .angle_degrees = 30.0}},
        {"stage, N = -2", false, {.radius = 0.5, .segments = -2, .frequency = 1e8, .angle_degrees = 30.0}},
        {"program, N = 0", true, {.radius = 0.5, .segments = 0, .frequency = 1e8, .angle_degrees = 30.0}},
    };
    for (const receiver_case& c : cases) {
        SCOPED_TRACE(c.name);
        const receiver_result result = field_at_receiver(c);
        const std::string title = "          Calculation of fields...\r\n";
        if (c.whole_program)
            EXPECT_NE(result.console.find(title), std::string::npos) << result.console;
        else
            EXPECT_EQ(result.console, title);
        EXPECT_EQ(result.escat, origin_row);
        EXPECT_EQ(result.currents, "");
    }
}

// Einc + Esc is the total field; with the segment currents of the solution it
// vanishes on the conductor at every matching point, where the system was
// made to hold. The receiver is put exactly on a matching point, written to
// the last bit in the program's input.
TEST(FieldAtReceiver, TotalFieldVanishesAtAMatchingPoint) {
    const one_frequency_setup twelve{.radius = 0.5, .segments = 12, .frequency = 300e6, .angle_degrees = 30.0};
    const one_frequency_setup eight{.radius = 0.6, .segments = 8, .frequency = 400e6, .angle_degrees = 20.0};
    const std::vector<receiver_case> cases = {
        {"stage, point 1 of 12", false, twelve, 1},
        {"stage, point 4 of 12", false, twelve, 4},
        {"stage, point 9 of 12", false, twelve, 9},
        {"program, point 3 of 8", true, eight, 3},
    };
    for (const receiver_case& c : cases) {
        SCOPED_TRACE(c.name);
        const receiver_result result = field_at_receiver(c);
        const auto records = records_of(result.escat);
        ASSERT_EQ(records.size(), 1u);
        const std::vector<double> row = numbers_in(records[0]);
        ASSERT_EQ(row.size(), 7u);
        EXPECT_EQ(row[0], c.setup.frequency);
        const double angle = c.setup.angle_degrees * (3.141592653589793 / 180.0);
        const double phase = (2 * 3.141592653589793 * c.setup.frequency / 299792458.0) *
                             (result.receiver_x * std::cos(angle) + result.receiver_y * std::sin(angle));
        EXPECT_NEAR(row[1], std::cos(phase), 1e-5);
        EXPECT_NEAR(row[2], std::sin(phase), 1e-5);
        EXPECT_NEAR(row[3], -row[1], 2e-5);
        EXPECT_NEAR(row[4], -row[2], 2e-5);
        EXPECT_LT(std::abs(row[5]), 1e-12);
        EXPECT_LT(std::abs(row[6]), 1e-12);
    }
}

// The row for segment currents given by the test, against rows worked out
// apart from the program (tests/fixtures/reference/reference_values.py): the
// scattered field radiated by the currents, -(eta k d / 4) times the sum of
// H0(2)(k rho_j) times current j (the self term for a segment within 1e-12 m
// of the receiver), the incident wave and their sum, all in multiple
// precision on the exact circle, each rounded to five digits by Python's
// decimal. No number lies near a rounding edge of its five digits.
TEST(FieldAtReceiver, RowHoldsTheFieldThatTheCurrentsRadiate) {
    struct row_case {
        const char* name;
        one_frequency_setup setup;
        std::vector<complex> currents;
        std::string row;
    };
    const std::vector<row_case> cases = {
        {"receiver outside, along x",
         {.radius = 0.5, .segments = 3, .frequency = 200e6, .receiver_x = 1.25, .receiver_y = -0.75},
         {{1.0, 0.0}, {0.0, 2.0}, {-0.5, 0.25}},
         "   0.20000E+09   0.50314E+00  -0.86421E+00  -0.34342E+03  -0.14904E+03  -0.34292E+03  -0.14990E+03\r\n"},
        {"receiver on matching point 2: its self term",
         {.radius = 0.5, .segments = 3, .frequency = 200e6, .angle_degrees = 30.0, .receiver_x = -0.5},
         {{0.75, -1.0}, {-2.0, 0.5}, {0.25, 1.5}},
         "   0.20000E+09  -0.24184E+00  -0.97032E+00   0.10054E+04   0.10435E+03   0.10051E+04   0.10338E+03\r\n"},
        {"six segments, incidence 135 degrees",
         {.radius = 1.0,
          .segments = 6,
          .frequency = 150e6,
          .angle_degrees = 135.0,
          .receiver_x = -3.0,
          .receiver_y = 2.0},
         {{0.5, 0.0}, {0.0, -0.5}, {1.0, 1.0}, {-1.0, 0.25}, {0.125, -2.0}, {0.5, 0.5}},
         "   0.15000E+09   0.11904E+00  -0.99289E+00  -0.26645E+03   0.16874E+03  -0.26633E+03   0.16775E+03\r\n"},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        one_frequency_run run(c.setup);
        for (std::size_t j = 0; j < c.currents.size(); ++j) run.state.excitation[j] = c.currents[j];
        console_capture console;
        evaluate_fields(run.state);
        EXPECT_EQ(run.escat(), c.row);
    }
}

// ---- The real program ------------------------------------------------------

TEST(FieldRun, OneRowPerFrequencyInOrder) {
    scratch_directory dir;
    write_bytes(dir / "input.dat", read_bytes(fixture("method1/two_frequencies.dat")));
    const run_result run = run_quorvane(dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto escat = records_of(read_bytes(dir / "escat.dat"));
    ASSERT_EQ(escat.size(), 3u);
    EXPECT_EQ(escat[1].substr(0, 14), "   0.10000E+09");
    EXPECT_EQ(escat[2].substr(0, 14), "   0.20000E+09");
    for (int r : {1, 2}) {
        EXPECT_EQ(escat[r].size(), 98u) << escat[r];
        EXPECT_EQ(escat[r].find("NaN"), std::string::npos) << escat[r];
    }
    EXPECT_NE(run.out.find("          Calculation of fields...\r\n"), std::string::npos);
}

// A whole run against escat.dat worked out apart from the program
// (tests/fixtures/reference/README.md): each frequency's system solved in
// multiple precision, the field at the receiver summed from its solution.
// The mixed-precision solution refines to the same currents, so it writes the
// same rows.
TEST(FieldRun, RowsAreTheFieldOfTheSolvedCurrents) {
    const std::string parameters = read_bytes(fixture("reference/field_run.dat"));
    const std::string expected = read_bytes(fixture("reference/field_run_escat.dat"));
    for (const char* method : {"1", "2"}) {
        SCOPED_TRACE(testing::Message() << "method " << method);
        std::string input = parameters;
        const std::size_t last = input.rfind("\n1 ");
        ASSERT_NE(last, std::string::npos);
        input.replace(last + 1, 1, method);
        scratch_directory dir;
        write_bytes(dir / "input.dat", input);
        const run_result run = run_quorvane(dir.path());
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(read_bytes(dir / "escat.dat"), expected);
    }
}

}  // namespace
}  // namespace quorvane
