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
    const team_case cases[] = {{-3, 1, 1},  {0, 1, 1},   {1, 1, 1},    {20, 1, 1},    {31, 1, 1},
                               {32, 0, 1},  {200, 0, 1}, {299, 0, 1},  {300, 0, 0},   {2000, 0, 0},
                               {46341, 0, 0}};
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

}  // namespace
}  // namespace quorvane
