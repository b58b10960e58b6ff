#include "threads.h"

#include "run_error.h"

#include <fcntl.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" {
int openblas_get_num_threads(void);
int openblas_get_parallel(void);
}

namespace quorvane::threads {
namespace {

// OpenBLAS 0.3.21 on x86-64: each work buffer is one mapping of 128 MiB
// (8 KiB more when it has to fall back to its second allocator), measured
// with strace.
constexpr std::uint64_t library_buffer_bytes = (std::uint64_t{128} << 20) + (8 << 10);

// ---- Settings read as the program is loaded ---------------------------------
//
// The OpenMP run-time reads OMP_WAIT_POLICY, GOMP_SPINCOUNT and
// OMP_NUM_THREADS while it is loaded, and OpenBLAS then maps a 128 MiB work
// buffer for every thread of that OpenMP setting, all before any code of the
// program runs. The program's defaults are therefore given to a fresh image
// of itself: when the user has set neither a wait policy nor OMP_NUM_THREADS,
// the pre-init function below (which runs before every library is set up,
// the C library included, and so works on the raw environment it is handed)
// starts the program again with a wait policy and a setting of one thread
// added to the environment. The wait policy follows the cores that other
// work keeps busy at that moment (the runnable tasks that /proc/loadavg
// counts): with fewer than half of them busy, a bounded spin
// (GOMP_SPINCOUNT=10000: a waiting thread spins for a short while, then
// sleeps), which keeps the library's many short synchronisations fast;
// with more, sleeping at once (OMP_WAIT_POLICY=passive), since a spinning
// thread then takes a core that a descheduled team-mate or another program
// needs. One thread at loading makes the library map one buffer then and
// the others when a stage first runs on a larger team, after
// the run's storage check has made sure they fit (under an address-space
// limit it would otherwise wait for ever for a buffer it cannot map); the
// pool is one thread per core all the same (pool_size). A marker names what
// was added, and the constructor below takes it all out of the environment
// again once the run-times have read it, so that the commands run from the
// pause of the splitting iteration see the user's environment.
constexpr char marker[] = "QUORVANE_LOADING_DEFAULTS=";
constexpr char bounded_spin[] = "GOMP_SPINCOUNT=10000";
constexpr char passive_waits[] = "OMP_WAIT_POLICY=passive";
constexpr char one_thread[] = "OMP_NUM_THREADS=1";

bool starts_with(const char* text, const char* prefix) {
    while (*prefix != '\0')
        if (*text++ != *prefix++) return false;
    return true;
}

// The tasks that other work has runnable now, from the fourth field of
// /proc/loadavg ("runnable/total", this process included); -1 when unknown.
long others_runnable() {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    const char* c = text;
    for (int field = 0; field < 3; ++field) {
        while (*c != '\0' && *c != ' ') ++c;
        while (*c == ' ') ++c;
    }
    long runnable = 0;
    const char* digits = c;
    while (*c >= '0' && *c <= '9') runnable = runnable * 10 + (*c++ - '0');
    return c != digits && *c == '/' ? runnable - 1 : -1;
}

// Whether other work keeps at least half of this process's cores busy now.
bool machine_busy() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return false;
    const long others = others_runnable();
    return others >= 0 && 2 * others >= CPU_COUNT(&cores);
}

// The first whole number of an OMP_NUM_THREADS entry ("OMP_NUM_THREADS=4,2"
// gives 4), or 0 when there is none.
std::uint64_t first_thread_count(const char* entry) {
    const char* c = entry + sizeof "OMP_NUM_THREADS=" - 1;
    while (*c == ' ') ++c;
    std::uint64_t count = 0;
    while (*c >= '0' && *c <= '9' && count < 100000) count = count * 10 + static_cast<std::uint64_t>(*c++ - '0');
    return count;
}

// The address space this process has mapped now, from /proc/self/statm
// (its first field, in pages); 0 when unknown.
std::uint64_t mapped_bytes() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    std::uint64_t pages = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return pages * static_cast<std::uint64_t>(::getpagesize());
}

// `value` in decimal into `out`; returns the end of what it wrote.
char* decimal(std::uint64_t value, char* out) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

// As it is loaded, the library maps one work buffer for each thread of the
// OpenMP setting (one, unless the user has set more). Under an address-space
// limit (ulimit -v) that leaves no room for them it would retry that mapping
// for ever, before any code of the run gets to say anything. The run is
// ended here instead, as for any storage that cannot be had: one line on
// standard error and the insufficient-memory status, before the banner, with
// nothing read or written. This is the one place outside main that ends the
// process, since nothing of the program runs between this point and the hang.
void refuse_address_space_without_room(char** env) {
    rlimit address_space{};
    if (::getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur == RLIM_INFINITY) return;
    std::uint64_t buffers = 1;
    for (char** e = env; *e != nullptr; ++e)
        if (starts_with(*e, "OMP_NUM_THREADS=")) buffers = std::max<std::uint64_t>(first_thread_count(*e), 1);
    // Room for the buffers and for the smaller allocations of the run-times
    // as they start.
    constexpr std::uint64_t start_up_allocations = std::uint64_t{16} << 20;
    const std::uint64_t needed = mapped_bytes() + buffers * library_buffer_bytes + start_up_allocations;
    const std::uint64_t limit = address_space.rlim_cur;
    if (needed <= limit) return;
    char message[320];
    char* m = message;
    auto put = [&m](const char* text) {
        while (*text != '\0') *m++ = *text++;
    };
    put("quorvane: insufficient memory: the program and the linear-algebra library need ");
    m = decimal(needed, m);
    put(" bytes of address space to start, more than the address-space limit of ");
    m = decimal(limit, m);
    put(" bytes\n");
    [[maybe_unused]] const ssize_t written = ::write(2, message, static_cast<std::size_t>(m - message));
    ::_exit(exit_status::no_memory);
}

void loading_defaults(int, char** argv, char** env) {
    if (env == nullptr || argv == nullptr) return;
    refuse_address_space_without_room(env);
    bool policy_given = false;
    bool threads_given = false;
    std::size_t count = 0;
    for (char** e = env; *e != nullptr; ++e, ++count) {
        if (starts_with(*e, marker)) return;  // this is the fresh image
        policy_given = policy_given || starts_with(*e, "OMP_WAIT_POLICY=") || starts_with(*e, "GOMP_SPINCOUNT=");
        threads_given = threads_given || starts_with(*e, "OMP_NUM_THREADS=");
    }
    if (policy_given && threads_given) return;
    static char* fresh[4096];
    if (count + 4 > sizeof fresh / sizeof fresh[0]) return;
    static char marker_entry[sizeof marker + 16];
    char* m = marker_entry;
    for (const char* c = marker; *c != '\0'; ++c) *m++ = *c;
    std::size_t at = 0;
    for (char** e = env; *e != nullptr; ++e) fresh[at++] = *e;
    if (!policy_given) {
        const bool busy = machine_busy();
        fresh[at++] = const_cast<char*>(busy ? passive_waits : bounded_spin);
        *m++ = busy ? 'p' : 's';
    }
    if (!threads_given) {
        fresh[at++] = const_cast<char*>(one_thread);
        *m++ = 't';
    }
    *m = '\0';
    fresh[at++] = marker_entry;
    fresh[at] = nullptr;
    // On failure (no /proc, say) the program runs on with the run-times'
    // own defaults.
    ::execve("/proc/self/exe", argv, fresh);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const set_loading_defaults)(int, char**, char**) =
    loading_defaults;

bool thread_count_set_here = false;

[[gnu::constructor]] void restore_environment() {
    const char* added = std::getenv("QUORVANE_LOADING_DEFAULTS");
    if (added == nullptr) return;
    for (const char* c = added; *c != '\0'; ++c) {
        if (*c == 's') ::unsetenv("GOMP_SPINCOUNT");
        if (*c == 'p') ::unsetenv("OMP_WAIT_POLICY");
        if (*c == 't') {
            ::unsetenv("OMP_NUM_THREADS");
            thread_count_set_here = true;
        }
    }
    ::unsetenv("QUORVANE_LOADING_DEFAULTS");
}

// ---- Team sizes ----------------------------------------------------------------

// Below these orders one thread is fastest (bench/threads_bench).
constexpr std::int64_t smallest_threaded_fill = 32;
constexpr std::int64_t smallest_threaded_solve = 300;

int pool = 0;    // 0 until first asked for
int forced = 0;  // a team for every stage, when not 0

int clamp_to_pool(std::int64_t team) { return static_cast<int>(std::clamp<std::int64_t>(team, 1, pool_size())); }

}  // namespace

int pool_size() {
    if (pool == 0) {
        // A team smaller than asked for would leave the library's threaded
        // factorisation waiting for a thread that never comes.
        omp_set_dynamic(0);
        const int wanted = thread_count_set_here ? omp_get_num_procs() : omp_get_max_threads();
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

int solve_team(std::int64_t n, std::int32_t) {
    if (forced > 0) return forced;
    return n < smallest_threaded_solve ? 1 : clamp_to_pool(pool_size());
}

void use_solve_team(std::int64_t n, std::int32_t method) {
    const int team = solve_team(n, method);
    // Set again before every solution: the library must get the whole team.
    omp_set_dynamic(0);
    omp_set_num_threads(team);
}

std::uint64_t team_storage_bytes(std::int64_t n, std::int32_t method) {
    const auto team = static_cast<std::uint64_t>(std::max(fill_team(n), solve_team(n, method)));
    // The library's buffers: one per thread of the team, of which it has
    // mapped openblas_get_num_threads() already, and one for the calling
    // thread, counted whether or not an earlier call mapped it.
    const auto mapped = static_cast<std::uint64_t>(std::max(openblas_get_num_threads(), 1));
    const std::uint64_t buffers = (team > mapped ? team - mapped : 0) + 1;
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
    // The splitting method's inversion work area (the library asks for 64
    // complex values per row), and room for the smaller allocations of the
    // library and the run-times: runs that passed the check with less than
    // a few MiB to spare were seen to hang in the library.
    const std::uint64_t inversion =
        method == 3 ? static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)) * 64 * 16 : 0;
    constexpr std::uint64_t smaller_allocations = std::uint64_t{64} << 20;
    return buffers * library_buffer_bytes + (team - 1) * (static_cast<std::uint64_t>(stack) + guard) + inversion +
           smaller_allocations;
}

int library_threading() { return openblas_get_parallel(); }

}  // namespace quorvane::threads
