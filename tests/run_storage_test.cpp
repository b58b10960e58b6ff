#include "run_storage.h"

#include "geometry.h"
#include "run_error.h"
#include "test_support.h"
#include "text_io.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace quorvane {
namespace {

using testing_support::escat_header;
using testing_support::padded_output_dir;
using testing_support::read_bytes;
using testing_support::scratch_directory;

class RunStorage : public ::testing::Test {
protected:
    RunStorage() {
        state.output_dir = padded_output_dir(dir.path().string());
        state.radius = 0.5;
        state.segment_count = 3;
        state.freq_min = 1e9;
        state.freq_max = 2e9;
        state.freq_count = 2;
    }
    void TearDown() override { text_io::close_all_units(); }

    // The status of the run_error that prepare_run raises (0 when none).
    int prepare_status() {
        try {
            prepare_run(state);
        } catch (const run_error& failure) {
            message = failure.what();
            return failure.status();
        }
        return 0;
    }

    std::vector<const module_array<complex>*> working_storage() const {
        return {&state.z_matrix,   &state.z_small,     &state.z_full,      &state.excitation,
                &state.residual_product, &state.iterate_new, &state.iterate_old, &state.iterate_rhs};
    }

    scratch_directory dir;
    run_state state;
    std::string message;
};

TEST_F(RunStorage, FrequencyTableIsFormedFromEachIndex) {
    // The wavenumbers were worked out apart from the program: (f 2 pi) / c,
    // each operation rounded to double in this order. 3e8 Hz tells it from
    // (f / c) 2 pi, 1.5e9 Hz from f (2 pi / c), 1e8 Hz from 2 pi f / c.
    struct table_case {
        double freq_min, freq_max;
        std::int32_t freq_count;
        std::vector<double> freq, wavenumber;
    };
    const table_case cases[] = {
        {3e8, 5e8, 1, {3e8}, {6.287535065855045}},  // one frequency: freq_min exactly, freq_max unused
        {1e9, 2e9, 2, {1e9, 2e9}, {20.958450219516816, 41.91690043903363}},
        {2e9, 1e9, 3, {2e9, 1.5e9, 1e9}, {41.91690043903363, 31.437675329275223, 20.958450219516816}},  // descending
        {-1e8, 1e8, 3, {-1e8, 0.0, 1e8}, {-2.0958450219516815, 0.0, 2.0958450219516815}},  // zero and negative kept
        {1e9, 2e9, 0, {}, {}},
        {1e9, 2e9, -4, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freq_count);
        run_state s;
        s.output_dir = state.output_dir;
        s.freq_min = c.freq_min;
        s.freq_max = c.freq_max;
        s.freq_count = c.freq_count;
        prepare_run(s);
        ASSERT_TRUE(s.freq.exists());
        ASSERT_TRUE(s.wavenumber.exists());
        ASSERT_EQ(s.freq.size(), static_cast<std::int64_t>(c.freq.size()));
        ASSERT_EQ(s.wavenumber.size(), static_cast<std::int64_t>(c.freq.size()));
        for (std::size_t i = 0; i < c.freq.size(); ++i) {
            EXPECT_EQ(s.freq[i], c.freq[i]) << "frequency " << i + 1;
            EXPECT_EQ(s.wavenumber[i], c.wavenumber[i]) << "frequency " << i + 1;
        }
        finish_run(s);
    }
}

TEST_F(RunStorage, LastFrequencyNeedNotEqualTheLastAskedFor) {
    // The step 1.9e9 / 7 is rounded, and 7 steps of it fall one unit in the
    // last place short of 2e9.
    state.freq_min = 1e8;
    state.freq_max = 2e9;
    state.freq_count = 8;
    prepare_run(state);
    ASSERT_EQ(state.freq.size(), 8);
    EXPECT_EQ(state.freq[0], 1e8);
    EXPECT_EQ(state.freq[7], std::nextafter(2e9, 0.0));
}

TEST_F(RunStorage, WavenumbersAreExactToTheLastBit) {
    prepare_run(state);
    ASSERT_EQ(state.wavenumber.size(), 2);
    EXPECT_EQ(state.wavenumber[0], 20.958450219516816);
    EXPECT_EQ(state.wavenumber[1], 41.91690043903363);
}

TEST_F(RunStorage, WorkingStorageIsCreatedWholeForEveryOrder) {
    struct order_case {
        std::int32_t n;
        std::int64_t matrix, vector;
    };
    const order_case cases[] = {{3, 9, 3}, {1, 1, 1}, {0, 0, 0}, {-4, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        run_state s;
        s.output_dir = state.output_dir;
        s.segment_count = c.n;
        s.freq_count = 1;
        s.solve_method = 7;  // a method that uses nothing still gets everything
        prepare_run(s);
        EXPECT_EQ(s.z_matrix.size(), c.matrix);
        EXPECT_EQ(s.z_small.size(), c.matrix);
        EXPECT_EQ(s.z_full.size(), c.matrix);
        for (auto* vector : {&s.excitation, &s.residual_product, &s.iterate_new, &s.iterate_old, &s.iterate_rhs}) {
            EXPECT_TRUE(vector->exists());
            EXPECT_EQ(vector->size(), c.vector);
        }
        EXPECT_TRUE(s.z_matrix.exists() && s.z_small.exists() && s.z_full.exists());
        finish_run(s);
    }
}

TEST_F(RunStorage, FinishClosesTheFilesAndReleasesEveryArray) {
    const std::uint64_t before = storage::bytes_held();
    build_geometry(state);
    prepare_run(state);
    EXPECT_TRUE(text_io::is_connected(state.unit_escat));
    EXPECT_TRUE(text_io::is_connected(state.unit_currents));
    finish_run(state);
    EXPECT_FALSE(text_io::is_connected(21));
    EXPECT_FALSE(text_io::is_connected(22));
    for (const auto* table : {&state.freq, &state.wavenumber, &state.mid_x, &state.mid_y})
        EXPECT_FALSE(table->exists());
    for (const auto* array : working_storage()) EXPECT_FALSE(array->exists());
    EXPECT_EQ(storage::bytes_held(), before);
    EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_header);
    EXPECT_EQ(read_bytes(dir / "currents.dat"), "");
}

TEST_F(RunStorage, StorageBeyondTheMachineEndsTheRunBeforeAnyMatrixIsTaken) {
    struct size_case {
        std::int32_t n;
        int status;
        const char* needed;  // in the message, when given
    };
    const size_case cases[] = {
        {2000000000, exit_status::size_overflow, nullptr},     // 16 N^2 bytes beyond 64 bits
        {2147483647, exit_status::size_overflow, nullptr},
        {700000000, exit_status::no_memory, nullptr},          // each matrix fits 64 bits, the three do not
        {1000000, exit_status::no_memory, "48000080000000 bytes"},
        {100000, exit_status::no_memory, "480008000000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        run_state s;
        s.output_dir = state.output_dir;
        s.segment_count = c.n;
        s.freq_count = 2;
        s.freq_min = 1e9;
        s.freq_max = 2e9;
        std::string text;
        int status = 0;
        try {
            prepare_run(s);
        } catch (const run_error& failure) {
            status = failure.status();
            text = failure.what();
        }
        EXPECT_EQ(status, c.status) << text;
        if (c.needed != nullptr) {
            EXPECT_NE(text.find(c.needed), std::string::npos) << text;
        }
        EXPECT_NE(text.find(std::to_string(c.n)), std::string::npos) << text;
        // The files and the frequency table came first; no working storage exists.
        EXPECT_EQ(s.freq.size(), 2);
        for (auto* array : {&s.z_matrix, &s.z_small, &s.z_full, &s.excitation}) EXPECT_FALSE(array->exists());
        text_io::close_all_units();
        EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_header);
        EXPECT_EQ(read_bytes(dir / "currents.dat"), "");
    }
}

TEST_F(RunStorage, ResultFilesAreOpenedBeforeAnythingIsCreated) {
    state.output_dir.replace(0, 1, "#");  // a directory that does not exist
    EXPECT_EQ(prepare_status(), exit_status::file_not_found) << message;
    EXPECT_FALSE(state.freq.exists());
    EXPECT_FALSE(state.z_matrix.exists());
}

// Sets this process's address-space limit for the life of the object.
class address_space_limit {
public:
    explicit address_space_limit(std::uint64_t bytes) {
        ::getrlimit(RLIMIT_AS, &old_);
        const rlimit limit{bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    ~address_space_limit() { ::setrlimit(RLIMIT_AS, &old_); }
    address_space_limit(const address_space_limit&) = delete;
    address_space_limit& operator=(const address_space_limit&) = delete;

private:
    rlimit old_{};
};

// The storage check made before the geometry counts, against the address
// space the process may still map, what it has mapped already, the library's
// buffers and the threads' stacks, and method 2's single-precision copy.
// Under a limit that leaves room halfway between what an order-2000 run
// needs by method 1 and by method 2, method 1 passes and method 2 ends with
// 41 naming the limit.
TEST(RunStorageCheck, AddressSpaceCountsWhatIsMappedTheThreadsAndTheSingleCopy) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
    constexpr std::uint64_t n = 2000;
    const std::uint64_t arrays = 48 * n * n + 80 * n;
    const std::uint64_t need_direct = arrays + threads::team_storage_bytes(n, 1);
    const std::uint64_t need_mixed = arrays + 8 * n * (n + 1) + threads::team_storage_bytes(n, 2);
    ASSERT_LT(need_direct, need_mixed);
    // What the process has mapped now, read here rather than through the
    // code under test.
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t mapped = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) mapped = std::stoull(line.substr(7)) * 1024;
    ASSERT_GT(mapped, 0u);
    const address_space_limit limit(mapped + (need_direct + need_mixed) / 2);
    run_state state;
    state.segment_count = static_cast<std::int32_t>(n);
    state.solve_method = 1;
    EXPECT_NO_THROW(check_run_storage(state));
    state.solve_method = 2;
    try {
        check_run_storage(state);
        ADD_FAILURE() << "method 2 passed the check";
    } catch (const run_error& failure) {
        EXPECT_EQ(failure.status(), exit_status::no_memory);
        EXPECT_NE(std::string(failure.what()).find("address-space limit"), std::string::npos) << failure.what();
    }
}

// The whole program: a run whose storage cannot be had ends with status 41
// before the matching points are made and before a result file is touched,
// so the files of an earlier run stay as they were. N = 500000000 would make
// 8 GB of matching points before any other check.
TEST(RunStorageRun, TooLargeOrderEndsWithStatus41BeforeAnyFileIsTouched) {
    struct order_case {
        const char* n;
        const char* needs;
    };
    // The bytes needed: three N x N complex matrices, five complex N-vectors,
    // and the matching points and the two-frequency table (16 bytes each).
    for (const order_case& c : {order_case{"1000000", "48000096000032"},
                                order_case{"500000000", "12000000048000000032"}}) {
        SCOPED_TRACE(std::string("N = ") + c.n);
        scratch_directory dir;
        testing_support::write_bytes(dir / "input.dat", std::string("0.5\n") + c.n + "\n1e9\n2e9\n2\n0\n0\n1.0 0.0\n" +
                                                            dir.path().string() + "\n1\n");
        testing_support::write_bytes(dir / "escat.dat", "earlier rows\r\n");
        testing_support::write_bytes(dir / "currents.dat", "earlier currents\r\n");
        const auto result = testing_support::run_quorvane(dir.path());
        EXPECT_EQ(result.exit_status, exit_status::no_memory) << result.err;
        EXPECT_NE(result.err.find(c.needs), std::string::npos) << result.err;
        EXPECT_EQ(read_bytes(dir / "escat.dat"), "earlier rows\r\n");
        EXPECT_EQ(read_bytes(dir / "currents.dat"), "earlier currents\r\n");
    }
}

// The shell command that starts the program as it is.
const std::string plain_start = "exec \"$Q\"";

// A frequency table too large for the address space left ends the run as an
// order too large does: at once, with the earlier result files untouched.
TEST(RunStorageRun, TooManyFrequenciesEndWithStatus41BeforeAnyFileIsTouched) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    scratch_directory dir;
    // 100 million frequencies: a 1.6 GB table, under a 1 GB limit.
    testing_support::write_bytes(dir / "input.dat", "0.5\n10\n1e9\n2e9\n100000000\n0\n0\n1.0 0.0\n" +
                                                        dir.path().string() + "\n1\n");
    testing_support::write_bytes(dir / "escat.dat", "earlier rows\r\n");
    testing_support::write_bytes(dir / "currents.dat", "earlier currents\r\n");
    EXPECT_EQ(testing_support::run_by_shell(dir, plain_start, 1000000, 60), exit_status::no_memory)
        << read_bytes(dir / ".stderr");
    EXPECT_NE(read_bytes(dir / ".stderr").find("with the matching points and the frequency table"), std::string::npos)
        << read_bytes(dir / ".stderr");
    EXPECT_EQ(read_bytes(dir / "escat.dat"), "earlier rows\r\n");
    EXPECT_EQ(read_bytes(dir / "currents.dat"), "earlier currents\r\n");
}

// Under an address-space limit (ulimit -v) a run whose matrices, library
// work buffers and thread stacks do not fit ends with 41 and its message
// before any matrix is created, rather than hanging in the library or ending
// in the thread run-time; one that fits runs. A run that hangs is ended by
// `timeout` and fails the test.
TEST(RunStorageRun, AddressSpaceLimitEndsTheRunBeforeTheMatrices) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
    struct limit_case {
        std::int32_t n;
        std::int32_t method;
        long kilobytes;
        int status;
    };
    const limit_case cases[] = {
        {4000, 1, 1800000, exit_status::no_memory},
        {4000, 1, 1900000, exit_status::no_memory},
        {4000, 1, 1950000, exit_status::no_memory},
        {4000, 2, 2000000, exit_status::no_memory},
        {4000, 2, 1900000, exit_status::no_memory},
        {4000, 1, 400000, exit_status::no_memory},
        {200, 1, 1900000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("N = " + std::to_string(c.n) + ", method " + std::to_string(c.method) + ", ulimit -v " +
                     std::to_string(c.kilobytes));
        scratch_directory dir;
        testing_support::write_bytes(dir / "input.dat", "0.5\n" + std::to_string(c.n) +
                                                            "\n1e8\n2e8\n1\n0\n0\n1.0 0.0\n" + dir.path().string() +
                                                            "\n" + std::to_string(c.method) + "\n");
        const int status = testing_support::run_by_shell(dir, plain_start, c.kilobytes, 300);
        const std::string err = read_bytes(dir / ".stderr");
        EXPECT_EQ(status, c.status) << err;
        if (c.status == exit_status::no_memory) {
            // 768320000 bytes of matrices and vectors, and 16 bytes for each
            // of the 4000 matching points and the one frequency.
            EXPECT_NE(err.find("the working storage for N = 4000 needs 768384016 bytes"), std::string::npos) << err;
            EXPECT_NE(err.find("address-space limit"), std::string::npos) << err;
            // Checked before the result files are opened.
            EXPECT_FALSE(std::filesystem::exists(dir / "escat.dat"));
            EXPECT_FALSE(std::filesystem::exists(dir / "currents.dat"));
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(testing_support::records_of(read_bytes(dir / "currents.dat")).size(), 200u);
        }
    }
}

// Under a limit too small for the linear-algebra library to start at all
// (it maps a work buffer as it is loaded, and would retry that for ever), the
// run ends with 41 and its message before the banner: nothing is read and no
// file is opened.
TEST(RunStorageRun, AddressSpaceLimitTooSmallToStartEndsWithStatus41) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
    for (const long kilobytes : {100000L, 170000L}) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kilobytes));
        scratch_directory dir;
        testing_support::write_bytes(dir / "input.dat",
                                     "0.5\n10\n1e8\n2e8\n1\n0\n0\n1.0 0.0\n" + dir.path().string() + "\n1\n");
        const int status = testing_support::run_by_shell(dir, plain_start, kilobytes, 60);
        const std::string err = read_bytes(dir / ".stderr");
        EXPECT_EQ(status, exit_status::no_memory) << err;
        EXPECT_NE(err.find("insufficient memory"), std::string::npos) << err;
        EXPECT_NE(err.find("address-space limit of " + std::to_string(kilobytes * 1024) + " bytes"),
                  std::string::npos)
            << err;
        EXPECT_EQ(read_bytes(dir / ".stdout"), "");
        EXPECT_FALSE(std::filesystem::exists(dir / "escat.dat"));
    }
}

}  // namespace
}  // namespace quorvane
