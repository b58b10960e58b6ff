// startup: what the executable does before the run, and how the run is
// started.
//
// The executable `quorvane` is a small launcher that links neither the
// OpenMP run-time nor the linear-algebra library. Both read their settings
// once, as they are loaded (the OpenMP run-time OMP_WAIT_POLICY,
// GOMP_SPINCOUNT and OMP_NUM_THREADS; OpenBLAS maps a 128 MiB work buffer for
// every thread of that OpenMP setting), so the launcher puts the program's
// defaults in the environment first, for the settings the user has not made,
// and only then loads the program library that links them both (by the
// absolute path it was built at) and calls its entry point. Once the
// library is loaded the defaults are taken out of the environment again, so
// that the commands run from the pause of the splitting iteration see the
// user's environment. Nothing is restarted: the process keeps its own name,
// and it starts alike under a debugger, valgrind or the dynamic loader.
//
// The defaults:
// - the wait policy: a bounded spin (GOMP_SPINCOUNT=10000: a waiting thread
//   spins for a short while, then sleeps) when other work keeps fewer than
//   half of this process's cores busy, which keeps the library's many short
//   synchronisations fast; sleeping at once (OMP_WAIT_POLICY=passive) when
//   it keeps half or more busy, since a spinning thread then takes a core
//   that a descheduled team-mate or another program needs. A user who sets
//   OMP_WAIT_POLICY or GOMP_SPINCOUNT chooses instead.
// - one thread as the library is loaded (OMP_NUM_THREADS=1), so that it maps
//   one work buffer then and the others when a stage first runs on a larger
//   team, after the run's storage check has made sure they fit; the run's
//   pool is one thread per core all the same. A user who sets
//   OMP_NUM_THREADS chooses the pool, and the library maps its buffers as it
//   is loaded.
//
// Under an address-space limit (ulimit -v) that leaves no room for the
// libraries and their first work buffers, the library would wait for ever for
// a buffer it cannot map. The launcher tries the room first, by mapping (and
// at once unmapping) that much address space without memory behind it; when
// it is not there, the run ends as for any storage that cannot be had: one
// line on standard error and the insufficient-memory status, with nothing
// read or written. A library that cannot be loaded ends the run with the
// loader's message, and the insufficient-memory status when the loader ran
// out of memory.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::startup {

// How the OpenMP run-time's threads wait for work, when the user has not
// chosen.
enum class wait_policy { bounded_spin, sleep_at_once };

// The wait policy for a machine on which other work has `others_runnable`
// tasks runnable (-1 when unknown) and this process may run on `cores`
// cores: sleeping at once when the others keep at least half of the cores
// busy.
wait_policy default_wait_policy(long others_runnable, long cores);

// The tasks that other work has runnable, from the text of /proc/loadavg
// (its fourth field, "runnable/total", counts this process too); -1 when the
// text does not say.
long others_runnable(const char* loadavg);

// The number of threads that an OMP_NUM_THREADS value asks for at the
// outermost level: its first whole number ("4,2" gives 4); 0 when there is
// none.
std::uint64_t first_thread_count(const char* value);

// The address space the libraries need to be loaded when `buffers` work
// buffers are mapped as they are: their code and data, the buffers, and the
// run-times' first allocations.
std::uint64_t loading_bytes(std::uint64_t buffers);

// Whether the dynamic loader's `message` about a library it could not load
// says that its mappings were refused for want of memory or address space
// (the loader gives no error number, only this text).
bool loader_ran_out_of_memory(const char* message);

// Whether `bytes` more of address space can be mapped now.
bool address_space_has_room(std::uint64_t bytes);

// Puts the defaults in place, loads the program library at `library`, calls
// its entry point and returns the run's exit status; or, when the run cannot
// start, writes why on standard error and returns its status.
int start_run(const char* library);

}  // namespace quorvane::startup
