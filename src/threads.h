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
// Threads that wait for work spin for a short while and then sleep
// (GOMP_SPINCOUNT=10000) when the machine is mostly idle as the program
// starts, and sleep at once (OMP_WAIT_POLICY=passive) when other work keeps
// half of its cores or more busy, unless the user has chosen with
// OMP_WAIT_POLICY or GOMP_SPINCOUNT: on a busy machine, threads that spin
// take the cores that the team's other threads need, and every
// synchronisation then waits for descheduled threads; on an idle one,
// threads that sleep at once pay a wake-up at each of the library's many
// short synchronisations. The OpenMP run-time reads these
// settings once, as the program is loaded, so the default is put in place
// before that. The library, for its part, maps a work buffer for every
// thread of the OpenMP setting it finds as it is loaded; it is given one
// thread then, and maps the others when a stage first takes a larger team
// (the storage check of the run counts them).
#pragma once

#include <cstdint>

namespace quorvane::threads {

// The most threads a team may have: OMP_NUM_THREADS, else the number of
// cores, within OpenMP's thread limit.
int pool_size();

// Tests and benchmarks: from now on every stage runs on a team of `threads`
// threads, whatever its work (0: the stages size their teams again).
void force_team(int threads);

// The team that fills an order-n system (n columns).
int fill_team(std::int64_t n);

// The team that solves an order-n system by `method`.
int solve_team(std::int64_t n, std::int32_t method);

// Sets the team that the linear-algebra library calls made from now on run
// on: the solution stage of an order-n system by `method`.
void use_solve_team(std::int64_t n, std::int32_t method);

// The address space that the threads and the linear-algebra library will
// still map in an order-n run by `method`, beyond the run's arrays: the
// library's work buffer for each thread of the largest team and one for the
// calling thread, and the stacks of the team's threads.
std::uint64_t team_storage_bytes(std::int64_t n, std::int32_t method);

// The threading model of the linear-algebra library in use, as OpenBLAS
// reports it: 0 sequential, 1 its own threads, 2 OpenMP.
int library_threading();

}  // namespace quorvane::threads
