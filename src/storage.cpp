#include "storage.h"

#include "run_error.h"
#include "text_io.h"

#include <atomic>
#include <cstdlib>

namespace quorvane::storage {
namespace {

std::atomic<std::uint64_t> held{0};
constexpr std::size_t alignment = 64;

// Arrays smaller than this are not checked against the machine's limits:
// the run's storage check has counted them among the smaller allocations,
// and reading the limits costs more than a small array's whole use (the
// solution's work arrays are taken afresh at every frequency).
constexpr std::uint64_t smallest_checked = std::uint64_t{1} << 20;

// Throws run_error 41 when `bytes` more for the array `name` would take the
// run's arrays beyond the memory the machine (or the process's control
// group) can give, or beyond the address space the process may still map.
void check_room(std::uint64_t bytes, const char* name) {
    const text_io::storage_bound machine = text_io::memory_bound();
    const std::uint64_t limit = machine.bytes;
    const std::uint64_t now = held.load();
    if (bytes > limit || now > limit - bytes)
        throw run_error(exit_status::no_memory,
                        std::string("insufficient memory for array ") + name + ": it needs " + std::to_string(bytes) +
                            " bytes, the run already holds " + std::to_string(now) + " and the machine can give " +
                            std::to_string(limit) + (machine.limit.empty() ? "" : " under " + machine.limit));
    const text_io::storage_bound mapping = text_io::mapping_bound();
    if (bytes > mapping.bytes)
        throw run_error(exit_status::no_memory,
                        std::string("insufficient memory for array ") + name + ": it needs " + std::to_string(bytes) +
                            " bytes and the process may map only " + std::to_string(mapping.bytes) + " more under " +
                            mapping.limit);
}

}  // namespace

void* obtain(std::int64_t count, std::size_t element_size, const char* name) {
    if (count <= 0) return nullptr;
    const auto n = static_cast<std::uint64_t>(count);
    if (n > UINT64_MAX / element_size)
        throw run_error(exit_status::size_overflow,
                        std::string("the size of array ") + name + " (" + std::to_string(n) + " elements of " +
                            std::to_string(element_size) + " bytes) overflows 64 bits");
    const std::uint64_t bytes = n * element_size;
    if (bytes >= smallest_checked) check_room(bytes, name);
    const std::uint64_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* memory = rounded < bytes ? nullptr : std::aligned_alloc(alignment, rounded);
    if (memory == nullptr)
        throw run_error(exit_status::no_memory,
                        std::string("insufficient memory for array ") + name + ": " + std::to_string(bytes) +
                            " bytes could not be obtained");
    held += bytes;
    return memory;
}

void give_back(void* memory, std::int64_t count, std::size_t element_size) noexcept {
    std::free(memory);
    held -= static_cast<std::uint64_t>(count) * element_size;
}

std::uint64_t bytes_held() noexcept { return held.load(); }

}  // namespace quorvane::storage
