#include "run_storage.h"

#include "geometry.h"
#include "run_error.h"
#include "test_support.h"
#include "text_io.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

// A frequency or a wavenumber beyond the range of double precision ends the
// run with 64, naming the first such frequency and the three parameters,
// before either result file is opened; a table at the edge of the range is
// taken as it is.
TEST_F(RunStorage, FrequencyTableBeyondTheRangeOfDoublesEndsTheRunBeforeTheFilesAreOpened) {
    struct table_case {
        double freq_min, freq_max;
        std::int32_t freq_count;
        const char* fault;  // nullptr: the table is used
    };
    const table_case cases[] = {
        // The step overflows, and 0 times an infinite step is NaN.
        {-1.7e308, 1.7e308, 3,
         "frequency 1 of 3 is NaN Hz (first frequency -1.7e+308 Hz, last frequency 1.7e+308 Hz, 3 frequencies in "
         "input.dat)"},
        {1.7e308, -1.7e308, 2, "frequency 1 of 2 is NaN Hz"},
        // Every frequency is finite; 2 pi f overflows.
        {1e300, 1.7e308, 2, "the wavenumber of frequency 2 of 2 (1.7e+308 Hz) is Infinity rad/m"},
        {0.0, 1e308, 3, "the wavenumber of frequency 2 of 3 (5e+307 Hz) is Infinity rad/m"},
        {-1.7e308, 5.0, 1, "the wavenumber of frequency 1 of 1 (-1.7e+308 Hz) is -Infinity rad/m"},
        // The largest frequencies whose wavenumbers are finite.
        {2e307, 2.8e307, 2, nullptr},
        {-2.8e307, 2.8e307, 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.freq_min) + " to " + std::to_string(c.freq_max));
        run_state s;
        s.output_dir = state.output_dir;
        s.segment_count = 3;
        s.freq_min = c.freq_min;
        s.freq_max = c.freq_max;
        s.freq_count = c.freq_count;
        int status = 0;
        try {
            prepare_run(s);
        } catch (const run_error& failure) {
            status = failure.status();
            message = failure.what();
        }
        if (c.fault == nullptr) {
            EXPECT_EQ(status, 0) << message;
            EXPECT_TRUE(s.z_matrix.exists());
            finish_run(s);
            std::filesystem::remove(dir / "escat.dat");
            std::filesystem::remove(dir / "currents.dat");
            continue;
        }
        EXPECT_EQ(status, exit_status::conversion_error);
        EXPECT_NE(message.find("the frequency table is beyond the range of a 64-bit real number: " +
                               std::string(c.fault)),
                  std::string::npos)
            << message;
        EXPECT_FALSE(std::filesystem::exists(dir / "escat.dat"));
        EXPECT_FALSE(std::filesystem::exists(dir / "currents.dat"));
        EXPECT_FALSE(s.z_matrix.exists());
    }
}

// The frequency table comes first, then the result files, then the working
// storage: a directory that cannot be used ends the run with the table made
// and no matrix created.
TEST_F(RunStorage, ResultFilesAreOpenedAfterTheTableAndBeforeTheWorkingStorage) {
    state.output_dir.replace(0, 1, "#");  // a directory that does not exist
    EXPECT_EQ(prepare_status(), exit_status::file_not_found) << message;
    EXPECT_EQ(state.freq.size(), 2);
    EXPECT_FALSE(state.z_matrix.exists());
}

// The storage check needs only the parameters: a run beyond the machine is
// refused with the bytes it needs before anything is made.
TEST(RunStorageCheck, StorageBeyondTheMachineIsRefusedFromTheParametersAlone) {
    struct size_case {
        std::int32_t n;
        int status;
        const char* needed;  // in the message, when given
    };
    // The bytes needed: three N x N complex matrices, five complex N-vectors,
    // and the matching points and the two-frequency table (16 bytes each).
    const size_case cases[] = {
        {2000000000, exit_status::size_overflow, nullptr},  // 16 N^2 bytes beyond 64 bits
        {2147483647, exit_status::size_overflow, nullptr},
        // Each matrix fits 64 bits, the three do not.
        {700000000, exit_status::no_memory, "needs more than 2^64 bytes"},
        {1000000, exit_status::no_memory, "needs 48000096000032 bytes"},
        {100000, exit_status::no_memory, "needs 480009600032 bytes"},
    };
    const std::uint64_t held = storage::bytes_held();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        run_state s;
        s.segment_count = c.n;
        s.freq_count = 2;
        std::string text;
        int status = 0;
        try {
            check_run_storage(s);
        } catch (const run_error& failure) {
            status = failure.status();
            text = failure.what();
        }
        EXPECT_EQ(status, c.status) << text;
        if (c.needed != nullptr) {
            EXPECT_NE(text.find(c.needed), std::string::npos) << text;
        }
        EXPECT_NE(text.find(std::to_string(c.n)), std::string::npos) << text;
        EXPECT_EQ(storage::bytes_held(), held);
    }
}

// Sets one of this process's limits (RLIMIT_AS or RLIMIT_DATA) for the life
// of the object.
class process_limit {
public:
    process_limit(int resource, std::uint64_t bytes) : resource_(resource) {
        ::getrlimit(resource, &old_);
        const rlimit limit{bytes, old_.rlim_max};
        ::setrlimit(resource, &limit);
    }
    ~process_limit() { ::setrlimit(resource_, &old_); }
    process_limit(const process_limit&) = delete;
    process_limit& operator=(const process_limit&) = delete;

private:
    int resource_;
    rlimit old_{};
};

// The value of `key` ("VmSize:") in /proc/self/status, in bytes, read here
// rather than through the code under test.
std::uint64_t own_status_bytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::string(key).size())) * 1024;
    return 0;
}

// The storage check made before the geometry counts, against the room left
// under the address-space limit and under the data-size limit, what the
// process has mapped already, the library's buffers and the threads' stacks,
// and method 2's single-precision copy. Under a limit that leaves room
// halfway between what an order-2000 run needs by method 1 and by method 2,
// method 1 passes and method 2 ends with 41 naming the limit.
TEST(RunStorageCheck, MappingLimitsCountWhatIsMappedTheThreadsAndTheSingleCopy) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
    struct limit_case {
        int resource;
        const char* counted;  // what counts against it, in /proc/self/status
        const char* named;
    };
    const limit_case cases[] = {
        {RLIMIT_AS, "VmSize:", "under its address-space limit (ulimit -v)"},
        {RLIMIT_DATA, "VmData:", "under its data-size limit (ulimit -d)"},
    };
    constexpr std::uint64_t n = 2000;
    const std::uint64_t arrays = 48 * n * n + 80 * n + 16 * n;  // with the matching points
    const std::uint64_t need_direct = arrays + threads::team_storage_bytes(n, 1);
    const std::uint64_t need_mixed = arrays + 8 * n * (n + 1) + threads::team_storage_bytes(n, 2);
    ASSERT_LT(need_direct, need_mixed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counted);
        const std::uint64_t mapped = own_status_bytes(c.counted);
        ASSERT_GT(mapped, 0u);
        const process_limit limit(c.resource, mapped + (need_direct + need_mixed) / 2);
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
            EXPECT_NE(std::string(failure.what()).find(c.named), std::string::npos) << failure.what();
        }
    }
}

// ---- The whole program ------------------------------------------------------

using testing_support::run_by_shell;
using testing_support::write_bytes;

const std::string earlier_escat = "earlier rows\r\n";
const std::string earlier_currents = "earlier currents\r\n";

// input.dat for a run of `n` segments, `frequencies` frequencies from 100 to
// 200 MHz, by `method`, writing into `dir`.
std::string input_for(const scratch_directory& dir, std::int32_t n, std::int32_t method, std::int32_t frequencies) {
    return "0.5\n" + std::to_string(n) + "\n1e8\n2e8\n" + std::to_string(frequencies) + "\n0\n0\n1.0 0.0\n" +
           dir.path().string() + "\n" + std::to_string(method) + "\n";
}

void put_earlier_results(const scratch_directory& dir) {
    write_bytes(dir / "escat.dat", earlier_escat);
    write_bytes(dir / "currents.dat", earlier_currents);
}

void expect_earlier_results(const scratch_directory& dir) {
    EXPECT_EQ(read_bytes(dir / "escat.dat"), earlier_escat);
    EXPECT_EQ(read_bytes(dir / "currents.dat"), earlier_currents);
}

// The shell command that starts the program as it is.
const std::string plain_start = "exec \"$Q\"";
// The same with the pool of threads the machine gives it: one per CPU that
// it may run on, whatever the thread settings of the tests' environment.
const std::string machine_start =
    "exec env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT -u OPENBLAS_NUM_THREADS -u GOTO_NUM_THREADS \"$Q\"";

// The number of CPUs this process, and so a program it starts, may run on.
std::uint64_t cpus_here() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return static_cast<std::uint64_t>(std::max(CPU_COUNT(&cpus), 1));
}

// The number that stands in `text` right after `before` (0 when it does not).
std::uint64_t number_after(const std::string& text, const std::string& before) {
    const auto at = text.find(before);
    if (at == std::string::npos) return 0;
    return std::strtoull(text.c_str() + at + before.size(), nullptr, 10);
}

// The number that stands in `text` right before `after` (0 when it does not).
std::uint64_t number_before(const std::string& text, const std::string& after) {
    auto end = text.find(after);
    if (end == std::string::npos) return 0;
    auto begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    return begin == end ? 0 : std::stoull(text.substr(begin, end - begin));
}

// The figures of the storage check's message, in bytes.
struct check_figures {
    std::uint64_t arrays = 0;          // the matrices, vectors, matching points and table
    std::uint64_t single = 0;          // method 2's single-precision copy
    std::uint64_t library = 0;         // the library's buffers and the thread stacks, address space
    std::uint64_t library_memory = 0;  // the memory of it
    std::uint64_t left = 0;            // what the limit that refused the run leaves

    explicit check_figures(const std::string& message)
        : arrays(number_after(message, " needs ")),
          single(number_before(message, " bytes for the single-precision copy")),
          library(number_before(message, " bytes of address space for the linear-algebra library")),
          library_memory(number_before(message, " bytes of it memory")),
          left(std::max(number_before(message, " bytes under "), number_before(message, " bytes available"))) {}
    std::uint64_t address_space() const { return arrays + single + library; }
    std::uint64_t memory() const { return arrays + single + library_memory; }
};

// Runs the program in `dir` (standard input /dev/null, output in .stdout and
// .stderr there) after the shell command `setup`, with one thread per CPU;
// a run still going after `seconds` is ended (124).
int run_after(const scratch_directory& dir, const std::string& setup, int seconds = 300) {
    return run_by_shell(dir, setup + " && " + machine_start, 0, seconds);
}

// What the storage check of a run of `n` segments by `method` reports under
// `ulimit FLAG` (-v or -d) of 300000 KiB: more than the program needs to
// start (210 MiB), less than any run needs besides (192 MiB more). The
// process had mapped, when it checked, the limit less the room it found.
struct mapping_probe {
    check_figures figures{""};
    std::uint64_t mapped = 0;
};
mapping_probe probe_mapping(const char* flag, std::int32_t n, std::int32_t method, std::int32_t frequencies) {
    constexpr std::uint64_t kilobytes = 300000;
    scratch_directory dir;
    write_bytes(dir / "input.dat", input_for(dir, n, method, frequencies));
    const int status = run_after(dir, std::string("ulimit ") + flag + " " + std::to_string(kilobytes), 60);
    const std::string err = read_bytes(dir / ".stderr");
    EXPECT_EQ(status, exit_status::no_memory) << err;
    mapping_probe probe;
    probe.figures = check_figures(err);
    EXPECT_GT(probe.figures.arrays, 0u) << err;
    EXPECT_GT(probe.figures.library, 0u) << err;
    probe.mapped = kilobytes * 1024 - probe.figures.left;
    return probe;
}

// The whole program: a run whose storage cannot be had ends with status 41
// before the matching points are made and before a result file is touched,
// so the files of an earlier run stay as they were. N = 500000000 would make
// 8 GB of matching points before any other check: under a data-size limit of
// 2 GB those would fail first, with another message.
TEST(RunStorageRun, TooLargeOrderEndsWithStatus41BeforeAnyFileIsTouched) {
    struct order_case {
        const char* n;
        const char* limit;  // a shell command before the start
        const char* needs;
    };
    // The bytes needed: three N x N complex matrices, five complex N-vectors,
    // and the matching points and the two-frequency table (16 bytes each).
    const order_case cases[] = {
        {"1000000", "", "48000096000032"},
        {"500000000", "", "12000000048000000032"},
        {"500000000", "ulimit -d 2000000 && ", "12000000048000000032"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("N = ") + c.n + ", " + c.limit);
#ifdef __SANITIZE_ADDRESS__
        if (*c.limit != '\0') continue;  // the address sanitizer does not start under a data-size limit
#endif
        scratch_directory dir;
        write_bytes(dir / "input.dat",
                    std::string("0.5\n") + c.n + "\n1e9\n2e9\n2\n0\n0\n1.0 0.0\n" + dir.path().string() + "\n1\n");
        put_earlier_results(dir);
        const int status = run_by_shell(dir, c.limit + plain_start, 0, 60);
        const std::string err = read_bytes(dir / ".stderr");
        EXPECT_EQ(status, exit_status::no_memory) << err;
        EXPECT_NE(err.find(std::string("the working storage for N = ") + c.n + " needs " + c.needs), std::string::npos)
            << err;
        expect_earlier_results(dir);
    }
}

// A frequency table too large for the address space left ends the run as an
// order too large does: at once, with the earlier result files untouched.
TEST(RunStorageRun, TooManyFrequenciesEndWithStatus41BeforeAnyFileIsTouched) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    scratch_directory dir;
    // 100 million frequencies: a 1.6 GB table, under a 1 GB limit.
    write_bytes(dir / "input.dat", input_for(dir, 10, 1, 100000000));
    put_earlier_results(dir);
    EXPECT_EQ(run_by_shell(dir, plain_start, 1000000, 60), exit_status::no_memory) << read_bytes(dir / ".stderr");
    EXPECT_NE(read_bytes(dir / ".stderr").find("with the matching points and the frequency table"), std::string::npos)
        << read_bytes(dir / ".stderr");
    expect_earlier_results(dir);
}

// Under an address-space limit (ulimit -v) or a data-size limit (ulimit -d),
// a run whose arrays, library work buffers and thread stacks do not all fit
// ends with 41 and a message naming the limit before anything is made or
// emptied, rather than hanging in the library, ending in the thread
// run-time, or failing at a matrix after the result files were emptied;
// everything is counted once, so a run that passes the check runs to the
// end. The limits are derived from what the program reports on this
// machine (its CPUs set the library's share). A run that hangs is ended by
// `timeout` and fails the test.
TEST(RunStorageRun, MappingLimitsEndTheRunBeforeAnythingIsEmptiedOrLetItRunToTheEnd) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
    struct mapping_case {
        const char* flag;
        const char* limit;  // as the message names it
        std::int32_t n, method, frequencies;
        bool solved_at_the_figure;  // a run at the figure is short enough to run here
    };
    const mapping_case cases[] = {
        {"-v", "under its address-space limit (ulimit -v)", 4000, 1, 1, false},
        {"-v", "under its address-space limit (ulimit -v)", 4000, 2, 1, false},
        {"-v", "under its address-space limit (ulimit -v)", 300, 3, 1, true},
        // A frequency table of 1.6 MB.
        {"-v", "under its address-space limit (ulimit -v)", 10, 1, 100000, true},
        {"-d", "under its data-size limit (ulimit -d)", 5000, 1, 1, false},
        {"-d", "under its data-size limit (ulimit -d)", 200, 1, 1, true},
        {"-d", "under its data-size limit (ulimit -d)", 300, 2, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ulimit ") + c.flag + ", N = " + std::to_string(c.n) + ", method " +
                     std::to_string(c.method) + ", " + std::to_string(c.frequencies) + " frequencies");
        const mapping_probe probe = probe_mapping(c.flag, c.n, c.method, c.frequencies);
        const std::uint64_t figure = probe.mapped + probe.figures.address_space();
        struct limit_row {
            std::uint64_t kilobytes;
            bool runs;
            const char* what;
        };
        std::vector<limit_row> rows = {
            {(probe.mapped + probe.figures.arrays + (probe.figures.single + probe.figures.library) / 2) / 1024, false,
             "the arrays fit, the rest does not"},
            {figure / 1024 - 4, false, "4 KiB short of the figure"},
        };
        if (c.solved_at_the_figure) rows.push_back({(figure + 1023) / 1024, true, "the figure"});
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ": " + std::to_string(row.kilobytes) + " KiB");
            scratch_directory dir;
            write_bytes(dir / "input.dat", input_for(dir, c.n, c.method, c.frequencies));
            put_earlier_results(dir);
            const int status =
                run_after(dir, std::string("ulimit ") + c.flag + " " + std::to_string(row.kilobytes), 120);
            const std::string err = read_bytes(dir / ".stderr");
            if (!row.runs) {
                EXPECT_EQ(status, exit_status::no_memory) << err;
                EXPECT_NE(err.find("more than the process may map"), std::string::npos) << err;
                EXPECT_NE(err.find(c.limit), std::string::npos) << err;
                expect_earlier_results(dir);
            } else {
                EXPECT_EQ(status, 0) << err;
                EXPECT_EQ(testing_support::records_of(read_bytes(dir / "currents.dat")).size(),
                          static_cast<std::size_t>(c.n) * static_cast<std::size_t>(c.frequencies));
            }
        }
    }
}

// The library's share of the check counts a stack for every thread of the
// larger of the fill's and the solution's teams, and a work buffer for every
// thread of the solution's: one thread below N = 32, where both run on one;
// the whole pool (one thread per CPU here) for the fill from N = 32, and for
// the solution from N = 300.
TEST(RunStorageRun, TheCheckCountsEveryThreadOfTheLargerTeam) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    // The fill of 32 <= N < 300 runs on the pool and its solution on one
    // thread: the fill's threads need their stacks, and only the solution's
    // team the library's work buffers.
    enum kind { one_thread, fill_on_the_pool, all_on_the_pool };
    struct team_case {
        std::int32_t n;
        kind teams;
    };
    const team_case cases[] = {{10, one_thread},         {31, one_thread},         {32, fill_on_the_pool},
                               {200, fill_on_the_pool},  {299, fill_on_the_pool},  {300, all_on_the_pool},
                               {4000, all_on_the_pool}};
    const std::uint64_t one = probe_mapping("-v", 10, 1, 1).figures.library;
    const std::uint64_t fill_pool = probe_mapping("-v", 200, 1, 1).figures.library;
    const std::uint64_t pool = probe_mapping("-v", 4000, 1, 1).figures.library;
    const std::uint64_t others = cpus_here() - 1;
    EXPECT_GE(pool - fill_pool, others * threads::library_buffer_bytes) << cpus_here() << " CPUs";
    if (others > 0) {
        EXPECT_GT(fill_pool, one) << "a stack for each thread of the fill's team";
        EXPECT_LT(fill_pool - one, others * threads::library_buffer_bytes) << "no buffer for the fill's threads";
    } else {
        EXPECT_EQ(fill_pool, one);
    }
    const std::uint64_t expected[] = {one, fill_pool, pool};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(probe_mapping("-v", c.n, 1, 1).figures.library, expected[c.teams]);
    }
}

// A memory control group (cgroup v1) made under this process's own, with a
// memory limit, for the runs started through start(); removed with the
// object. reason() says why it could not be made ("" when it was).
class memory_group {
public:
    explicit memory_group(std::uint64_t limit) {
        static int made = 0;
        if (::geteuid() != 0) {
            reason_ = "making a control group needs root";
            return;
        }
        std::ifstream groups("/proc/self/cgroup");
        std::string line;
        std::string own;
        while (std::getline(groups, line)) {
            const auto first = line.find(':');
            const auto second = line.find(':', first + 1);
            if (first != std::string::npos && second != std::string::npos &&
                line.substr(first + 1, second - first - 1) == "memory")
                own = line.substr(second + 1);
        }
        const std::string top = "/sys/fs/cgroup/memory";
        if (own.empty() || !std::filesystem::exists(top + own + "/memory.limit_in_bytes")) {
            reason_ = "no cgroup v1 memory controller at " + top;
            return;
        }
        path_ = top + (own == "/" ? "" : own) + "/quorvane-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(++made);
        if (::mkdir(path_.c_str(), 0755) != 0) {
            reason_ = "cannot make " + path_ + ": " + std::strerror(errno);
            path_.clear();
            return;
        }
        std::ofstream(path_ + "/memory.limit_in_bytes") << limit;
        std::ifstream set(path_ + "/memory.limit_in_bytes");
        std::uint64_t now = 0;
        if (!(set >> now) || now > limit || now + 4096 < limit) reason_ = "cannot set the memory limit of " + path_;
    }
    ~memory_group() {
        // The group can be removed once its last process is gone.
        for (int tries = 0; !path_.empty() && ::rmdir(path_.c_str()) != 0 && errno == EBUSY && tries < 100; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    memory_group(const memory_group&) = delete;
    memory_group& operator=(const memory_group&) = delete;

    const std::string& reason() const { return reason_; }
    // The shell command that moves the shell into the group.
    std::string enter() const { return "echo $$ > " + path_ + "/cgroup.procs"; }

private:
    std::string path_;
    std::string reason_;
};

// In a control group whose memory limit is too small for the run (a
// container's, a service's), the run ends with 41 and a message naming the
// group's limit before anything is made or emptied, rather than being
// killed by the kernel in the middle of its fill; method 2's single-precision
// copy and the memory the library fills count. A run that passes the check
// runs to the end. Apart from the first row, the limits are derived from
// what the program reports under a 64 MiB limit: what the group holds at
// the check besides what the run needs.
TEST(RunStorageRun, MemoryLimitOfTheControlGroupEndsTheRunBeforeAnythingIsEmptiedOrLetItRunToTheEnd) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's own memory does not fit the limits";
#endif
    {
        const memory_group probe_group(64 << 20);
        if (!probe_group.reason().empty()) GTEST_SKIP() << probe_group.reason();
    }
    {
        SCOPED_TRACE("N = 5000 in 300 MiB");
        const memory_group group(300 << 20);
        scratch_directory dir;
        write_bytes(dir / "input.dat", input_for(dir, 5000, 1, 1));
        put_earlier_results(dir);
        const int status = run_after(dir, group.enter(), 120);
        const std::string err = read_bytes(dir / ".stderr");
        EXPECT_EQ(status, exit_status::no_memory) << err;
        EXPECT_NE(err.find("bytes available under the memory limit of control group /"), std::string::npos) << err;
        EXPECT_NE(err.find("memory.limit_in_bytes 314572800"), std::string::npos) << err;
        expect_earlier_results(dir);
    }
    struct group_case {
        std::int32_t n, method, frequencies;
    };
    const group_case cases[] = {{4000, 1, 0}, {4000, 2, 0}, {1000, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("N = " + std::to_string(c.n) + ", method " + std::to_string(c.method) + ", " +
                     std::to_string(c.frequencies) + " frequencies");
        constexpr std::uint64_t probe_limit = 64 << 20;
        std::uint64_t held_besides = 0;
        std::uint64_t memory = 0;
        {
            const memory_group group(probe_limit);
            scratch_directory dir;
            write_bytes(dir / "input.dat", input_for(dir, c.n, c.method, c.frequencies));
            EXPECT_EQ(run_after(dir, group.enter(), 60), exit_status::no_memory) << read_bytes(dir / ".stderr");
            const check_figures figures(read_bytes(dir / ".stderr"));
            ASSERT_GT(figures.left, 0u) << read_bytes(dir / ".stderr");
            held_besides = probe_limit - figures.left;
            memory = figures.memory();
        }
        constexpr std::uint64_t page = 4096;
        const std::uint64_t figure = (held_besides + memory + page - 1) / page * page;
        // What a group is charged, and what the process counts as its own,
        // are read a little apart from one start to the next: each CPU keeps
        // up to 64 pages charged in advance, and a thread's count of its
        // pages lags by as many. The figure is given that much either way,
        // and 1 MiB besides.
        const std::uint64_t margin = (std::uint64_t{1} << 20) + 64 * page * (cpus_here() + 1);
        struct limit_row {
            std::uint64_t limit;
            bool runs;
        };
        for (const limit_row row : {limit_row{figure - margin, false}, limit_row{figure + margin, true}}) {
            SCOPED_TRACE("limit " + std::to_string(row.limit));
            const memory_group group(row.limit);
            scratch_directory dir;
            write_bytes(dir / "input.dat", input_for(dir, c.n, c.method, c.frequencies));
            put_earlier_results(dir);
            const int status = run_after(dir, group.enter(), 300);
            const std::string err = read_bytes(dir / ".stderr");
            if (!row.runs) {
                EXPECT_EQ(status, exit_status::no_memory) << err;
                EXPECT_NE(err.find("under the memory limit of control group"), std::string::npos) << err;
                expect_earlier_results(dir);
            } else {
                EXPECT_EQ(status, 0) << err;
                EXPECT_EQ(testing_support::records_of(read_bytes(dir / "escat.dat")).size(),
                          1 + static_cast<std::size_t>(c.frequencies));
            }
        }
    }
}

// A frequency table beyond the range of double precision ends the run with
// 64 and one line naming the first bad frequency and the three parameters,
// after the banner and before either result file is touched.
TEST(RunStorageRun, FrequencyTableBeyondTheRangeOfDoublesEndsWithStatus64BeforeAnyFileIsTouched) {
    struct table_case {
        const char* input;
        const char* err;
    };
    const table_case cases[] = {
        {"frequencies/step_beyond_range.dat",
         "quorvane: the frequency table is beyond the range of a 64-bit real number: frequency 1 of 3 is NaN Hz "
         "(first frequency -1.7e+308 Hz, last frequency 1.7e+308 Hz, 3 frequencies in input.dat)\n"},
        {"frequencies/wavenumber_beyond_range.dat",
         "quorvane: the frequency table is beyond the range of a 64-bit real number: the wavenumber of frequency 2 of "
         "4 (5.3333334e+307 Hz) is Infinity rad/m (first frequency 1e+300 Hz, last frequency 1.6e+308 Hz, "
         "4 frequencies in input.dat)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        scratch_directory dir;
        write_bytes(dir / "input.dat", read_bytes(testing_support::fixture(c.input)));
        put_earlier_results(dir);
        const auto run = testing_support::run_quorvane(dir.path());
        EXPECT_EQ(run.exit_status, exit_status::conversion_error) << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "\r\n<< Quorvane >> v1.0 June 2015\r\n\r\n\r\n     Pre-processing...\r\n\r\n");
        expect_earlier_results(dir);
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
        write_bytes(dir / "input.dat", input_for(dir, 10, 1, 1));
        const int status = run_by_shell(dir, plain_start, kilobytes, 60);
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
