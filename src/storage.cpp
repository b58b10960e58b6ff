#include "storage.h"

#include "run_error.h"
#include "text_io.h"

#include <atomic>
#include <cstdlib>

namespace quorvane::storage {
namespace {

std::atomic<std::uint64_t> held{0};
constexpr std::size_t alignment = 64;

}  // namespace

void* obtain(std::int64_t count, std::size_t element_size, const char* name) {
    if (count <= 0) return nullptr;
    const auto n = static_cast<std::uint64_t>(count);
    if (n > UINT64_MAX / element_size)
        throw run_error(exit_status::size_overflow,
                        std::string("the size of array ") + name + " (" + std::to_string(n) + " elements of " +
                            std::to_string(element_size) + " bytes) overflows 64 bits");
    const std::uint64_t bytes = n * element_size;
    const std::uint64_t limit = text_io::storage_limit_bytes();
    const std::uint64_t now = held.load();
    if (bytes > limit || now > limit - bytes)
        throw run_error(exit_status::no_memory,
                        std::string("insufficient memory for array ") + name + ": it needs " + std::to_string(bytes) +
                            " bytes, the run already holds " + std::to_string(now) + " and the machine can give " +
                            std::to_string(limit));
    const std::uint64_t room = text_io::address_space_room();
    if (bytes > room)
        throw run_error(exit_status::no_memory,
                        std::string("insufficient memory for array ") + name + ": it needs " + std::to_string(bytes) +
                            " bytes and the process may map only " + std::to_string(room) + " more");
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
