#include "storage.h"

#include "run_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

// The exit status of the run_error that creating `count` complex elements
// raises, or 0 when the array is created.
int create_status(std::int64_t count) {
    module_array<complex> array;
    try {
        array.create(count, "z_test");
    } catch (const run_error& failure) {
        EXPECT_FALSE(array.exists());
        return failure.status();
    }
    return 0;
}

TEST(ModuleArray, EmptyForZeroOrNegativeCount) {
    for (std::int64_t count : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
        module_array<complex> array;
        array.create(count, "empty");
        EXPECT_TRUE(array.exists()) << count;
        EXPECT_EQ(array.size(), 0) << count;
    }
}

TEST(ModuleArray, HeldBytesFollowCreationAndRelease) {
    const std::uint64_t before = storage::bytes_held();
    {
        module_array<complex> matrix;
        module_array<double> table;
        matrix.create(100, "matrix");
        table.create(10, "table");
        EXPECT_EQ(storage::bytes_held(), before + 100 * 16 + 10 * 8);
        matrix[99] = complex(1.0, 2.0);  // the last element is usable
        EXPECT_EQ(matrix[99], complex(1.0, 2.0));
        matrix.release();
        EXPECT_FALSE(matrix.exists());
        EXPECT_EQ(storage::bytes_held(), before + 10 * 8);
        table.create(3, "table");  // created again: the old storage is given back first
        EXPECT_EQ(storage::bytes_held(), before + 3 * 8);
    }
    EXPECT_EQ(storage::bytes_held(), before);
}

TEST(ModuleArray, SizesBeyondTheMachineFailBeforeAnyMemoryIsTaken) {
    const std::uint64_t before = storage::bytes_held();
    struct size_case {
        std::int64_t count;
        int status;
    };
    const size_case cases[] = {
        {INT64_MAX, exit_status::size_overflow},                      // bytes beyond 64 bits
        {std::int64_t{1} << 60, exit_status::size_overflow},          // 2^64 bytes exactly
        {(std::int64_t{1} << 60) - 1, exit_status::no_memory},        // fits 64 bits, not the machine
        {std::int64_t{1000000} * 1000000, exit_status::no_memory},    // a 1e6 x 1e6 matrix
    };
    for (const auto& c : cases) EXPECT_EQ(create_status(c.count), c.status) << c.count;
    EXPECT_EQ(storage::bytes_held(), before);
}

TEST(ModuleArray, AddressSpaceLimitBoundsTheStorage) {
    // In a child process, lower the address-space limit to 256 MiB and ask
    // for 512 MiB: the check refuses it with 41 before allocating.
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 256u << 20;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
        int status = 0;
        try {
            module_array<complex> array;
            array.create(std::int64_t{32} << 20, "z_matrix");
        } catch (const run_error& failure) {
            status = failure.status();
        } catch (...) {
            status = 101;
        }
        _exit(status);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), exit_status::no_memory);
}

}  // namespace
}  // namespace quorvane
