#include "fields.h"

#include "fill.h"
#include "geometry.h"
#include "kernels.h"
#include "records.h"
#include "solve.h"
#include "test_support.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace testing_support;

constexpr int escat_unit = 72;
constexpr int currents_unit = 73;

struct console_capture {
    std::string text;
    console_capture() { text_io::capture_console(&text); }
    ~console_capture() { text_io::capture_console(nullptr); }
};

// A run state for one frequency, built the way a run builds it, with both
// result files open in a scratch directory.
struct one_frequency {
    scratch_directory dir;
    std::unique_ptr<run_state> state = std::make_unique<run_state>();

    one_frequency(double radius, std::int32_t n, double frequency, double angle_degrees, double x, double y) {
        run_state& s = *state;
        s.radius = radius;
        s.segment_count = n;
        s.freq_min = s.freq_max = frequency;
        s.freq_count = 1;
        s.incidence_angle = (angle_degrees * 3.141592653589793) / 180;
        s.receiver_x = x;
        s.receiver_y = y;
        s.solve_method = 1;
        build_geometry(s);
        s.freq.create(1, "freq");
        s.wavenumber.create(1, "wavenumber");
        s.freq[0] = frequency;
        s.wavenumber[0] = (frequency * 6.283185307179586) / 299792458;
        s.freq_index = 1;
        s.z_matrix.create(static_cast<std::int64_t>(n) * n, "z_matrix");
        s.excitation.create(n, "excitation");
        text_io::open_output(escat_unit, (dir / "escat.dat").string());
        text_io::open_output(currents_unit, (dir / "currents.dat").string());
        s.unit_escat = escat_unit;
        s.unit_currents = currents_unit;
    }
    ~one_frequency() {
        text_io::close_unit(escat_unit);
        text_io::close_unit(currents_unit);
    }
    // Fills and solves by the direct method, quietly.
    void solve() {
        console_capture quiet;
        fill_system(*state);
        solve_system(*state);
    }
    std::string escat() {
        text_io::close_unit(escat_unit);
        return read_bytes(dir / "escat.dat");
    }
};

// The seven numbers of an escat.dat row.
std::vector<double> numbers_of(const std::string& row) {
    std::vector<double> values;
    const char* at = row.c_str();
    for (char* end; values.size() < 7; at = end) {
        values.push_back(std::strtod(at, &end));
        if (end == at) break;
    }
    return values;
}

const std::string origin_row =
    "   0.10000E+09   0.10000E+01   0.00000E+00   0.00000E+00   0.00000E+00   0.10000E+01   0.00000E+00\r\n";

TEST(FieldAtReceiver, WithoutSegmentsOnlyTheIncidentFieldIsThere) {
    for (std::int32_t n : {0, -2}) {
        SCOPED_TRACE(n);
        one_frequency run(0.5, n, 1e8, 30.0, 0.0, 0.0);
        console_capture console;
        evaluate_fields(*run.state);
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
        one_frequency run(0.5, 12, 300e6, 30.0, 0.0, 0.0);
        run.state->receiver_x = run.state->mid_x[i - 1];
        run.state->receiver_y = run.state->mid_y[i - 1];
        run.solve();
        console_capture console;
        evaluate_fields(*run.state);
        const std::vector<double> row = numbers_of(run.escat());
        ASSERT_EQ(row.size(), 7u);
        const complex incident = incident_field(*run.state, run.state->receiver_x, run.state->receiver_y);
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
    one_frequency run(0.5, 3, 200e6, 0.0, 1.25, -0.75);
    run_state& s = *run.state;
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

std::vector<std::string> records_of(const std::string& bytes) {
    std::vector<std::string> records;
    std::size_t from = 0;
    for (std::size_t end; (end = bytes.find("\r\n", from)) != std::string::npos; from = end + 2)
        records.push_back(bytes.substr(from, end - from));
    EXPECT_EQ(from, bytes.size()) << "bytes after the last record end";
    return records;
}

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
    const std::vector<double> row = numbers_of(escat[1]);
    ASSERT_EQ(row.size(), 7u);
    EXPECT_NEAR(row[3], -row[1], 2e-5);
    EXPECT_NEAR(row[4], -row[2], 2e-5);
    EXPECT_LT(std::hypot(row[5], row[6]), 1e-12);
}

}  // namespace
}  // namespace quorvane
