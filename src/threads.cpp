#include "threads.h"

#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int openblas_get_num_threads(void);

namespace quorvane::threads {
namespace {

// Below these orders one thread is fastest (bench/threads_bench).
constexpr std::int64_t smallest_threaded_fill = 32;
constexpr std::int64_t smallest_threaded_solve = 300;

int pool = 0;              // 0 until first asked for
int forced = 0;            // a team for every stage, when not 0
bool every_core = false;   // the pool is one thread per core, whatever OpenMP's setting

int clamp_to_pool(std::int64_t team) { return static_cast<int>(std::clamp<std::int64_t>(team, 1, pool_size())); }

}  // namespace

void use_every_core() {
    every_core = true;
    pool = 0;
}

int pool_size() {
    if (pool == 0) {
        // A team smaller than asked for would leave the library's threaded
        // factorisation waiting for a thread that never comes.
        omp_set_dynamic(0);
        const int wanted = every_core ? omp_get_num_procs() : omp_get_max_threads();
        pool = std::max(1, std::min(wanted, omp_get_thread_limit()));
    }
    return pool;
}

void force_team(int threads) {
    pool_size();
    forced = std::max(0, threads);
}

int fill_team(std::int64_t n) {
    if (forced > 0) return forced;
    return n < smallest_threaded_fill ? 1 : clamp_to_pool(pool_size());
}

int solve_team(std::int64_t n) {
    if (forced > 0) return forced;
    return n < smallest_threaded_solve ? 1 : clamp_to_pool(pool_size());
}

void use_solve_team(std::int64_t n) {
    const int team = solve_team(n);
    // Set again before every solution: the library must get the whole team.
    omp_set_dynamic(0);
    omp_set_num_threads(team);
}

std::uint64_t team_storage_bytes(std::int64_t n, std::int32_t method) {
    // The library runs on the solution's team only: the fill's threads
    // compute the kernels and call nothing of it.
    const auto library_team = static_cast<std::uint64_t>(solve_team(n));
    const auto team = std::max(static_cast<std::uint64_t>(fill_team(n)), library_team);
    // The library's buffers: one per thread of its team, of which it has
    // mapped openblas_get_num_threads() already, and one for the calling
    // thread, counted whether or not an earlier call mapped it.
    const auto mapped = static_cast<std::uint64_t>(std::max(openblas_get_num_threads(), 1));
    const std::uint64_t buffers = (library_team > mapped ? library_team - mapped : 0) + 1;
    // The stacks of the team's threads beyond the calling one (the default
    // thread stack and its guard page), counted whether or not they exist.
    std::size_t stack = 8 << 20;
    std::size_t guard = 4 << 10;
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_getstacksize(&defaults, &stack);
        pthread_attr_getguardsize(&defaults, &guard);
        pthread_attr_destroy(&defaults);
    }
    return buffers * library_buffer_bytes + (team - 1) * (static_cast<std::uint64_t>(stack) + guard) +
           team_memory_bytes(n, method);
}

std::uint64_t team_memory_bytes(std::int64_t n, std::int32_t method) {
    // The splitting method's inversion work area (the library asks for 64
    // complex values per row), and room for the rest: runs that passed the
    // check with less than a few MiB to spare were seen to hang in the
    // library, and whole runs on 8 threads used up to 25 MiB beyond their
    // arrays (N = 4000).
    const std::uint64_t inversion =
        method == 3 ? static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)) * 64 * 16 : 0;
    constexpr std::uint64_t smaller_allocations = std::uint64_t{64} << 20;
    return inversion + smaller_allocations;
}

}  // namespace quorvane::threads
