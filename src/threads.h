// threads: the one place that sizes the team of worker threads for a stage.
//
// The fill and the linear-algebra library share one pool of OpenMP threads:
// the library is OpenBLAS's OpenMP build, which runs its work in a team of
// as many threads as the calling thread's OpenMP setting says. The pool has
// OMP_NUM_THREADS threads when that is set, else one per core.
//
// Each stage takes a team sized to its work: a system too small to gain from
// threads is filled and solved on one thread, a large one on the whole pool
// (the crossovers were measured with bench/threads_bench). Teams are never
// shrunk behind the library's back (OpenMP's dynamic teams are switched
// off): its threaded factorisation waits for every thread it starts.
//
// How waiting threads behave, and the setting of one thread that the
// library finds as it is loaded, are the start-up's (startup.h).
#pragma once

#include <cstdint>

namespace quorvane::threads {

// The address space of one of the library's work buffers: OpenBLAS 0.3.21
// on x86-64 maps each as one mapping of 128 MiB (8 KiB more when it has to
// fall back to its second allocator), measured with strace.
inline constexpr std::uint64_t library_buffer_bytes = (std::uint64_t{128} << 20) + (8 << 10);

// The most threads a team may have: OMP_NUM_THREADS, else the number of
// cores, within OpenMP's thread limit.
int pool_size();

// The pool is one thread per core, whatever OpenMP's setting: called when
// that setting is the start-up's, not the user's.
void use_every_core();

// Tests and benchmarks: from now on every stage runs on a team of `threads`
// threads, whatever its work (0: the stages size their teams again).
void force_team(int threads);

// The team that fills an order-n system (n columns).
int fill_team(std::int64_t n);

// The team that solves an order-n system (every method alike).
int solve_team(std::int64_t n);

// Sets the team that the linear-algebra library calls made from now on run
// on: the solution stage of an order-n system.
void use_solve_team(std::int64_t n);

// The memory that the threads and the linear-algebra library will use in an
// order-n run by `method`, beyond the run's arrays: the splitting method's
// inversion work area, and room for the parts of the library's work buffers
// that its kernels fill, the used part of the thread stacks and the smaller
// allocations of the library and the run-times.
std::uint64_t team_memory_bytes(std::int64_t n, std::int32_t method);

// The address space that the threads and the linear-algebra library will
// still map in an order-n run by `method`, beyond the run's arrays: the
// library's work buffer for each thread of the solution's team (the only one
// that runs the library) and one for the calling thread, the stacks of the
// threads of the larger team (the fill's or the solution's), and
// team_memory_bytes.
std::uint64_t team_storage_bytes(std::int64_t n, std::int32_t method);

}  // namespace quorvane::threads
