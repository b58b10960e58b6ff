#include "solve.h"

#include "fill.h"
#include "geometry.h"
#include "kernels.h"
#include "records.h"
#include "test_support.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace testing_support;

constexpr int currents_unit = 71;
const std::string solve_title = "          Matrix Solving...\r\n";

struct console_capture {
    std::string text;
    console_capture() { text_io::capture_console(&text); }
    ~console_capture() { text_io::capture_console(nullptr); }
};

// A run state for one frequency, built the way a run builds it, with
// currents.dat open on `currents_unit` in a scratch directory.
struct one_frequency {
    scratch_directory dir;
    std::unique_ptr<run_state> state = std::make_unique<run_state>();

    one_frequency(double radius, std::int32_t n, double frequency, double angle_degrees, std::int32_t method) {
        run_state& s = *state;
        s.radius = radius;
        s.segment_count = n;
        s.freq_min = s.freq_max = frequency;
        s.freq_count = 1;
        s.incidence_angle = (angle_degrees * 3.141592653589793) / 180;
        s.solve_method = method;
        build_geometry(s);
        s.freq.create(1, "freq");
        s.wavenumber.create(1, "wavenumber");
        s.freq[0] = frequency;
        s.wavenumber[0] = (frequency * 6.283185307179586) / 299792458;
        s.freq_index = 1;
        const std::int64_t elements = static_cast<std::int64_t>(n) * n;
        s.z_matrix.create(elements, "z_matrix");
        s.z_small.create(elements, "z_small");
        s.z_full.create(elements, "z_full");
        for (auto* vector : {&s.excitation, &s.residual_product, &s.iterate_new, &s.iterate_old, &s.iterate_rhs})
            vector->create(n, "vector");
        text_io::open_output(currents_unit, (dir / "currents.dat").string());
        s.unit_currents = currents_unit;
    }
    ~one_frequency() { text_io::close_unit(currents_unit); }

    // Fills the system quietly.
    void fill() {
        console_capture quiet;
        fill_system(*state);
    }
    // Closes currents.dat and returns its bytes.
    std::string currents() {
        text_io::close_unit(currents_unit);
        return read_bytes(dir / "currents.dat");
    }
};

std::string current_records(const std::vector<complex>& currents) {
    const layout row("TR2, E12.5, TR2, E12.5");
    std::string bytes;
    for (const complex& x : currents) bytes += format_layout(row, {x.real(), x.imag()});
    return bytes;
}

std::vector<complex> copy_of(const module_array<complex>& array) {
    return std::vector<complex>(array.data(), array.data() + array.size());
}

void expect_title_and_timing(const std::string& console, std::int32_t n) {
    ASSERT_EQ(console.substr(0, solve_title.size()), solve_title);
    char timing[32];
    std::snprintf(timing, sizeof timing, "          N = %8d", n);
    EXPECT_EQ(console.substr(solve_title.size(), 22), timing);
    EXPECT_EQ(console.size(), solve_title.size() + 42) << console;
    EXPECT_TRUE(console.ends_with(" min   \r\n")) << console;
}

TEST(DirectMethod, CurrentsSolveTheSystemOfTheFill) {
    one_frequency run(0.5, 30, 300e6, 30.0, 1);
    run.fill();
    const run_state& s = *run.state;
    const std::vector<complex> z = copy_of(s.z_matrix);
    const std::vector<complex> v = copy_of(s.excitation);
    console_capture console;
    solve_system(*run.state);

    const std::vector<complex> x = copy_of(s.excitation);
    double worst = 0.0;
    for (int i = 0; i < 30; ++i) {
        complex row(0.0, 0.0);
        for (int j = 0; j < 30; ++j) row += z[i + 30 * j] * x[j];
        worst = std::max(worst, std::abs(row - v[i]));
    }
    EXPECT_LT(worst, 1e-12);  // |v(i)| = 1
    expect_title_and_timing(console.text, 30);
    EXPECT_EQ(run.currents(), current_records(x));
}

TEST(DirectMethod, OneSegmentGivesTheExcitationOverTheElement) {
    one_frequency run(0.5, 1, 300e6, 30.0, 1);
    run.fill();
    const complex z = run.state->z_matrix[0];
    const complex v = run.state->excitation[0];
    console_capture console;
    solve_system(*run.state);
    const complex x = run.state->excitation[0];
    EXPECT_LT(std::abs(x - v / z), 1e-15 * std::abs(v / z));
    EXPECT_EQ(run.currents(), current_records({x}));
}

TEST(SolveOtherMethods, TheIncidentFieldIsWrittenAsTheCurrents) {
    for (std::int32_t method : {0, 4, -1}) {
        SCOPED_TRACE(method);
        one_frequency run(1.0, 7, 150e6, 45.0, method);
        run.fill();
        const std::vector<complex> v = copy_of(run.state->excitation);
        console_capture console;
        solve_system(*run.state);
        EXPECT_EQ(std::memcmp(v.data(), run.state->excitation.data(), sizeof(complex) * v.size()), 0);
        expect_title_and_timing(console.text, 7);
        EXPECT_EQ(run.currents(), current_records(v));
    }
}

TEST(SolveWithoutSegments, NoMethodRunsAndNoCurrentIsWritten) {
    for (std::int32_t method : {1, 2, 3}) {
        for (std::int32_t n : {0, -2}) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", N = " << n);
            one_frequency run(0.5, n, 300e6, 0.0, method);
            run.fill();
            console_capture console;
            solve_system(*run.state);
            expect_title_and_timing(console.text, n);
            EXPECT_EQ(run.currents(), "");
        }
    }
}

// A matrix with an exactly zero pivot: [[1, 2], [2, 4]].
TEST(SingularSystem, IsReportedAndGivesNotANumberCurrents) {
    for (std::int32_t method : {1, 2}) {
        SCOPED_TRACE(method);
        one_frequency run(0.5, 2, 300e6, 0.0, method);
        run.fill();
        run_state& s = *run.state;
        s.z_matrix[0] = 1.0;
        s.z_matrix[1] = 2.0;
        s.z_matrix[2] = 2.0;
        s.z_matrix[3] = 4.0;
        console_capture console;
        testing::internal::CaptureStderr();
        solve_system(s);
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(warning, "quorvane: warning: f = 300.000 MHz, method " + std::to_string(method) +
                               ": the matrix is exactly singular; the currents of this frequency are written as NaN\n");
        expect_title_and_timing(console.text, 2);
        const std::string nan_row = "           NaN           NaN\r\n";
        EXPECT_EQ(run.currents(), nan_row + nan_row);
    }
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

TEST(SolveRun, EachFrequencyAddsOneCurrentRecordPerSegment) {
    scratch_directory dir;
    write_bytes(dir / "input.dat", read_bytes(fixture("method1/two_frequencies.dat")));
    const run_result run = run_quorvane(dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto currents = records_of(read_bytes(dir / "currents.dat"));
    ASSERT_EQ(currents.size(), 6u);
    for (const std::string& record : currents) {
        EXPECT_EQ(record.size(), 28u) << record;
        EXPECT_EQ(record.find("NaN"), std::string::npos) << record;
    }
    // The solution time follows the title, before the field at the receiver.
    const std::size_t solving = run.out.find(solve_title);
    ASSERT_NE(solving, std::string::npos) << run.out;
    EXPECT_EQ(run.out.compare(solving + solve_title.size(), 22, "          N =        3"), 0) << run.out;
}

TEST(SolveRun, WithoutAMethodTheIncidentFieldIsWrittenAsTheCurrents) {
    std::string input = read_bytes(fixture("method1/incident_only.dat"));
    input.erase(input.rfind('\n', input.size() - 2) + 1);  // drop the method line
    // The matching points and the incident field there, as the run makes them.
    run_state expected;
    expected.radius = 0.75;
    expected.segment_count = 5;
    expected.incidence_angle = (60.0 * 3.141592653589793) / 180;
    build_geometry(expected);
    expected.wavenumber.create(1, "wavenumber");
    expected.wavenumber[0] = (250e6 * 6.283185307179586) / 299792458;
    expected.freq_index = 1;
    std::vector<complex> incident;
    for (int i = 0; i < 5; ++i) incident.push_back(incident_field(expected, expected.mid_x[i], expected.mid_y[i]));

    for (const char* method : {"0", "4", "-1"}) {
        SCOPED_TRACE(method);
        scratch_directory dir;
        write_bytes(dir / "input.dat", input + method + "\n");
        const run_result run = run_quorvane(dir.path());
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(read_bytes(dir / "currents.dat"), current_records(incident));
    }
}

}  // namespace
}  // namespace quorvane
