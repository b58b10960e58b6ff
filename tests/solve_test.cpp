/*
 * Checks the stage that solves the moment-method system, first on single-frequency states built by
 * one_frequency_run and filled by its fill call, then through whole program runs. Each state test
 * captures the console (and stderr where a warning is expected), calls solve_system and compares
 * the results. For methods 1 and 2 the excitation array is overwritten in place by the solution,
 * while methods 0, 4 and -1 leave it byte for byte unchanged. The currents file gets one
 * fixed-width record per segment, or NaN records after a warning. The last tests run the program
 * on fixture inputs in a scratch directory and read its output files back.
 */
#include "solve.h"

#include "kernels.h"
#include "records.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace testing_support;

// The first line of console output of every solve call, checked byte for byte before the timing
// line that follows it.
const std::string solve_title = "          Matrix Solving...\r\n";

// Builds the expected currents file from the same layout the program uses: each record is 2 + 12 +
// 2 + 12 = 28 characters, the real part then the imaginary part, so the tests can compare whole
// files instead of parsing numbers.
std::string current_records(const std::vector<complex>& currents) {
    const layout row("TR2, E12.5, TR2, E12.5");
    std::string bytes;
    for (const complex& x : currents) bytes += format_layout(row, {x.real(), x.imag()});
    return bytes;
}

// Snapshots a module_array through its data pointer and size, so values taken before solve_system
// survive its in-place overwrite of the excitation.
std::vector<complex> copy_of(const module_array<complex>& array) {
    return std::vector<complex>(array.data(), array.data() + array.size());
}

// The timing line is the 22 characters "          N = " plus the count right-aligned in 8 columns,
// followed by 20 more characters that end in " min   \r\n". The elapsed time varies, so only the
// total length of 42 and that ending are fixed. The count printed is N as given, even when it is
// zero or negative.
void expect_title_and_timing(const std::string& console, std::int32_t n) {
    ASSERT_EQ(console.substr(0, solve_title.size()), solve_title);
    char timing[32];
    std::snprintf(timing, sizeof timing, "          N = %8d", n);
    EXPECT_EQ(console.substr(solve_title.size(), 22), timing);
    EXPECT_EQ(console.size(), solve_title.size() + 42) << console;
    EXPECT_TRUE(console.ends_with(" min   \r\n")) << console;
}

TEST(DirectMethod, CurrentsSolveTheSystemOfTheFill) {
    one_frequency_run run({.radius = 0.5, .segments = 30, .frequency = 300e6, .angle_degrees = 30.0, .method = 1});
    run.fill();
    const run_state& s = run.state;
    const std::vector<complex> z = copy_of(s.z_matrix);
    const std::vector<complex> v = copy_of(s.excitation);
    console_capture console;
    solve_system(run.state);

    // After the solve the excitation array holds the solution x, so x is checked by forming Z x
    // from the saved copy z and comparing it with the saved v.
    const std::vector<complex> x = copy_of(s.excitation);
    double worst = 0.0;
    for (int i = 0; i < 30; ++i) {
        complex row(0.0, 0.0);
        // The matrix is stored column by column: element (i, j) sits at i + 30 j.
        for (int j = 0; j < 30; ++j) row += z[i + 30 * j] * x[j];
        worst = std::max(worst, std::abs(row - v[i]));
    }
    EXPECT_LT(worst, 1e-12);  // |v(i)| = 1
    expect_title_and_timing(console.text, 30);
    EXPECT_EQ(run.currents(), current_records(x));
}

// With N = 1 the system is a single equation, so the solution must be v / z to within rounding of
// one division.
TEST(DirectMethod, OneSegmentGivesTheExcitationOverTheElement) {
    one_frequency_run run({.radius = 0.5, .segments = 1, .frequency = 300e6, .angle_degrees = 30.0, .method = 1});
    run.fill();
    const complex z = run.state.z_matrix[0];
    const complex v = run.state.excitation[0];
    console_capture console;
    solve_system(run.state);
    const complex x = run.state.excitation[0];
    EXPECT_LT(std::abs(x - v / z), 1e-15 * std::abs(v / z));
    EXPECT_EQ(run.currents(), current_records({x}));
}

// A system whose matrix is not symmetric: the cylinder's own matrices are,
// so only a case like this one tells the system from its transpose (which
// has the solution (6.5 + 2.5j, -0.5 - 1.5j) here).
TEST(DirectMethod, NonSymmetricSystemIsSolvedAsItStands) {
    // Both method 1 and method 2 must solve this 2 by 2 case directly.
    for (std::int32_t method : {1, 2}) {
        SCOPED_TRACE(method);
        one_frequency_run run({.segments = 2, .method = method});
        run_state& s = run.state;
        // [[1 + j, 2], [3, 4 - 2j]] x = (1 + 5j, 7 + 8j), whose solution is (1, 2j).
        s.z_matrix[0] = complex(1.0, 1.0);
        // Column-major storage: index 1 is row 1, column 0, and index 2 is row 0, column 1. Check
        // of the stated solution: row 0 gives (1 + j) 1 + 2 (2j) = 1 + 5j, and row 1 gives 3 + (4
        // - 2j)(2j) = 7 + 8j.
        s.z_matrix[1] = complex(3.0, 0.0);
        s.z_matrix[2] = complex(2.0, 0.0);
        s.z_matrix[3] = complex(4.0, -2.0);
        s.excitation[0] = complex(1.0, 5.0);
        s.excitation[1] = complex(7.0, 8.0);
        console_capture console;
        solve_system(s);
        EXPECT_LT(std::abs(s.excitation[0] - complex(1.0, 0.0)), 1e-14);
        EXPECT_LT(std::abs(s.excitation[1] - complex(0.0, 2.0)), 1e-14);
        EXPECT_EQ(run.currents(), current_records(copy_of(s.excitation)));
    }
}

// Method numbers outside the solving ones leave the excitation, the incident field at the matching
// points, untouched. The title and timing are still printed and the incident values are written as
// the currents.
TEST(SolveOtherMethods, TheIncidentFieldIsWrittenAsTheCurrents) {
    for (std::int32_t method : {0, 4, -1}) {
        SCOPED_TRACE(method);
        one_frequency_run run(
            {.radius = 1.0, .segments = 7, .frequency = 150e6, .angle_degrees = 45.0, .method = method});
        run.fill();
        const std::vector<complex> v = copy_of(run.state.excitation);
        console_capture console;
        solve_system(run.state);
        // Compared with memcmp so that even bit patterns must match, not only values within a
        // tolerance.
        EXPECT_EQ(std::memcmp(v.data(), run.state.excitation.data(), sizeof(complex) * v.size()), 0);
        expect_title_and_timing(console.text, 7);
        EXPECT_EQ(run.currents(), current_records(v));
    }
}

// With N of 0 or -2 no method does any work: the title and timing still appear, and the currents
// file stays empty.
TEST(SolveWithoutSegments, NoMethodRunsAndNoCurrentIsWritten) {
    for (std::int32_t method : {1, 2, 3}) {
        for (std::int32_t n : {0, -2}) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", N = " << n);
            one_frequency_run run(
                {.radius = 0.5, .segments = n, .frequency = 300e6, .angle_degrees = 0.0, .method = method});
            run.fill();
            console_capture console;
            solve_system(run.state);
            expect_title_and_timing(console.text, n);
            EXPECT_EQ(run.currents(), "");
        }
    }
}

// Systems set by hand that methods 1 and 2 cannot solve: one warning, and
// every current of the frequency written as not-a-number.
TEST(SystemWithoutASolution, HandSetSystemIsReportedAndGivesNotANumberCurrents) {
    struct hand_set_case {
        std::string name;
        // z_matrix indices 0..3, as in the non-symmetric test.
        complex matrix[4];  // column by column
        complex excitation[2];
        std::string why;  // the warning's reason
    };
    // In the first case the columns (1, 2) and (2, 4) are proportional, so the second pivot is 4 -
    // 2 * 2 = 0.
    const hand_set_case cases[] = {
        {"an exactly zero pivot", {1.0, 2.0, 2.0, 4.0}, {1.0, 1.0}, "the matrix is exactly singular"},
        // x1 = (0, infinity) leaves the finite numbers in its imaginary part
        // only, while the library reports success; x2 = 1 is finite and is
        // written as not-a-number too.
        {"a current infinite in its imaginary part only",
         {1e-200, 0.0, 0.0, 1.0},
         {complex(0.0, 1e200), 1.0},
         "the solution is not finite"},
    };
    for (const hand_set_case& c : cases) {
        for (std::int32_t method : {1, 2}) {
            SCOPED_TRACE(c.name + ", method " + std::to_string(method));
            one_frequency_run run(
                {.radius = 0.5, .segments = 2, .frequency = 300e6, .angle_degrees = 0.0, .method = method});
            run.fill();
            run_state& s = run.state;
            // The fill gives a real 2-segment state, and then the hand-set values overwrite its
            // matrix and right-hand side.
            for (int i = 0; i < 4; ++i) s.z_matrix[i] = c.matrix[i];
            for (int i = 0; i < 2; ++i) s.excitation[i] = c.excitation[i];
            console_capture console;
            // The warning goes to stderr, separately from the console output that console_capture
            // collects.
            testing::internal::CaptureStderr();
            solve_system(s);
            const std::string warning = testing::internal::GetCapturedStderr();
            // The frequency is printed in MHz with three decimals, so 300e6 Hz becomes "300.000".
            EXPECT_EQ(warning, "quorvane: warning: f = 300.000 MHz, method " + std::to_string(method) + ": " + c.why +
                                   "; the currents of this frequency are written as NaN\n");
            expect_title_and_timing(console.text, 2);
            // NaN is right-aligned in each 14-character field (2 spaces plus a 12-wide number),
            // and both parts of every current are NaN, not only the failing one.
            const std::string nan_row = "           NaN           NaN\r\n";
            EXPECT_EQ(run.currents(), nan_row + nan_row);
        }
    }
}

// One case of a fill that cannot yield a solvable system. Fields the setup leaves out keep
// one_frequency_setup's defaults.
struct no_solution_case {
    std::string name;
    one_frequency_setup setup;
    std::string why;  // the warning's reason
};

// Systems that the fill cannot make, so that no method can solve them: their
// matrices hold not-a-number (a zero or negative frequency or radius), and so
// do the currents of methods 1 and 2, though the library reports success; in
// method 3 the split threshold is not a number, the large part is empty and
// has no inverse. One warning, no iteration record, not-a-number currents.
TEST(SystemWithoutASolution, IsReportedOnceAndGivesNotANumberCurrents) {
    const std::string not_finite = "the solution is not finite";
    const std::string singular_large_part = "the large part of the matrix is exactly singular";
    const std::vector<no_solution_case> cases = {
        {"zero frequency, method 1", {.segments = 4, .frequency = 0.0, .method = 1}, not_finite},
        {"zero frequency, method 2", {.segments = 4, .frequency = 0.0, .method = 2}, not_finite},
        {"zero radius, method 2", {.radius = 0.0, .segments = 4, .frequency = 1e8, .method = 2}, not_finite},
        {"negative frequency, method 1", {.segments = 4, .frequency = -1e8, .method = 1}, not_finite},
        {"negative radius, method 3", {.radius = -0.5, .segments = 4, .frequency = 1e8, .method = 3},
         singular_large_part},
        {"negative frequency, method 3", {.segments = 4, .frequency = -1e8, .method = 3}, singular_large_part},
        {"zero frequency, method 3", {.segments = 4, .frequency = 0.0, .method = 3}, singular_large_part},
    };
    for (const no_solution_case& c : cases) {
        SCOPED_TRACE(c.name);
        one_frequency_run run(c.setup);
        run.fill();
        console_capture console;
        testing::internal::CaptureStderr();
        solve_system(run.state);
        const std::string warning = testing::internal::GetCapturedStderr();
        char frequency[32];
        // The expected text is built the same way as the warning's frequency, so -1e8 Hz gives
        // "-100.000".
        std::snprintf(frequency, sizeof frequency, "%.3f", c.setup.frequency * 1e-6);
        EXPECT_EQ(warning, "quorvane: warning: f = " + std::string(frequency) + " MHz, method " +
                               std::to_string(c.setup.method) + ": " + c.why +
                               "; the currents of this frequency are written as NaN\n");
        expect_title_and_timing(console.text, 4);
        const std::string nan_row = "           NaN           NaN\r\n";
        // Four segments give four NaN records.
        EXPECT_EQ(run.currents(), nan_row + nan_row + nan_row + nan_row);
    }
}

// ---- The real program ------------------------------------------------------

TEST(SolveRun, EachFrequencyAddsOneCurrentRecordPerSegment) {
    scratch_directory dir;
    // The fixture sweeps two frequencies with N = 3, so 2 x 3 = 6 current records are expected.
    write_bytes(dir / "input.dat", read_bytes(fixture("method1/two_frequencies.dat")));
    const run_result run = run_quorvane(dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto currents = records_of(read_bytes(dir / "currents.dat"));
    ASSERT_EQ(currents.size(), 6u);
    for (const std::string& record : currents) {
        // 28 characters is the width of one record from current_records, with the line end removed
        // by records_of.
        EXPECT_EQ(record.size(), 28u) << record;
        EXPECT_EQ(record.find("NaN"), std::string::npos) << record;
    }
    // The solution time follows the title, before the field at the receiver.
    const std::size_t solving = run.out.find(solve_title);
    ASSERT_NE(solving, std::string::npos) << run.out;
    // The title must be followed immediately by the timing line of this run, N = 3.
    EXPECT_EQ(run.out.compare(solving + solve_title.size(), 22, "          N =        3"), 0) << run.out;
}

TEST(SolveRun, WithoutAMethodTheIncidentFieldIsWrittenAsTheCurrents) {
    std::string input = read_bytes(fixture("method1/incident_only.dat"));
    // rfind starts at size - 2 to skip the trailing newline, so the newline that precedes the last
    // line is found and everything after it, the method line, is erased. The input must end with a
    // newline for this to work.
    input.erase(input.rfind('\n', input.size() - 2) + 1);  // drop the method line
    // The matching points and the incident field there, as the run makes them.
    const one_frequency_run expected({.radius = 0.75, .segments = 5, .frequency = 250e6, .angle_degrees = 60.0});
    const run_state& e = expected.state;
    std::vector<complex> incident;
    // The incident field is taken at each segment midpoint, which are the points where the program
    // matches the field.
    for (int i = 0; i < 5; ++i) incident.push_back(incident_field(e, e.mid_x[i], e.mid_y[i]));

    // Each method number is appended on its own line in place of the dropped one.
    for (const char* method : {"0", "4", "-1"}) {
        SCOPED_TRACE(method);
        scratch_directory dir;
        write_bytes(dir / "input.dat", input + method + "\n");
        const run_result run = run_quorvane(dir.path());
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(read_bytes(dir / "currents.dat"), current_records(incident));
    }
}

// Each input has no solution at its first frequency: one warning line names
// it, its currents are written as NaN and so is the field they radiate, and
// the sweep goes on (the zero-frequency inputs go on to 100 MHz).
TEST(SolveRun, FrequencyWithoutASolutionIsReportedAndWrittenAsNaN) {
    struct run_case {
        std::string input;
        std::string warning;
    };
    const std::string nan_currents = "; the currents of this frequency are written as NaN\n";
    const std::vector<run_case> cases = {
        {"zero_frequency_direct.dat",
         "quorvane: warning: f = 0.000 MHz, method 1: the solution is not finite" + nan_currents},
        {"zero_frequency_mixed.dat",
         "quorvane: warning: f = 0.000 MHz, method 2: the solution is not finite" + nan_currents},
        {"no_radius_mixed.dat",
         "quorvane: warning: f = 100.000 MHz, method 2: the solution is not finite" + nan_currents},
        {"negative_frequency_direct.dat",
         "quorvane: warning: f = -100.000 MHz, method 1: the solution is not finite" + nan_currents},
        {"negative_radius_splitting.dat",
         "quorvane: warning: f = 100.000 MHz, method 3: the large part of the matrix is exactly singular" +
             nan_currents},
        {"negative_frequency_splitting.dat",
         "quorvane: warning: f = -100.000 MHz, method 3: the large part of the matrix is exactly singular" +
             nan_currents},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.input);
        scratch_directory dir;
        write_bytes(dir / "input.dat", read_bytes(fixture("no_solution/" + c.input)));
        const run_result run = run_quorvane(dir.path());
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, c.warning);
        // A frequency without a solution is only a warning: the run still exits with 0 and prints
        // its success message.
        EXPECT_NE(run.out.find("TASK FINISHED SUCCESSFULLY !"), std::string::npos);
        // No "iteration =" text may appear, so no iterative method reports progress for the failed
        // frequency.
        EXPECT_EQ(run.out.find("iteration ="), std::string::npos) << run.out;

        const auto currents = records_of(read_bytes(dir / "currents.dat"));
        const auto escat = records_of(read_bytes(dir / "escat.dat"));
        ASSERT_GE(currents.size(), 4u);
        ASSERT_GE(escat.size(), 2u);
        // The first four records are the four segments of the first frequency.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(currents[i], "           NaN           NaN");
        // Esc and Etot of the first frequency.
        const std::string nan_field = "           NaN";
        // Record 1 of escat.dat holds the first frequency. The substring skips its first three
        // 14-character fields and expects the next four, scattered and total field in real and
        // imaginary parts, all to be NaN.
        EXPECT_EQ(escat[1].substr(3 * 14), nan_field + nan_field + nan_field + nan_field) << escat[1];
        // A second frequency is solved.
        for (std::size_t i = 4; i < currents.size(); ++i) EXPECT_EQ(currents[i].find("NaN"), std::string::npos);
        for (std::size_t i = 2; i < escat.size(); ++i) EXPECT_EQ(escat[i].find("NaN"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvane
