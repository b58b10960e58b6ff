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

// The storage of the threads is that of the larger of the fill's and the
// solution's teams: one thread below N = 32; the whole pool from N = 32,
// where the fill takes it though the solution keeps one thread up to
// N = 300. The splitting method adds its inversion work area (64 complex
// values a row), memory as well as address space.
TEST(Threads, TeamStorageCountsEveryThreadOfTheLargerTeam) {
    // Three kinds of run: everything on one thread (N < 32); the fill on the
    // pool and the solution on one thread (32 <= N < 300), whose fill threads
    // need stacks but no library buffers; everything on the pool.
    const std::uint64_t one = threads::team_storage_bytes(10, 1);
    const std::uint64_t fill_pool = threads::team_storage_bytes(200, 1);
    const std::uint64_t pool = threads::team_storage_bytes(4000, 1);
    EXPECT_GE(one, threads::library_buffer_bytes + threads::team_memory_bytes(10, 1));  // the calling thread's buffer
    if (threads::pool_size() > 1) {
        EXPECT_GT(fill_pool, one) << "a stack for each thread of the fill's team";
        EXPECT_GE(pool, fill_pool);
    } else {
        EXPECT_EQ(fill_pool, one);
        EXPECT_EQ(pool, one);
    }
    enum kind { one_thread, fill_on_the_pool, all_on_the_pool };
    struct team_case {
        std::int64_t n;
        kind teams;
    };
    const team_case cases[] = {{-3, one_thread},        {1, one_thread},         {31, one_thread},
                               {32, fill_on_the_pool},  {200, fill_on_the_pool}, {299, fill_on_the_pool},
                               {300, all_on_the_pool},  {46341, all_on_the_pool}};
    const std::uint64_t expected[] = {one, fill_pool, pool};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(threads::team_storage_bytes(c.n, 1), expected[c.teams]);
        EXPECT_EQ(threads::team_storage_bytes(c.n, 2), expected[c.teams]);
    }
    EXPECT_EQ(threads::team_memory_bytes(4000, 3) - threads::team_memory_bytes(4000, 1), 4000u * 64 * 16);
    EXPECT_EQ(threads::team_storage_bytes(4000, 3) - pool, 4000u * 64 * 16);
    EXPECT_LT(threads::team_memory_bytes(4000, 1), one);
}

}  // namespace
}  // namespace quorvane
