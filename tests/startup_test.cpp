#include "startup.h"

#include "run_error.h"
#include "test_support.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace quorvane {
namespace {

using startup::wait_policy;
using testing_support::read_bytes;
using testing_support::scratch_directory;
using testing_support::write_bytes;

TEST(Startup, WaitingThreadsSleepAtOnceWhenOtherWorkKeepsHalfTheCoresBusy) {
    struct policy_case {
        long others_runnable;
        long cores;
        wait_policy expected;
    };
    const policy_case cases[] = {
        {-1, 8, wait_policy::bounded_spin},   // load unknown
        {0, 8, wait_policy::bounded_spin},    // idle
        {3, 8, wait_policy::bounded_spin},    // fewer than half busy
        {4, 8, wait_policy::sleep_at_once},   // exactly half
        {5, 8, wait_policy::sleep_at_once},   //
        {40, 8, wait_policy::sleep_at_once},  // overloaded
        {0, 1, wait_policy::bounded_spin},    // one core, idle
        {1, 1, wait_policy::sleep_at_once},   // one core, busy
        {1, 3, wait_policy::bounded_spin},    // 2 < 3
        {2, 3, wait_policy::sleep_at_once},   //
        {3, 0, wait_policy::bounded_spin},    // cores unknown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.others_runnable) + " runnable, " + std::to_string(c.cores) + " cores");
        EXPECT_EQ(startup::default_wait_policy(c.others_runnable, c.cores), c.expected);
    }
}

TEST(Startup, OtherWorkIsTheRunnableTasksOfLoadavgLessThisProcess) {
    struct loadavg_case {
        const char* text;
        long others;
    };
    const loadavg_case cases[] = {
        {"0.50 0.40 0.30 3/181 1234\n", 2},
        {"12.00 11.00 10.00 17/900 99\n", 16},
        {"0.00 0.00 0.00 1/100 5\n", 0},
        {"0.00 0.00 0.00 0/100 5\n", -1},  // not even this process: not believed
        {"0.00 0.00 0.00 /100 5\n", -1},
        {"0.00 0.00 0.00 7 5\n", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(startup::others_runnable(c.text), c.others);
    }
}

TEST(Startup, ThreadCountIsTheFirstWholeNumberOfTheSetting) {
    struct count_case {
        const char* value;
        std::uint64_t count;
    };
    const count_case cases[] = {
        {"4", 4}, {"12", 12}, {"4,2", 4}, {" 16", 16}, {"300,1", 300}, {"", 0}, {"x", 0}, {",3", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(startup::first_thread_count(c.value), c.count);
    }
    // A setting too long for any machine is taken as a very large team,
    // which no address space holds the buffers of; never as a small one.
    EXPECT_GE(startup::first_thread_count("99999999999999999999999"), 100000u);
}

TEST(Startup, LoadingNeedsOneWorkBufferPerThreadOfTheSetting) {
    EXPECT_GT(startup::loading_bytes(1), threads::library_buffer_bytes);
    EXPECT_EQ(startup::loading_bytes(4) - startup::loading_bytes(1), 3 * threads::library_buffer_bytes);
    EXPECT_TRUE(startup::address_space_has_room(std::uint64_t{1} << 20));
    // More than any process can map: refused, whatever the limit.
    EXPECT_FALSE(startup::address_space_has_room(std::uint64_t{1} << 62));
}

TEST(Startup, ALibraryTheLoaderCannotMapIsInsufficientMemory) {
    struct message_case {
        const char* message;
        bool no_memory;
    };
    const message_case cases[] = {
        {"libopenblas.so.0: failed to map segment from shared object", true},
        {"libgomp.so.1: cannot allocate memory in static TLS block", false},  // not the address space
        {"/x/libquorvane_program.so: Cannot allocate memory", true},
        {"/x/libquorvane_program.so: cannot open shared object file: No such file or directory", false},
        {"/x/libquorvane_program.so: undefined symbol: zgetrf_", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(startup::loader_ran_out_of_memory(c.message), c.no_memory);
    }
}

// What the splitting iteration's pause writes on the console.
const std::string pause_prompt = "Type a command, or press Enter to continue.\n";

// A method-3 run of order `n` that pauses after its first step.
void write_pausing_input(const scratch_directory& dir, int n) {
    std::string input = read_bytes(testing_support::fixture("methods23/converging.dat"));
    const auto line = input.find('\n');
    const auto end = input.find('\n', line + 1);
    input.replace(line + 1, end - line - 1, std::to_string(n));
    write_bytes(dir / "input.dat", input);
}

std::string read_proc(int pid, const std::string& name) { return read_bytes("/proc/" + std::to_string(pid) + "/" + name); }

std::string command_output(const std::string& command) {
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) output.append(block, got);
    ::pclose(pipe);
    return output;
}

// The environment variable `name` set to `value` (unset when null) while the
// object lives; the test's own value comes back afterwards.
class environment_setting {
public:
    environment_setting(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~environment_setting() {
        if (had_) {
            ::setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    environment_setting(const environment_setting&) = delete;
    environment_setting& operator=(const environment_setting&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// The running program is the process `quorvane` itself: ps, top, pgrep and
// killall find it by that name.
TEST(StartupRun, TheProcessKeepsItsOwnName) {
    scratch_directory dir;
    write_pausing_input(dir, 110);
    testing_support::running_quorvane run(dir.path());
    ASSERT_TRUE(run.wait_for(pause_prompt));
    EXPECT_EQ(read_proc(run.pid(), "comm"), "quorvane\n");
    const std::string found = command_output("pgrep -x quorvane");
    EXPECT_NE(("\n" + found).find("\n" + std::to_string(run.pid()) + "\n"), std::string::npos) << found;
    run.send("\n\n\n\n");
    EXPECT_EQ(run.finish().exit_status, 0);
}

// OMP_NUM_THREADS=k gives the run a pool of k threads: at a pause after
// the fill of an order-300 system (which takes the whole pool), the process
// has the calling thread and k - 1 workers. Without it, one per core.
TEST(StartupRun, TheUsersThreadCountIsThePool) {
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    ASSERT_EQ(::sched_getaffinity(0, sizeof affinity, &affinity), 0);
    const long cores = CPU_COUNT(&affinity);
    struct count_case {
        const char* setting;
        long tasks;
    };
    const count_case cases[] = {{"3", 3}, {"2,1", 2}, {"12", 12}, {nullptr, cores}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "not set");
        scratch_directory dir;
        write_pausing_input(dir, 300);
        const environment_setting threads("OMP_NUM_THREADS", c.setting);
        testing_support::running_quorvane run(dir.path());
        ASSERT_TRUE(run.wait_for(pause_prompt));
        const auto tasks = std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(run.pid()) + "/task"),
                                         std::filesystem::directory_iterator());
        EXPECT_EQ(tasks, c.tasks);
        run.send("\n\n\n\n");
        EXPECT_EQ(run.finish().exit_status, 0);
    }
}

// Runs the built quorvane in `dir` with `environment` (VAR=value words) added
// to its environment and `input` as standard input; returns its exit status
// and leaves its standard error in `err`.
int run_with_environment(const scratch_directory& dir, const std::string& environment, const std::string& input,
                         std::string& err) {
    testing_support::write_bytes(dir / ".stdin", input);
    const std::string command = "cd '" + dir.path().string() + "' && env " + environment + " '" +
                                std::string(QUORVANE_BINARY) + "' < .stdin > .stdout 2> .stderr";
    const int raw = std::system(command.c_str());
    err = read_bytes(dir / ".stderr");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The program's own default: waiting threads spin for a short while, then
// sleep, or sleep at once on a busy machine. The OpenMP run-time
// shows its settings as it is loaded when OMP_DISPLAY_ENV asks for them.
TEST(StartupRun, WaitingThreadsSpinBrieflyUnlessTheUserSaysOtherwise) {
    struct policy_case {
        const char* environment;
        const char* shown;
    };
    const policy_case cases[] = {
        {"OMP_DISPLAY_ENV=verbose", nullptr},
        {"OMP_DISPLAY_ENV=verbose OMP_NUM_THREADS=2", nullptr},
        {"OMP_DISPLAY_ENV=verbose OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT = '0'"},
        {"OMP_DISPLAY_ENV=verbose OMP_WAIT_POLICY=active", "OMP_WAIT_POLICY = 'ACTIVE'"},
        {"OMP_DISPLAY_ENV=verbose GOMP_SPINCOUNT=1234", "GOMP_SPINCOUNT = '1234'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        scratch_directory dir;
        testing_support::write_bytes(dir / "input.dat",
                                     "0.5\n20\n300e6\n300e6\n1\n0\n0\n1.0 0.0\n" + dir.path().string() + "\n1\n");
        std::string err;
        EXPECT_EQ(run_with_environment(dir, c.environment, "", err), 0) << err;
        if (c.shown != nullptr) {
            EXPECT_NE(err.find(c.shown), std::string::npos) << err;
        } else {
            // The program's own choice: a bounded spin, or sleeping at once
            // when the machine is busy as the run starts (as it may be while
            // the tests run); never the run-time's long default spin.
            EXPECT_TRUE(err.find("GOMP_SPINCOUNT = '10000'") != std::string::npos ||
                        err.find("GOMP_SPINCOUNT = '0'") != std::string::npos)
                << err;
        }
    }
}

// What the program puts in place for the run-times as it is loaded is not
// handed on to the commands run at a pause; what the user set is.
TEST(StartupRun, CommandsSeeTheUsersEnvironment) {
    struct environment_case {
        const char* environment;
        const char* expected;
    };
    const environment_case cases[] = {
        {"QUORVANE_TEST=1", "QUORVANE_TEST=1\n"},
        {"QUORVANE_TEST=1 OMP_NUM_THREADS=3 OMP_WAIT_POLICY=active",
         "OMP_NUM_THREADS=3\nOMP_WAIT_POLICY=active\nQUORVANE_TEST=1\n"},
        {"GOMP_SPINCOUNT=5", "GOMP_SPINCOUNT=5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        scratch_directory dir;
        // A method-3 run that pauses after its first step.
        testing_support::write_bytes(dir / "input.dat",
                                     read_bytes(testing_support::fixture("methods23/converging.dat")));
        std::string err;
        // At the first pause: list the variables of interest into a file.
        const std::string command =
            "env | grep -E '^(OMP_|GOMP_|QUORVANE_LOADING|QUORVANE_TEST)' | sort > '" + (dir / "seen").string() + "'\n";
        run_with_environment(dir, c.environment, command + "\n\n\n\n", err);
        EXPECT_EQ(read_bytes(dir / "seen"), c.expected) << err;
    }
}

// Started under valgrind or through the dynamic loader, the program runs to
// the end and writes the same bytes as when started directly.
TEST(StartupRun, RunsUnderValgrindAndThroughTheDynamicLoader) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer and valgrind do not run together";
#endif
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    // The same kernel of the library in every run, whatever the processor
    // that valgrind shows it.
    const environment_setting kernel("OPENBLAS_CORETYPE", "Prescott");
    const std::string input = "0.5\n24\n100e6\n600e6\n2\n30\n0\n2.0 0.5\n.\n1\n";
    scratch_directory direct;
    write_bytes(direct / "input.dat", input);
    ASSERT_EQ(run_by_shell(direct, "exec \"$Q\""), 0) << read_bytes(direct / ".stderr");
    struct start_case {
        const char* name;
        std::string command;
    };
    const start_case cases[] = {
        {"valgrind", "exec valgrind -q --error-exitcode=99 \"$Q\""},
        {"dynamic loader", "exec " + loader + " \"$Q\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory dir;
        write_bytes(dir / "input.dat", input);
        EXPECT_EQ(run_by_shell(dir, c.command), 0) << read_bytes(dir / ".stderr");
        EXPECT_EQ(read_bytes(dir / ".stdout").size(), read_bytes(direct / ".stdout").size());
        EXPECT_EQ(read_bytes(dir / "escat.dat"), read_bytes(direct / "escat.dat"));
        EXPECT_EQ(read_bytes(dir / "currents.dat"), read_bytes(direct / "currents.dat"));
    }
}

// Under an address-space limit too small for the run, every way of starting
// ends with 41 and its message, never hangs: with the user's environment as
// it is, a large environment, the variable an earlier version used as its
// restart marker, a thread count of the user's, and without /proc (as in
// some containers). Under 200000 kB the library cannot even be loaded: the
// run ends before the banner. Under 500000 kB it can (unless the thread
// count asks for more work buffers than fit), and the run's storage check
// finds no room for the matrices of N = 4000.
TEST(StartupRun, EveryStartEndsWithStatus41UnderATooSmallAddressSpace) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
    std::string large_environment = "env";
    for (int i = 0; i < 5000; ++i) large_environment += " QUORVANE_TEST_" + std::to_string(i) + "=1";
    const bool proc_can_be_hidden =
        ::geteuid() == 0 && std::system("unshare --mount true > /dev/null 2>&1") == 0;
    struct start_case {
        const char* name;
        std::string command;
        bool needs_no_proc;
    };
    const start_case cases[] = {
        {"plain", "exec \"$Q\"", false},
        {"5000 more environment entries", large_environment + " \"$Q\"", false},
        {"restart marker set", "QUORVANE_LOADING_DEFAULTS=spt exec \"$Q\"", false},
        {"OMP_NUM_THREADS=12", "OMP_NUM_THREADS=12 exec \"$Q\"", false},
        {"OMP_NUM_THREADS without a count", "OMP_NUM_THREADS= exec \"$Q\"", false},
        {"no /proc", "exec unshare --mount sh -c \"mount -t tmpfs none /proc && exec \\\"\\$Q\\\"\"", true},
    };
    for (const long kilobytes : {200000L, 500000L}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", ulimit -v " + std::to_string(kilobytes));
            if (c.needs_no_proc && !proc_can_be_hidden) {
                std::cout << "[  NOTE    ] /proc cannot be hidden here (needs root and unshare): case skipped\n";
                continue;
            }
            scratch_directory dir;
            write_bytes(dir / "input.dat", "0.5\n4000\n1e8\n2e8\n1\n0\n0\n1.0 0.0\n.\n1\n");
            const int status = run_by_shell(dir, c.command, kilobytes);
            const std::string err = read_bytes(dir / ".stderr");
            EXPECT_EQ(status, exit_status::no_memory) << err;
            EXPECT_NE(err.find("more than the process may map"), std::string::npos) << err;
            if (kilobytes == 200000) {
                EXPECT_NE(err.find("address-space limit of 204800000 bytes"), std::string::npos) << err;
                EXPECT_EQ(read_bytes(dir / ".stdout"), "");
            }
        }
    }
}

}  // namespace
}  // namespace quorvane
