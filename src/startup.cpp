#include "startup.h"

#include "run_error.h"
#include "text_io.h"
#include "threads.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Private writable memory: what the work buffers are, and what the
// data-size limit counts besides the address-space limit.
constexpr int writable = PROT_READ | PROT_WRITE;

long cores_of_this_process() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 0;
    return CPU_COUNT(&cores);
}

// The processors the linear-algebra library counts when the thread setting
// gives no count: the configured ones, whatever the CPU set (the most of
// every count, so that the room is never too small).
std::uint64_t configured_processors() {
    const long most = std::max({::sysconf(_SC_NPROCESSORS_CONF), ::sysconf(_SC_NPROCESSORS_ONLN),
                                cores_of_this_process(), 1L});
    return static_cast<std::uint64_t>(most);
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

// The current limit `resource`, or RLIM_INFINITY.
rlim_t current_limit(int resource) {
    rlimit limit{};
    return ::getrlimit(resource, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// The line saying that `needed` bytes do not fit, naming the limit that
// leaves too little and the room it leaves.
void describe_shortfall(std::uint64_t needed, char* message, std::size_t size) {
    const rlim_t address_space = current_limit(RLIMIT_AS);
    const rlim_t data = current_limit(RLIMIT_DATA);
    const std::uint64_t address_space_room =
        address_space == RLIM_INFINITY ? UINT64_MAX : text_io::largest_mapping(PROT_NONE, address_space);
    const std::uint64_t data_room = data == RLIM_INFINITY ? UINT64_MAX : text_io::largest_mapping(writable, data);
    const char* limit_name = nullptr;
    const char* command = nullptr;
    rlim_t limit = 0;
    std::uint64_t room = 0;
    if (data != RLIM_INFINITY && data_room < address_space_room) {
        limit_name = "data-size limit";
        command = "ulimit -d";
        limit = data;
        room = data_room;
    } else if (address_space != RLIM_INFINITY) {
        limit_name = "address-space limit";
        command = "ulimit -v";
        limit = address_space;
        room = address_space_room;
    }
    const int written = std::snprintf(message, size,
                                      "insufficient memory: the program and the linear-algebra library need %llu "
                                      "bytes of address space to start",
                                      static_cast<unsigned long long>(needed));
    const std::size_t used = written > 0 ? std::min(static_cast<std::size_t>(written), size - 1) : 0;
    if (limit_name != nullptr) {
        std::snprintf(message + used, size - used, ", but the %s of %llu bytes (%s) leaves room for only %llu bytes more",
                      limit_name, static_cast<unsigned long long>(limit), command,
                      static_cast<unsigned long long>(room));
    } else {
        std::snprintf(message + used, size - used, ", more than the system will map now");
    }
}

// Appends `text` to the message of `size` bytes at `message`, with every
// byte outside printable ASCII as \xNN, as every message shows text from
// outside the program.
void append_escaped(char* message, std::size_t size, const char* text) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::size_t used = std::strlen(message);
    for (const char* c = text; *c != '\0' && used + 5 <= size; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte < 0x7f) {
            message[used++] = *c;
        } else {
            message[used++] = '\\';
            message[used++] = 'x';
            message[used++] = digits[byte >> 4];
            message[used++] = digits[byte & 15];
        }
    }
    message[used] = '\0';
}

void write_error(const char* text) { std::fprintf(stderr, "quorvane: %s\n", text); }

// Writes "the program cannot be loaded: " followed by `what` (text from
// outside, escaped) and `why` (the program's own words); returns the status.
int cannot_load(const char* what, const char* why = "") {
    char message[2048] = "the program cannot be loaded: ";
    append_escaped(message, sizeof message, what);
    const std::size_t used = std::strlen(message);
    std::snprintf(message + used, sizeof message - used, "%s", why);
    write_error(message);
    return exit_status::other_failure;
}

// The executable's own file, every symbolic link resolved: the path it was
// started by (kept by the dynamic loader also when it started the program
// itself), else what /proc says. False when neither can be resolved.
bool executable_file(char (&path)[PATH_MAX]) {
    const auto* started_by = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (started_by != nullptr && ::realpath(started_by, path) != nullptr) return true;
    return ::realpath("/proc/self/exe", path) != nullptr;
}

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
    while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
    if (*c == '+') ++c;
    std::uint64_t count = 0;
    while (*c >= '0' && *c <= '9' && count < 100000) count = count * 10 + static_cast<std::uint64_t>(*c++ - '0');
    return count;
}

std::uint64_t loading_buffers(const char* setting, std::uint64_t processors) {
    if (setting == nullptr) return 1;
    const std::uint64_t count = first_thread_count(setting);
    return count == 0 ? processors : std::min(count, processors);
}

std::uint64_t loading_bytes(std::uint64_t buffers) {
    return libraries_bytes + buffers * threads::library_buffer_bytes + first_allocations_bytes;
}

bool has_room_to_load(std::uint64_t bytes) { return text_io::can_map(bytes, writable); }

bool library_path(const char* executable, const char* relative, char* path, std::size_t size) {
    const char* last_slash = std::strrchr(executable, '/');
    const std::size_t directory = last_slash == nullptr ? 0 : static_cast<std::size_t>(last_slash - executable);
    const int written = std::snprintf(path, size, "%.*s/%s", static_cast<int>(directory), executable, relative);
    return written >= 0 && static_cast<std::size_t>(written) < size;
}

const char* library_refusal(uid_t owner, mode_t mode, uid_t executable_owner) {
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) return "users other than its owner may write it";
    if (owner != 0 && owner != executable_owner) return "it belongs to neither root nor the owner of the program";
    return nullptr;
}

int start_run(const char* library) {
    // The library beside the executable, and only the program's own.
    char executable[PATH_MAX];
    if (!executable_file(executable)) return cannot_load("", "the program's own file cannot be found");
    char joined[PATH_MAX];
    if (!library_path(executable, library, joined, sizeof joined)) return cannot_load(executable, ": path too long");
    char program_file[PATH_MAX];
    struct stat program_status {};
    if (::realpath(joined, program_file) == nullptr || ::stat(program_file, &program_status) != 0) {
        char why[256];
        std::snprintf(why, sizeof why, ": %s", std::strerror(errno));
        return cannot_load(joined, why);
    }
    struct stat executable_status {};
    if (::stat(executable, &executable_status) != 0) executable_status.st_uid = 0;
    if (const char* refusal = library_refusal(program_status.st_uid, program_status.st_mode, executable_status.st_uid)) {
        char why[256];
        std::snprintf(why, sizeof why, ": %s (owner %lu, mode %04o), so it is not loaded", refusal,
                      static_cast<unsigned long>(program_status.st_uid),
                      static_cast<unsigned>(program_status.st_mode & 07777));
        return cannot_load(program_file, why);
    }

    const bool threads_given = set("OMP_NUM_THREADS");
    const bool policy_given = set("OMP_WAIT_POLICY") || set("GOMP_SPINCOUNT");

    const std::uint64_t needed = loading_bytes(loading_buffers(std::getenv("OMP_NUM_THREADS"), configured_processors()));
    if (!has_room_to_load(needed)) {
        char message[512];
        describe_shortfall(needed, message, sizeof message);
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

    void* program = ::dlopen(program_file, RTLD_NOW | RTLD_LOCAL);
    // The run-times have read their settings: what was added goes.
    if (policy_added != nullptr) ::unsetenv(policy_added);
    if (!threads_given) ::unsetenv("OMP_NUM_THREADS");

    if (program == nullptr) {
        const char* why = ::dlerror();
        struct statvfs file_system {};
        const bool noexec = ::statvfs(program_file, &file_system) == 0 && (file_system.f_flag & ST_NOEXEC) != 0;
        return cannot_load(why != nullptr ? why : program_file,
                           noexec ? " (the file system it is on is mounted noexec)" : "");
    }
    const auto entry = reinterpret_cast<entry_point>(::dlsym(program, entry_name));
    if (entry == nullptr) return cannot_load(program_file, " has no entry point quorvane_main");
    return entry(threads_given ? 0 : 1);
}

}  // namespace quorvane::startup
