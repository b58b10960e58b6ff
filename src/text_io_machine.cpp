// text_io's door to the machine: the clock and the limits on what the
// process may map and hold.
#include "text_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace quorvane::text_io {

std::string time_of_day_text() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    return std::string(text, 10);
}

namespace {

// The value in kB of the line that starts with `key` in a /proc file of
// "key: value kB" lines, in bytes; false when the file or the line is not
// there.
bool proc_kilobytes(const char* file, const char* key, std::uint64_t& bytes) {
    std::FILE* in = std::fopen(file, "re");
    if (in == nullptr) return false;
    const std::size_t key_length = std::strlen(key);
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, in) != nullptr) {
        if (std::strncmp(line, key, key_length) != 0) continue;
        char* end = nullptr;
        const unsigned long long kilobytes = std::strtoull(line + key_length, &end, 10);
        if (end != line + key_length) {
            bytes = static_cast<std::uint64_t>(kilobytes) * 1024;
            found = true;
        }
    }
    std::fclose(in);
    return found;
}

}  // namespace

std::uint64_t storage_limit_bytes() {
    // What the kernel can hand out now without swapping out other programs'
    // working memory, plus the swap still free, plus what this process
    // already holds (the arrays it has filled are its own, not another's).
    std::uint64_t available = 0;
    std::uint64_t swap_free = 0;
    std::uint64_t own = 0;
    if (proc_kilobytes("/proc/meminfo", "MemAvailable:", available) &&
        proc_kilobytes("/proc/meminfo", "SwapFree:", swap_free)) {
        proc_kilobytes("/proc/self/status", "RssAnon:", own);
        return available + swap_free + own;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return UINT64_MAX;
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    return (static_cast<std::uint64_t>(info.freeram) + info.bufferram + info.freeswap) * unit;
}

std::uint64_t address_space_room() {
    rlimit address_space{};
    if (getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    const std::uint64_t limit = address_space.rlim_cur;
    std::uint64_t mapped = 0;
    if (proc_kilobytes("/proc/self/status", "VmSize:", mapped)) return mapped < limit ? limit - mapped : 0;
    // Without /proc: the largest mapping the limit still allows, found by
    // trying mappings of address space without memory behind it (they count
    // against the limit as any other mapping does), halving the interval
    // down to a page (every bound a whole number of pages).
    const auto page = static_cast<std::uint64_t>(getpagesize());
    std::uint64_t fits = 0;
    std::uint64_t fails = (limit / page + 1) * page;
    while (fails - fits > page) {
        const std::uint64_t trial = (fits + (fails - fits) / 2) / page * page;
        void* area = mmap(nullptr, trial, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED) {
            fails = trial;
        } else {
            munmap(area, trial);
            fits = trial;
        }
    }
    return fits;
}

}  // namespace quorvane::text_io
