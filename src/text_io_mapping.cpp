// text_io's trial mappings: what the limits on mapping allow now, found by
// trying. It uses the C library alone, so that the start-up, which runs
// before the program library is loaded, can use it too.
#include "text_io.h"

#include <sys/mman.h>
#include <unistd.h>

namespace quorvane::text_io {

bool can_map(std::uint64_t bytes, int protection) {
    void* area = ::mmap(nullptr, bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return false;
    ::munmap(area, bytes);
    return true;
}

std::uint64_t largest_mapping(int protection, std::uint64_t most) {
    // Halving the interval down to a page, every bound a whole number of
    // pages.
    const auto page = static_cast<std::uint64_t>(::getpagesize());
    std::uint64_t fits = 0;
    std::uint64_t fails = (most / page + 1) * page;
    while (fails - fits > page) {
        const std::uint64_t trial = (fits + (fails - fits) / 2) / page * page;
        (can_map(trial, protection) ? fits : fails) = trial;
    }
    return fits;
}

}  // namespace quorvane::text_io
