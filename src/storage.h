// storage: the arrays of a run.
//
// `module_array<T>` holds max(count, 0) elements whose contents are undefined
// when created (large matrices are not touched until a stage fills them).
// Creating one checks, before any memory is taken:
//   - that the byte count fits in 64 bits, else run_error 179;
//   - for an array of 1 MiB or more (a smaller one is left to the run's own
//     storage check, and to the allocation), that the storage the run then
//     holds stays within what the machine can give (the memory available
//     now plus free swap, or less under the memory limit of the process's
//     control group), and that the array fits in the address space the
//     process may still map (under its address-space and data-size limits),
//     else run_error 41 with the bytes needed and the limit; this machine
//     over-commits memory, so a plain allocation beyond it would succeed and
//     the process would be killed later, in the middle of a fill;
//   - that the allocation itself succeeds, else run_error 41.
// Arrays are released exactly once: by release() or by their destructor.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane {

using complex = std::complex<double>;

namespace storage {
// Takes `count` elements of `element_size` bytes for the array `name`.
// Returns nullptr for an empty array.
void* obtain(std::int64_t count, std::size_t element_size, const char* name);
// Gives back what obtain returned.
void give_back(void* memory, std::int64_t count, std::size_t element_size) noexcept;
// The bytes held by the run's arrays at this moment.
std::uint64_t bytes_held() noexcept;
}  // namespace storage

template <class T>
class module_array {
public:
    module_array() = default;
    module_array(const module_array&) = delete;
    module_array& operator=(const module_array&) = delete;
    ~module_array() { release(); }

    // Creates the array with max(count, 0) elements; throws run_error 41 or 179.
    void create(std::int64_t count, const char* name) {
        release();
        const std::int64_t n = count > 0 ? count : 0;
        data_ = static_cast<T*>(storage::obtain(n, sizeof(T), name));
        size_ = n;
        exists_ = true;
    }
    void release() noexcept {
        if (data_ != nullptr) storage::give_back(data_, size_, sizeof(T));
        data_ = nullptr;
        size_ = 0;
        exists_ = false;
    }

    bool exists() const noexcept { return exists_; }
    std::int64_t size() const noexcept { return size_; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    // Zero-based: element i of the run's one-based tables is [i - 1].
    T& operator[](std::int64_t i) noexcept { return data_[i]; }
    const T& operator[](std::int64_t i) const noexcept { return data_[i]; }

private:
    T* data_ = nullptr;
    std::int64_t size_ = 0;
    bool exists_ = false;
};

}  // namespace quorvane
