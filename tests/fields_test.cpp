#include "fields.h"

#include "geometry.h"
#include "kernels.h"
#include "records.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace testing_support;

const std::string origin_row =
    "   0.10000E+09   0.10000E+01   0.00000E+00   0.00000E+00   0.00000E+00   0.10000E+01   0.00000E+00\r\n";

TEST(FieldAtReceiver, WithoutSegmentsOnlyTheIncidentFieldIsThere) {
    for (std::int32_t n : {0, -2}) {
        SCOPED_TRACE(n);
        one_frequency_run run({.radius = 0.5, .segments = n, .frequency = 1e8, .angle_degrees = 30.0});
        console_capture console;
        evaluate_fields(run.state);
        EXPECT_EQ(console.text, "          Calculation of fields...\r\n");
        EXPECT_EQ(run.escat(), origin_row);
    }
}

// Einc + Esc is the total field; with the segment currents of the solution it
// vanishes on the conductor at every matching point, where the system was
// made to hold. The receiver is put exactly on matching point i.
TEST(FieldAtReceiver, TotalFieldVanishesAtAMatchingPoint) {
    for (int i : {1, 4, 9}) {
        SCOPED_TRACE(i);
        one_frequency_run run({.radius = 0.5, .segments = 12, .frequency = 300e6, .angle_degrees = 30.0});
        run.state.receiver_x = run.state.mid_x[i - 1];
        run.state.receiver_y = run.state.mid_y[i - 1];
        run.solve();
        console_capture console;
        evaluate_fields(run.state);
        const std::vector<double> row = numbers_in(run.escat());
        ASSERT_EQ(row.size(), 7u);
        const complex incident = incident_field(run.state, run.state.receiver_x, run.state.receiver_y);
        EXPECT_EQ(row[0], 3e8);
        EXPECT_NEAR(row[1], incident.real(), 1e-5);
        EXPECT_NEAR(row[2], incident.imag(), 1e-5);
        EXPECT_NEAR(row[3], -incident.real(), 1e-5);
        EXPECT_NEAR(row[4], -incident.imag(), 1e-5);
        EXPECT_LT(std::abs(row[5]), 1e-12);
        EXPECT_LT(std::abs(row[6]), 1e-12);
    }
}

// The scattered field is minus the sum of the segment currents weighted by
// the matrix element at the receiver.
TEST(FieldAtReceiver, ScatteredFieldIsMinusTheWeightedSumOfTheCurrents) {
    one_frequency_run run({.radius = 0.5,
                           .segments = 3,
                           .frequency = 200e6,
                           .angle_degrees = 0.0,
                           .receiver_x = 1.25,
                           .receiver_y = -0.75});
    run_state& s = run.state;
    s.excitation[0] = complex(1.0, 0.0);
    s.excitation[1] = complex(0.0, 2.0);
    s.excitation[2] = complex(-0.5, 0.25);
    complex sum(0.0, 0.0);
    for (int j = 1; j <= 3; ++j) sum += matrix_element(s, 1.25, -0.75, j) * s.excitation[j - 1];
    const complex incident = incident_field(s, 1.25, -0.75);
    console_capture console;
    evaluate_fields(s);
    const layout row("7(TR2, E12.5)");
    EXPECT_EQ(run.escat(), format_layout(row, {2e8, incident.real(), incident.imag(), -sum.real(), -sum.imag(),
                                               incident.real() - sum.real(), incident.imag() - sum.imag()}));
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

TEST(FieldRun, ReceiverAtTheOriginWithoutSegments) {
    scratch_directory dir;
    write_bytes(dir / "input.dat", read_bytes(fixture("method1/origin_no_segments.dat")));
    const run_result run = run_quorvane(dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string escat = read_bytes(dir / "escat.dat");
    ASSERT_GE(escat.size(), origin_row.size());
    EXPECT_EQ(escat.substr(escat.size() - origin_row.size()), origin_row);
    EXPECT_EQ(read_bytes(dir / "currents.dat"), "");
}

TEST(FieldRun, ReceiverOnAMatchingPointSeesNoTotalField) {
    // Matching point 3 of 8 on a circle of 0.6 m, written to the last bit.
    run_state circle;
    circle.radius = 0.6;
    circle.segment_count = 8;
    build_geometry(circle);
    char receiver[64];
    std::snprintf(receiver, sizeof receiver, "%.17g %.17g", circle.mid_x[2], circle.mid_y[2]);
    scratch_directory dir;
    write_bytes(dir / "input.dat", std::string("0.6\n8\n400e6\n400e6\n1\n20\n0\n") + receiver + "\n.\n1\n");
    const run_result run = run_quorvane(dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto escat = records_of(read_bytes(dir / "escat.dat"));
    ASSERT_EQ(escat.size(), 2u);
    const std::vector<double> row = numbers_in(escat[1]);
    ASSERT_EQ(row.size(), 7u);
    EXPECT_NEAR(row[3], -row[1], 2e-5);
    EXPECT_NEAR(row[4], -row[2], 2e-5);
    EXPECT_LT(std::hypot(row[5], row[6]), 1e-12);
}

}  // namespace
}  // namespace quorvane
