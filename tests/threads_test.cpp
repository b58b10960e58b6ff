#include "threads.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

extern "C" int openblas_get_parallel(void);

namespace quorvane {
namespace {

using testing_support::read_bytes;
using testing_support::scratch_directory;

// Runs the built quorvane in `dir` with `environment` (VAR=value words) added
// to its environment and `input` as standard input; returns its exit status
// and leaves its standard error in `err`.
int run_with_environment(const scratch_directory& dir, const std::string& environment, const std::string& input,
                         std::string& err) {
    testing_support::write_bytes(dir / ".stdin", input);
    const std::string command = "cd '" + dir.path().string() + "' && env " + environment + " '" +
                                std::string(QUORVANE_BINARY) + "' < .stdin > .stdout 2> .stderr";
    const int raw = std::system(command.c_str());
    err = read_bytes(dir / ".stderr");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}


TEST(Threads, TheLibraryIsOpenBlasOnOpenMp) {
    EXPECT_EQ(openblas_get_parallel(), 2) << "0 = sequential, 1 = OpenBLAS's own threads, 2 = OpenMP";
    // The program library itself names the OpenMP build's directory,
    // whatever the system's BLAS alternative is.
    const std::string command = "ldd '" + std::string(QUORVANE_PROGRAM_LIBRARY) + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) listing += buffer;
    ::pclose(pipe);
    const auto line = listing.find("libopenblas");
    ASSERT_NE(line, std::string::npos) << listing;
    const std::string resolved = listing.substr(line, listing.find('\n', line) - line);
    EXPECT_NE(resolved.find("/openblas-openmp/"), std::string::npos) << resolved;
}

TEST(Threads, SmallSystemsRunOnOneThreadLargeOnesOnThePool) {
    const int pool = threads::pool_size();
    EXPECT_GE(pool, 1);
    struct team_case {
        std::int64_t n;
        int fill, solve;  // 0: the whole pool
    };
    const team_case cases[] = {{-3, 1, 1},  {0, 1, 1},    {1, 1, 1},    {20, 1, 1},
                               {200, 0, 1}, {2000, 0, 0}, {46341, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(threads::fill_team(c.n), c.fill == 0 ? pool : c.fill);
        EXPECT_EQ(threads::solve_team(c.n), c.solve == 0 ? pool : c.solve);
    }
    threads::force_team(3);
    EXPECT_EQ(threads::fill_team(20), 3);
    EXPECT_EQ(threads::solve_team(20), 3);
    threads::force_team(0);
    EXPECT_EQ(threads::fill_team(20), 1);
}

TEST(Threads, TheLibraryAlwaysGetsTheWholeTeam) {
    // A team smaller than the library asks for would leave its threaded
    // factorisation waiting: dynamic teams are switched off before a solve.
    omp_set_dynamic(1);
    threads::use_solve_team(2000);
    EXPECT_EQ(omp_get_dynamic(), 0);
    EXPECT_EQ(omp_get_max_threads(), threads::pool_size());
    threads::use_solve_team(10);
    EXPECT_EQ(omp_get_max_threads(), 1);
}

TEST(Threads, TeamStorageCountsTheLibraryBuffersAndTheStacks) {
    const std::uint64_t buffer = (std::uint64_t{128} << 20) + (8 << 10);
    const std::uint64_t small = threads::team_storage_bytes(10, 1);
    EXPECT_GE(small, buffer);  // the calling thread's buffer at least
    const std::uint64_t large = threads::team_storage_bytes(4000, 1);
    EXPECT_GE(large - small, static_cast<std::uint64_t>(threads::pool_size() - 1) * (8 << 20) *
                                 (threads::pool_size() > 1 ? 1 : 0));
    EXPECT_GT(threads::team_storage_bytes(4000, 3), large);  // the inversion's work area
}

// The program's own default: waiting threads spin for a short while, then
// sleep, or sleep at once on a busy machine. The OpenMP run-time
// shows its settings as it is loaded when OMP_DISPLAY_ENV asks for them.
TEST(ThreadsRun, WaitingThreadsSpinBrieflyUnlessTheUserSaysOtherwise) {
    struct policy_case {
        const char* environment;
        const char* shown;
    };
    const policy_case cases[] = {
        {"OMP_DISPLAY_ENV=verbose", nullptr},
        {"OMP_DISPLAY_ENV=verbose OMP_NUM_THREADS=2", nullptr},
        {"OMP_DISPLAY_ENV=verbose OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT = '0'"},
        {"OMP_DISPLAY_ENV=verbose OMP_WAIT_POLICY=active", "OMP_WAIT_POLICY = 'ACTIVE'"},
        {"OMP_DISPLAY_ENV=verbose GOMP_SPINCOUNT=1234", "GOMP_SPINCOUNT = '1234'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        scratch_directory dir;
        testing_support::write_bytes(dir / "input.dat",
                                     "0.5\n20\n300e6\n300e6\n1\n0\n0\n1.0 0.0\n" + dir.path().string() + "\n1\n");
        std::string err;
        EXPECT_EQ(run_with_environment(dir, c.environment, "", err), 0) << err;
        if (c.shown != nullptr) {
            EXPECT_NE(err.find(c.shown), std::string::npos) << err;
        } else {
            // The program's own choice: a bounded spin, or sleeping at once
            // when the machine is busy as the run starts (as it may be while
            // the tests run); never the run-time's long default spin.
            EXPECT_TRUE(err.find("GOMP_SPINCOUNT = '10000'") != std::string::npos ||
                        err.find("GOMP_SPINCOUNT = '0'") != std::string::npos)
                << err;
        }
    }
}

// What the program puts in place for the run-times as it is loaded is not
// handed on to the commands run at a pause; what the user set is.
TEST(ThreadsRun, CommandsSeeTheUsersEnvironment) {
    struct environment_case {
        const char* environment;
        const char* expected;
    };
    const environment_case cases[] = {
        {"QUORVANE_TEST=1", "QUORVANE_TEST=1\n"},
        {"QUORVANE_TEST=1 OMP_NUM_THREADS=3 OMP_WAIT_POLICY=active",
         "OMP_NUM_THREADS=3\nOMP_WAIT_POLICY=active\nQUORVANE_TEST=1\n"},
        {"GOMP_SPINCOUNT=5", "GOMP_SPINCOUNT=5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        scratch_directory dir;
        // A method-3 run that pauses after its first step.
        testing_support::write_bytes(dir / "input.dat",
                                     read_bytes(testing_support::fixture("methods23/converging.dat")));
        std::string err;
        // At the first pause: list the variables of interest into a file.
        const std::string command =
            "env | grep -E '^(OMP_|GOMP_|QUORVANE_LOADING|QUORVANE_TEST)' | sort > '" + (dir / "seen").string() + "'\n";
        run_with_environment(dir, c.environment, command + "\n\n\n\n", err);
        EXPECT_EQ(read_bytes(dir / "seen"), c.expected) << err;
    }
}

}  // namespace
}  // namespace quorvane
