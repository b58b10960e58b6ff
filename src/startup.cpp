#include "startup.h"

#include "run_error.h"
#include "threads.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvane::startup {
namespace {

// What loading the program library maps besides the work buffers: the code
// and data of the program, OpenBLAS (with its kernels for every processor),
// the Fortran and OpenMP run-times and the C++ library, 43 MiB as measured
// (VmSize before and after loading it), rounded up; and the run-times' first
// small allocations.
constexpr std::uint64_t libraries_bytes = std::uint64_t{64} << 20;
constexpr std::uint64_t first_allocations_bytes = std::uint64_t{16} << 20;

// The entry point of the program library: runs the program and returns its
// exit status. `pool_of_every_core` is not 0 when the OpenMP setting of one
// thread that the library found as it was loaded is the launcher's, not the
// user's: the run's pool is then one thread per core.
using entry_point = int (*)(int pool_of_every_core);
constexpr char entry_name[] = "quorvane_main";

long cores_of_this_process() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 0;
    return CPU_COUNT(&cores);
}

// The text of /proc/loadavg, empty when it cannot be read.
void read_loadavg(char* text, std::size_t size) {
    text[0] = '\0';
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t got = ::read(fd, text, size - 1);
    ::close(fd);
    text[got > 0 ? got : 0] = '\0';
}

bool set(const char* name) { return std::getenv(name) != nullptr; }

void write_error(const char* text) { std::fprintf(stderr, "quorvane: %s\n", text); }

}  // namespace

wait_policy default_wait_policy(long others_runnable, long cores) {
    // Unknown load or cores: the machine is taken as idle.
    return others_runnable >= 0 && cores >= 1 && 2 * others_runnable >= cores ? wait_policy::sleep_at_once
                                                                              : wait_policy::bounded_spin;
}

long others_runnable(const char* loadavg) {
    const char* c = loadavg;
    for (int field = 0; field < 3; ++field) {
        while (*c != '\0' && *c != ' ') ++c;
        while (*c == ' ') ++c;
    }
    long runnable = 0;
    const char* digits = c;
    while (*c >= '0' && *c <= '9' && runnable < 1000000000) runnable = runnable * 10 + (*c++ - '0');
    return c != digits && *c == '/' && runnable >= 1 ? runnable - 1 : -1;
}

std::uint64_t first_thread_count(const char* value) {
    const char* c = value;
    while (*c == ' ' || *c == '\t') ++c;
    std::uint64_t count = 0;
    while (*c >= '0' && *c <= '9' && count < 100000) count = count * 10 + static_cast<std::uint64_t>(*c++ - '0');
    return count;
}

bool loader_ran_out_of_memory(const char* message) {
    return std::strstr(message, "failed to map segment") != nullptr ||
           std::strstr(message, "Cannot allocate memory") != nullptr;
}

std::uint64_t loading_bytes(std::uint64_t buffers) {
    return libraries_bytes + buffers * threads::library_buffer_bytes + first_allocations_bytes;
}

bool address_space_has_room(std::uint64_t bytes) {
    // Address space without memory behind it counts against the limit as
    // any other mapping does.
    void* trial = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (trial == MAP_FAILED) return false;
    ::munmap(trial, bytes);
    return true;
}

int start_run(const char* library) {
    const bool threads_given = set("OMP_NUM_THREADS");
    const bool policy_given = set("OMP_WAIT_POLICY") || set("GOMP_SPINCOUNT");

    // A setting without a count leaves the OpenMP run-time at one thread per
    // core, and the library maps a buffer for each.
    const std::uint64_t given_count = threads_given ? first_thread_count(std::getenv("OMP_NUM_THREADS")) : 1;
    const std::uint64_t buffers =
        given_count > 0 ? given_count : static_cast<std::uint64_t>(std::max(cores_of_this_process(), 1L));
    const std::uint64_t needed = loading_bytes(buffers);
    if (!address_space_has_room(needed)) {
        rlimit address_space{};
        ::getrlimit(RLIMIT_AS, &address_space);
        char message[320];
        std::snprintf(message, sizeof message,
                      "insufficient memory: the program and the linear-algebra library need %llu bytes of "
                      "address space to start, more than the process may map under its address-space "
                      "limit of %llu bytes",
                      static_cast<unsigned long long>(needed),
                      static_cast<unsigned long long>(address_space.rlim_cur));
        write_error(message);
        return exit_status::no_memory;
    }

    const char* policy_added = nullptr;
    if (!policy_given) {
        char loadavg[128];
        read_loadavg(loadavg, sizeof loadavg);
        if (default_wait_policy(others_runnable(loadavg), cores_of_this_process()) == wait_policy::sleep_at_once) {
            policy_added = "OMP_WAIT_POLICY";
            ::setenv(policy_added, "passive", 1);
        } else {
            policy_added = "GOMP_SPINCOUNT";
            ::setenv(policy_added, "10000", 1);
        }
    }
    if (!threads_given) ::setenv("OMP_NUM_THREADS", "1", 1);

    void* program = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    // The run-times have read their settings: what was added goes.
    if (policy_added != nullptr) ::unsetenv(policy_added);
    if (!threads_given) ::unsetenv("OMP_NUM_THREADS");

    if (program == nullptr) {
        const char* why = ::dlerror();
        if (why == nullptr) why = library;
        const bool no_memory = loader_ran_out_of_memory(why);
        char message[1024];
        std::snprintf(message, sizeof message, "%sthe program cannot be loaded: %s",
                      no_memory ? "insufficient memory: " : "", why);
        write_error(message);
        return no_memory ? exit_status::no_memory : exit_status::other_failure;
    }
    const auto entry = reinterpret_cast<entry_point>(::dlsym(program, entry_name));
    if (entry == nullptr) {
        char message[1024];
        std::snprintf(message, sizeof message, "the program cannot be loaded: %s has no entry point %s", library,
                      entry_name);
        write_error(message);
        return exit_status::other_failure;
    }
    return entry(threads_given ? 0 : 1);
}

}  // namespace quorvane::startup
