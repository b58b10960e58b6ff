// startup: what the executable does before the run, and how the run is
// started.
//
// The executable `quorvane` is a small launcher that links neither the
// OpenMP run-time nor the linear-algebra library. Both read their settings
// once, as they are loaded (the OpenMP run-time OMP_WAIT_POLICY,
// GOMP_SPINCOUNT and OMP_NUM_THREADS; OpenBLAS's OpenMP build maps a
// 128 MiB work buffer for every thread that OMP_NUM_THREADS asks for, or
// for every configured processor when the setting gives no count), so the
// launcher puts the program's defaults in the environment first, for the
// settings the user has not made, and only then loads the program library
// that links them both and calls its entry point. Once the library is
// loaded the defaults are taken out of the environment again, so that the
// commands run from the pause of the splitting iteration see the user's
// environment. Nothing is restarted: the process keeps its own name, and it
// starts alike under a debugger, valgrind or the dynamic loader.
//
// The program library is found relative to the executable's own file, so
// that a moved build tree and an installed program run alike: the launcher
// is built with the library's path relative to its own directory (beside it
// in the build tree; lib/quorvane beside bin once installed). The
// executable's file is the path it was started by (the dynamic loader keeps
// it also when it starts the program itself) with every symbolic link
// resolved, or /proc/self/exe; no /proc is needed. The library is loaded
// only when it is the program's own: a file that users other than its owner
// may write, or that belongs to a user other than root and the owner of the
// executable, is refused with a message and the status of a program that
// cannot be loaded.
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
// When the address-space limit (ulimit -v) or the data-size limit (ulimit
// -d, which counts private writable mappings such as the work buffers)
// leaves no room for the libraries and the work buffers they map as they
// are loaded, the library would wait for ever for a buffer it cannot map.
// The launcher tries the room first, by mapping (and at once unmapping)
// that much private writable address space without memory behind it; when
// it is not there, the run ends as for any storage that cannot be had: one
// line on standard error naming the limit and the room it leaves, and the
// insufficient-memory status, with nothing read or written. A library that
// cannot be loaded for any other reason ends the run with the loader's
// message and the status of a failed run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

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
// outermost level, read as the linear-algebra library reads it: blanks
// first, an optional plus sign, then the first whole number ("4,2" gives 4);
// 0 when there is none or it is negative. A number too long for any machine
// gives at least 100000, never a small count.
std::uint64_t first_thread_count(const char* value);

// The work buffers the linear-algebra library maps as it is loaded under
// the OMP_NUM_THREADS value `setting` (null: not set by the user, so the
// launcher's one thread) on a machine with `processors` configured
// processors: the setting's count, at most one per processor; one per
// processor when it gives no count. The process's CPU set does not lower it.
std::uint64_t loading_buffers(const char* setting, std::uint64_t processors);

// The address space the libraries need to be loaded when `buffers` work
// buffers are mapped as they are: their code and data, the buffers, and the
// run-times' first allocations.
std::uint64_t loading_bytes(std::uint64_t buffers);

// Whether `bytes` more of private writable address space can be mapped now:
// the address-space and the data-size limits both count it.
bool has_room_to_load(std::uint64_t bytes);

// The path of the program library whose path relative to the executable's
// directory is `relative`, the executable being the file `executable` (an
// absolute path): the two joined into `path`, which has `size` bytes. False
// when it does not fit.
bool library_path(const char* executable, const char* relative, char* path, std::size_t size);

// Why the library file with owner `owner` and mode `mode` is not loaded by
// an executable that belongs to `executable_owner`: users other than its
// owner may write it, or it belongs to neither root nor the executable's
// owner; null when it may be loaded.
const char* library_refusal(uid_t owner, mode_t mode, uid_t executable_owner);

// Puts the defaults in place, loads the program library found at `library`
// relative to the executable's directory, calls its entry point and returns
// the run's exit status; or, when the run cannot start, writes why on
// standard error and returns its status.
int start_run(const char* library);

}  // namespace quorvane::startup
