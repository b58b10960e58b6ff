// Method 3: the splitting iteration on systems built by hand, the console
// pause, and whole runs of the program with method 3 fed through standard
// input.
#include "splitting.h"

#include "geometry.h"
#include "kernels.h"
#include "lapack.h"
#include "test_support.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing_support::fixture;
using testing_support::read_bytes;
using testing_support::run_quorvane;
using testing_support::scratch_directory;
using testing_support::write_bytes;

const std::string prompt = "Type a command, or press Enter to continue.\n";

std::string iteration_record(const std::string& step, const std::string& error) {
    return std::string(12, ' ') + "iteration = " + step + std::string(5, ' ') + "error = " + error + " %\r\n";
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

// Standard input of this process, from now on, reads `text`.
void feed_standard_input(const scratch_directory& directory, const std::string& text) {
    const auto file = directory / "standard-input";
    write_bytes(file, text);
    ASSERT_NE(std::freopen(file.c_str(), "r", stdin), nullptr);
}

// Console records and prompts go to `sink` while the object lives.
class captured_console {
public:
    captured_console() { text_io::capture_console(&text); }
    ~captured_console() { text_io::capture_console(nullptr); }
    std::string text;
};

// A split system given entry by entry: large part L, small part S, whole
// matrix Z (column by column) and excitation v.
struct split_system {
    std::int32_t n;
    std::vector<complex> large, small, full, excitation;
};

// A run state at 300 MHz holding the system, with every method-3 array.
void load(run_state& state, const split_system& system) {
    const std::int32_t n = system.n;
    state.segment_count = n;
    state.freq_count = 1;
    state.freq.create(1, "freq");
    state.wavenumber.create(1, "wavenumber");
    state.freq[0] = 300e6;
    state.wavenumber[0] = (300e6 * 6.283185307179586) / 299792458.0;
    state.freq_index = 1;
    const std::int64_t square = static_cast<std::int64_t>(n) * n;
    state.z_matrix.create(square, "z_matrix");
    state.z_small.create(square, "z_small");
    state.z_full.create(square, "z_full");
    state.excitation.create(n, "excitation");
    state.residual_product.create(n, "residual_product");
    state.iterate_new.create(n, "iterate_new");
    state.iterate_old.create(n, "iterate_old");
    state.iterate_rhs.create(n, "iterate_rhs");
    for (std::int64_t k = 0; k < square; ++k) {
        state.z_matrix[k] = system.large[k];
        state.z_small[k] = system.small[k];
        state.z_full[k] = system.full[k];
    }
    for (std::int32_t i = 0; i < n; ++i) state.excitation[i] = system.excitation[i];
}

// The cylinder's system (R = 0.5 m, 300 MHz, incidence 30°) with every
// element in the large part.
split_system cylinder_all_large(std::int32_t n) {
    run_state state;
    state.radius = 0.5;
    state.segment_count = n;
    state.incidence_angle = 30.0 * 3.141592653589793 / 180.0;
    build_geometry(state);
    state.wavenumber.create(1, "wavenumber");
    state.wavenumber[0] = (300e6 * 6.283185307179586) / 299792458.0;
    state.freq_index = 1;
    split_system s{n, {}, {}, {}, {}};
    for (std::int32_t j = 1; j <= n; ++j)
        for (std::int32_t i = 1; i <= n; ++i)
            s.full.push_back(matrix_element(state, state.mid_x[i - 1], state.mid_y[i - 1], j));
    s.large = s.full;
    s.small.assign(s.full.size(), complex(0.0, 0.0));
    for (std::int32_t i = 1; i <= n; ++i)
        s.excitation.push_back(incident_field(state, state.mid_x[i - 1], state.mid_y[i - 1]));
    return s;
}

std::vector<complex> direct_solution(std::int32_t n, std::vector<complex> matrix, std::vector<complex> rhs) {
    std::vector<lapack_int> pivots(n);
    lapack_int info = 0;
    const lapack_int one = 1;
    LAPACK_zgetrf(&n, &n, matrix.data(), &n, pivots.data(), &info);
    LAPACK_zgetrs("N", &n, &one, matrix.data(), &n, pivots.data(), rhs.data(), &n, &info);
    return rhs;
}

double relative_difference(const complex* x, const std::vector<complex>& reference) {
    double difference = 0.0;
    double size = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        difference += std::norm(x[i] - reference[i]);
        size += std::norm(reference[i]);
    }
    return std::sqrt(difference / size);
}

// L = 2 I, S = [0 0.5; 0.5 0], v = (1, 0): every iterate and residual is a
// short binary fraction, so the whole run is known exactly: residuals of
// 25 %, 6.25 %, 1.5625 % and 0.390625 %, three steps.
TEST(SolveSplitting, HandWorkedSystemStepsUntilTheResidualIsOnePercent) {
    scratch_directory directory;
    feed_standard_input(directory, "\n\n\n");
    run_state state;
    load(state, {2,
                 {{2, 0}, {0, 0}, {0, 0}, {2, 0}},
                 {{0, 0}, {0.5, 0}, {0.5, 0}, {0, 0}},
                 {{2, 0}, {0.5, 0}, {0.5, 0}, {2, 0}},
                 {{1, 0}, {0, 0}}});
    std::int32_t status = -1;
    captured_console console;
    solve_splitting(state, status);

    EXPECT_EQ(console.text, iteration_record("  0", "   25.00") + iteration_record("  1", "    6.25") + prompt +
                                iteration_record("  2", "    1.56") + prompt + iteration_record("  3", "    0.39") +
                                prompt);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(state.excitation[0], complex(0.53125, 0.0));
    EXPECT_EQ(state.excitation[1], complex(-0.1328125, 0.0));
    EXPECT_EQ(state.iterate_old[1], state.excitation[1]);
    EXPECT_EQ(state.iterate_rhs[1], complex(-0.265625, 0.0));  // v - S x(2)
    // The large part has been replaced by its inverse.
    EXPECT_EQ(state.z_matrix[0], complex(0.5, 0.0));
    EXPECT_EQ(state.z_matrix[1], complex(0.0, 0.0));
    EXPECT_EQ(state.z_matrix[3], complex(0.5, 0.0));
}

struct single_record_case {
    std::string name;
    std::function<split_system()> build;
    std::string error_field;  // the F8.2 field of the record
};

// Whenever x(0) = B v is within 1 % already the iteration takes no step:
// one record, no pause, and x(0) becomes the currents.
TEST(SolveSplitting, NoStepWhenTheFirstIterateIsWithinOnePercent) {
    const std::vector<single_record_case> cases = {
        {"every element in the large part", [] { return cylinder_all_large(30); }, "    0.00"},
        // B = 1/100, x(0) = 1, Z x(0) = 99: a residual of exactly 1 %. A step
        // would bring it near 0 (S x(0) makes up the difference).
        {"residual of exactly one percent",
         [] { return split_system{1, {{100, 0}}, {{-100.0 / 99.0, 0}}, {{99, 0}}, {{100, 0}}}; }, "    1.00"},
    };
    for (const single_record_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory directory;
        feed_standard_input(directory, "\n");
        const split_system system = c.build();
        run_state state;
        load(state, system);
        std::int32_t status = -1;
        captured_console console;
        solve_splitting(state, status);
        EXPECT_EQ(console.text, iteration_record("  0", c.error_field));
        const std::vector<complex> expected = direct_solution(system.n, system.large, system.excitation);
        EXPECT_LT(relative_difference(state.excitation.data(), expected), 1e-10);
    }
}

TEST(SolveSplitting, ResidualThatIsNotANumberIsReportedAsDivergence) {
    scratch_directory directory;
    feed_standard_input(directory, "\n");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    run_state state;
    load(state, {1, {{2, 0}}, {{0, 0}}, {{nan, 0}}, {{1, 0}}});
    std::int32_t status = -1;
    captured_console console;
    ::testing::internal::CaptureStderr();
    solve_splitting(state, status);
    const std::string warning = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(count_of(console.text, "\r\n"), 1u) << console.text;
    EXPECT_EQ(console.text.rfind(std::string(12, ' ') + "iteration =   0     error = ", 0), 0u) << console.text;
    EXPECT_EQ(count_of(console.text, prompt), 0u);
    EXPECT_EQ(warning, "quorvane: warning: f = 300.000 MHz, method 3: the splitting iteration diverged after 0 "
                       "steps; the currents of this frequency are not a solution\n");
}

// An empty line (LF or CR LF) resumes; anything else, a lone blank and a
// piece of a line longer than the buffer included, runs as a command and the
// prompt comes again.
TEST(ConsolePause, OnlyAnEmptyLineResumes) {
    scratch_directory directory;
    const auto made = directory / "made-by-pause";
    feed_standard_input(directory, "touch '" + made.string() + "'\n" + " \n" + std::string(1023, '#') + "\n" +
                                       "\r\n" + "\n");
    captured_console console;

    console_pause();
    EXPECT_EQ(console.text, prompt + prompt + prompt + prompt);
    EXPECT_TRUE(std::filesystem::exists(made));

    console.text.clear();
    console_pause();
    EXPECT_EQ(console.text, prompt);
    console_pause();
    EXPECT_EQ(console.text, prompt + prompt);
}

// ---- Whole runs ------------------------------------------------------------

struct run_of {
    scratch_directory directory;
    testing_support::run_result result;
    std::string currents, escat;

    run_of(const std::string& input_file, const std::string& standard_input) {
        write_bytes(directory / "input.dat", read_bytes(fixture("methods23/" + input_file)));
        result = run_quorvane(directory.path(), standard_input);
        currents = read_bytes(directory / "currents.dat");
        escat = read_bytes(directory / "escat.dat");
    }
};

// What the solution stage printed: from its title record to its timing record.
std::string solving_block(const std::string& out) {
    const std::string title = "          Matrix Solving...\r\n";
    const auto start = out.find(title);
    if (start == std::string::npos) return {};
    const auto end = out.find("          N = ", start);
    return out.substr(start + title.size(), end == std::string::npos ? std::string::npos : end - start - title.size());
}

std::vector<double> numbers_of(const std::string& table) {
    std::istringstream in(table);
    std::vector<double> values;
    for (double x; in >> x;) values.push_back(x);
    return values;
}

// R = 0.3 m, N = 110, 300 MHz: the iteration converges in three steps.
const std::string converging_steps = iteration_record("  0", "   19.71") + iteration_record("  1", "    4.26");
const std::string converging_rest = iteration_record("  2", "    1.04") + prompt + iteration_record("  3", "    0.28") +
                                    prompt;

TEST(SplittingRun, EveryStepIsFollowedByAPauseAndTheCurrentsSolveTheSystem) {
    run_of method3("converging.dat", "\n\n\n");
    ASSERT_EQ(method3.result.exit_status, 0) << method3.result.err;
    EXPECT_EQ(solving_block(method3.result.out), converging_steps + prompt + converging_rest);
    EXPECT_EQ(method3.result.err, "");

    // Against the direct method: within the 1 % residual the iteration stops at.
    run_of method1("converging_direct.dat", "");
    ASSERT_EQ(method1.result.exit_status, 0) << method1.result.err;
    const std::vector<double> iterated = numbers_of(method3.currents);
    const std::vector<double> direct = numbers_of(method1.currents);
    ASSERT_EQ(iterated.size(), 220u);
    ASSERT_EQ(direct.size(), iterated.size());
    double difference = 0.0;
    double size = 0.0;
    for (std::size_t i = 0; i < direct.size(); ++i) {
        difference += (iterated[i] - direct[i]) * (iterated[i] - direct[i]);
        size += direct[i] * direct[i];
    }
    EXPECT_LT(std::sqrt(difference / size), 0.01);
    EXPECT_GT(std::sqrt(difference / size), 0.0);  // an iterate, not the direct solution
}

TEST(SplittingRun, ReplyAtAPauseRunsAsACommandAndThePromptComesAgain) {
    run_of method3("converging.dat", "touch made-by-pause\n\n\n\n");
    ASSERT_EQ(method3.result.exit_status, 0) << method3.result.err;
    EXPECT_TRUE(std::filesystem::exists(method3.directory / "made-by-pause"));
    EXPECT_EQ(solving_block(method3.result.out), converging_steps + prompt + prompt + converging_rest);
}

TEST(SplittingRun, EndOfInputAtAPauseLetsTheIterationFinish) {
    run_of paused("converging.dat", "\n\n\n");
    run_of unattended("converging.dat", "");
    ASSERT_EQ(unattended.result.exit_status, 0) << unattended.result.err;
    EXPECT_EQ(solving_block(unattended.result.out),
              converging_steps + prompt + "End of input: the iteration goes on without pausing.\n" +
                  iteration_record("  2", "    1.04") + iteration_record("  3", "    0.28"));
    EXPECT_NE(unattended.result.out.find("TASK FINISHED SUCCESSFULLY !"), std::string::npos);
    EXPECT_EQ(unattended.currents, paused.currents);
    EXPECT_EQ(unattended.escat, paused.escat);
}

// R = 0.5 m, N = 80, 300 MHz: the iteration grows without bound until its
// residual is not a number.
TEST(SplittingRun, DivergingIterationEndsWithAWarning) {
    run_of method3("diverging.dat", "");
    ASSERT_EQ(method3.result.exit_status, 0) << method3.result.err;
    const std::string block = solving_block(method3.result.out);
    EXPECT_EQ(count_of(block, prompt), 1u);
    EXPECT_GT(count_of(block, "iteration = "), 100u);
    EXPECT_NE(block.rfind("error =      NaN %\r\n"), std::string::npos);
    const std::size_t steps = count_of(block, "iteration = ") - 1;
    EXPECT_EQ(method3.result.err, "quorvane: warning: f = 300.000 MHz, method 3: the splitting iteration diverged after " +
                                      std::to_string(steps) +
                                      " steps; the currents of this frequency are not a solution\n");
    EXPECT_NE(method3.result.out.find("TASK FINISHED SUCCESSFULLY !"), std::string::npos);
    EXPECT_EQ(count_of(method3.currents, "\r\n"), 80u);
}

// The last test of this file that pauses in this process (gtest runs a suite
// in one block, after the suites declared before it): once standard input
// has ended, the process pauses no more.
TEST(ConsolePause, EndOfInputResumesAndPausingStops) {
    scratch_directory directory;
    feed_standard_input(directory, "");
    captured_console console;
    console_pause();
    EXPECT_EQ(console.text, prompt + "End of input: the iteration goes on without pausing.\n");
    console.text.clear();
    console_pause();
    EXPECT_EQ(console.text, "");
}

}  // namespace
}  // namespace quorvane
