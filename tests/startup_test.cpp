#include "startup.h"

#include "run_error.h"
#include "test_support.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <vector>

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
        {"4", 4},  {"12", 12}, {"4,2", 4}, {" 16", 16}, {"\t\n 5", 5}, {"+3", 3}, {"3x", 3}, {"300,1", 300},
        {"", 0},   {"x", 0},   {",3", 0},  {"-3", 0},   {"0", 0},        {"+", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(startup::first_thread_count(c.value), c.count);
    }
    // A setting too long for any machine is taken as a very large team,
    // which no address space holds the buffers of; never as a small one.
    EXPECT_GE(startup::first_thread_count("99999999999999999999999"), 100000u);
}

// The library maps a buffer per thread of the setting as it is loaded, at
// most one per configured processor, and one per processor when the setting
// gives no count; without a setting of the user's, the launcher's one.
TEST(Startup, LoadingMapsABufferPerThreadOfTheSettingAtMostOnePerProcessor) {
    struct buffers_case {
        const char* setting;
        std::uint64_t processors;
        std::uint64_t buffers;
    };
    const buffers_case cases[] = {
        {nullptr, 8, 1}, {"1", 8, 1},   {"3", 8, 3},  {"2,1", 8, 2}, {"12", 8, 8},
        {"", 8, 8},      {"", 64, 64},  {"0", 8, 8},  {"-1", 8, 8},  {"x", 8, 8},
        {"+12", 8, 8},   {"3", 2, 2},   {"", 1, 1},   {"99999999999999999999999", 8, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting != nullptr ? c.setting : "(not set)") + ", " +
                     std::to_string(c.processors) + " processors");
        EXPECT_EQ(startup::loading_buffers(c.setting, c.processors), c.buffers);
    }
}

TEST(Startup, LoadingNeedsOneWorkBufferPerThreadOfTheSetting) {
    EXPECT_GT(startup::loading_bytes(1), threads::library_buffer_bytes);
    EXPECT_EQ(startup::loading_bytes(4) - startup::loading_bytes(1), 3 * threads::library_buffer_bytes);
    EXPECT_TRUE(startup::has_room_to_load(std::uint64_t{1} << 20));
    // More than any process can map: refused, whatever the limit.
    EXPECT_FALSE(startup::has_room_to_load(std::uint64_t{1} << 62));
}

TEST(Startup, TheLibraryIsFoundFromTheExecutablesDirectory) {
    struct path_case {
        const char* executable;
        const char* relative;
        const char* path;
    };
    const path_case cases[] = {
        {"/work/build/release/quorvane", "libquorvane_program.so", "/work/build/release/libquorvane_program.so"},
        {"/opt/q/bin/quorvane", "../lib/quorvane/libquorvane_program.so",
         "/opt/q/bin/../lib/quorvane/libquorvane_program.so"},
        {"/quorvane", "libquorvane_program.so", "/libquorvane_program.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        std::vector<char> path(std::strlen(c.path) + 1);
        ASSERT_TRUE(startup::library_path(c.executable, c.relative, path.data(), path.size()));
        EXPECT_STREQ(path.data(), c.path);
        // A path that does not fit is refused, never cut.
        EXPECT_FALSE(startup::library_path(c.executable, c.relative, path.data(), path.size() - 1));
    }
}

// Only the program's own library is loaded: one no other user may write,
// belonging to root or to the executable's owner.
TEST(Startup, ALibraryOthersMayWriteOrOwnIsRefused) {
    struct owner_case {
        uid_t owner;
        mode_t mode;
        uid_t executable_owner;
        bool refused;
    };
    const owner_case cases[] = {
        {1000, 0755, 1000, false}, {0, 0755, 1000, false},   {0, 0755, 0, false},     {1000, 0700, 1000, false},
        {1000, 0775, 1000, true},  {1000, 0757, 1000, true}, {0, 0777, 0, true},      {0, 0620, 0, true},
        {1001, 0755, 1000, true},  {1000, 0755, 0, true},    {65534, 0555, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("owner " + std::to_string(c.owner) + ", mode " + std::to_string(c.mode) + ", executable's owner " +
                     std::to_string(c.executable_owner));
        EXPECT_EQ(startup::library_refusal(c.owner, c.mode | S_IFREG, c.executable_owner) != nullptr, c.refused);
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
            "env | grep -E '^(OMP_|GOMP_|QUORVANE_TEST)' | sort > '" + (dir / "seen").string() + "'\n";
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

// Whether a run may be given a mount namespace of its own (as root, with
// unshare), in which a tmpfs hides /proc or holds a file system mounted
// noexec.
bool mounts_can_be_made() {
    static const bool can = ::geteuid() == 0 && std::system("unshare --mount true > /dev/null 2>&1") == 0;
    return can;
}

void note_skipped(const std::string& what) {
    std::cout << "[  NOTE    ] " << what << ": case skipped\n";
}

// The first processor this process may run on.
int first_processor() {
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    if (::sched_getaffinity(0, sizeof affinity, &affinity) != 0) return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &affinity)) return cpu;
    return 0;
}

// The whole number in `text` right after the first `after`; 0 when there is
// none.
std::uint64_t number_after(const std::string& text, const std::string& after) {
    const auto at = text.find(after);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + after.size(), nullptr, 10);
}

// Under a limit too small for the run, every way of starting ends with 41
// and its message, never hangs: with the user's environment as it is, a
// large environment, a thread count of the user's, a setting with no count
// (the library then maps a buffer for every configured processor, however
// few the process may run on), OPENBLAS_NUM_THREADS (which the library's
// OpenMP build does not read as it is loaded), and without /proc (as in
// some containers). Under 200000 kB of address space or 100000 kB of data
// the library cannot even be loaded: the run ends before the banner, saying
// which limit leaves how little. Under 500000 kB, or just under what the
// buffers of two processors need, it may be loaded (unless the thread
// setting asks for more buffers than fit), and the run's storage check
// finds no room for the matrices of N = 4000.
TEST(StartupRun, EveryStartEndsWithStatus41UnderTooSmallLimits) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
    std::string large_environment = "env";
    for (int i = 0; i < 5000; ++i) large_environment += " QUORVANE_TEST_" + std::to_string(i) + "=1";
    const std::string one_core = "taskset -c " + std::to_string(first_processor()) + " ";
    const std::string without_proc = "exec unshare --mount sh -c \"mount -t tmpfs none /proc && exec ";
    struct start_case {
        const char* name;
        std::string command;
        bool needs_mounts;
    };
    const start_case starts[] = {
        {"plain", "exec \"$Q\"", false},
        {"5000 more environment entries", large_environment + " \"$Q\"", false},
        {"OMP_NUM_THREADS=12", "OMP_NUM_THREADS=12 exec \"$Q\"", false},
        {"OMP_NUM_THREADS without a count", "OMP_NUM_THREADS= exec \"$Q\"", false},
        {"OMP_NUM_THREADS without a count, on one core", "OMP_NUM_THREADS= exec " + one_core + "\"$Q\"", false},
        {"OMP_NUM_THREADS=-1, on one core", "OMP_NUM_THREADS=-1 exec " + one_core + "\"$Q\"", false},
        {"OPENBLAS_NUM_THREADS=1 and OMP_NUM_THREADS=0, on one core",
         "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=0 exec " + one_core + "\"$Q\"", false},
        {"no /proc", without_proc + "\\\"\\$Q\\\"\"", true},
        {"no /proc, OMP_NUM_THREADS without a count, on one core",
         "OMP_NUM_THREADS= " + without_proc + one_core + "\\\"\\$Q\\\"\"", true},
    };
    struct limit_case {
        std::string name;
        const char* limit;   // as the message names it
        bool before_banner;  // the library cannot be loaded, whatever the start
    };
    // Less than the library maps as it is loaded with the buffers of two
    // processors, more than with one.
    const std::uint64_t between_kilobytes = (startup::loading_bytes(1) + threads::library_buffer_bytes / 2) >> 10;
    const limit_case limits[] = {
        {"ulimit -v 200000", "address-space limit", true},
        {"ulimit -v 500000", "address-space limit", false},
        {"ulimit -v " + std::to_string(between_kilobytes), "address-space limit", false},
        {"ulimit -d 100000", "data-size limit", true},
    };
    for (const auto& limit : limits) {
        const std::uint64_t limit_bytes = std::stoull(limit.name.substr(limit.name.rfind(' ') + 1)) * 1024;
        for (const auto& start : starts) {
            SCOPED_TRACE(std::string(start.name) + ", " + limit.name);
            if (start.needs_mounts && !mounts_can_be_made()) {
                note_skipped("/proc cannot be hidden here (needs root and unshare)");
                continue;
            }
            scratch_directory dir;
            write_bytes(dir / "input.dat", "0.5\n4000\n1e8\n2e8\n1\n0\n0\n1.0 0.0\n.\n1\n");
            const int status = run_by_shell(dir, limit.name + " && " + start.command, 0, 60);
            const std::string err = read_bytes(dir / ".stderr");
            const std::string out = read_bytes(dir / ".stdout");
            EXPECT_EQ(status, exit_status::no_memory) << err;
            EXPECT_EQ(err.rfind("quorvane: ", 0), 0u) << err;
            EXPECT_FALSE(std::filesystem::exists(dir / "escat.dat"));
            if (limit.before_banner) {
                EXPECT_EQ(out, "");
            }
            if (out.empty()) {
                // What is short: the room the limit leaves beside what is
                // mapped, less than what loading needs.
                const std::string named = std::string(limit.limit) + " of " + std::to_string(limit_bytes) + " bytes (" +
                                          limit.name.substr(0, limit.name.rfind(' ')) + ")";
                EXPECT_NE(err.find("bytes of address space to start, but the " + named), std::string::npos) << err;
                const std::uint64_t needed = number_after(err, " need ");
                const std::uint64_t room = number_after(err, "leaves room for only ");
                EXPECT_GT(room, 0u) << err;
                EXPECT_LT(room, needed) << err;
                EXPECT_LT(room, limit_bytes) << err;
            }
        }
    }
}

// The built program library may be written by its owner alone, whatever
// the umask of the build: otherwise the launcher would refuse it.
TEST(StartupRun, TheBuiltLibraryMayBeWrittenByItsOwnerAlone) {
    struct stat library {};
    ASSERT_EQ(::stat(QUORVANE_PROGRAM_LIBRARY, &library), 0);
    EXPECT_EQ(library.st_mode & (S_IWGRP | S_IWOTH), 0u) << std::oct << library.st_mode;
}

// The input of examples/ with its result files, as the built program
// writes them where it was built.
struct example_run {
    std::string input = read_bytes(std::filesystem::path(QUORVANE_FIXTURES) / "../../examples/input.dat");
    std::string escat, currents;
    example_run() {
        scratch_directory dir;
        write_bytes(dir / "input.dat", input);
        EXPECT_EQ(run_by_shell(dir, "exec \"$Q\""), 0) << read_bytes(dir / ".stderr");
        escat = read_bytes(dir / "escat.dat");
        currents = read_bytes(dir / "currents.dat");
    }
};

// The executable finds its program library from where its own file is: in
// a build tree moved elsewhere, through symbolic links, once installed
// (`cmake --install`, here under a umask that lets the group write), also
// when started through the dynamic loader or without /proc; every way
// writes the same result files.
TEST(StartupRun, TheProgramRunsWhereverItIsMovedLinkedOrInstalled) {
    namespace fs = std::filesystem;
    const example_run built;
    scratch_directory dir;
    write_bytes(dir / "input.dat", built.input);
    fs::create_directory(dir / "tree");
    testing_support::copy_of_program(dir / "tree");
    fs::create_directory(dir / "links");
    fs::create_symlink(QUORVANE_BINARY, dir / "links/quorvane");
    fs::create_symlink("quorvane", dir / "links/again");
    const std::string install = "umask 002 && '" + std::string(QUORVANE_CMAKE) + "' --install '" +
                                QUORVANE_BUILD_DIRECTORY + "' --prefix '" + (dir / "prefix").string() + "' > '" +
                                (dir / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << read_bytes(dir / "install.log");
    std::size_t installed_libraries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "prefix")) {
        if (entry.path().filename() != fs::path(QUORVANE_PROGRAM_LIBRARY).filename()) continue;
        ++installed_libraries;
        EXPECT_EQ(entry.status().permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    }
    EXPECT_EQ(installed_libraries, 1u);

    const std::string loader = "/lib64/ld-linux-x86-64.so.2 ";
    // In a mount namespace of the run's own: without /proc, or with the
    // build directory out of sight (as when it is moved), or both.
    const std::string in_namespace = "exec unshare --mount sh -c \"";
    const std::string hide_proc = "mount -t tmpfs none /proc && ";
    const std::string hide_build = "mount -t tmpfs none '\\''" + std::string(QUORVANE_BUILD_DIRECTORY) + "'\\'' && ";
    const std::string without_proc = in_namespace + hide_proc + "exec ";
    const std::string without_build = in_namespace + hide_build + "exec ";
    const std::string without_either = in_namespace + hide_proc + hide_build + "exec ";
    struct place_case {
        const char* name;
        std::string command;
        bool needs_mounts;
        bool hides_proc = false;
    };
    const place_case places[] = {
        {"a moved build tree", "exec tree/quorvane", false},
        {"a moved build tree, by its absolute path", "exec \"" + (dir / "tree/quorvane").string() + "\"", false},
        {"a link to the built executable", "exec links/quorvane", false},
        {"a link to that link", "exec links/again", false},
        {"a link to that link, by its absolute path", "exec \"" + (dir / "links/again").string() + "\"", false},
        {"installed", "exec prefix/bin/quorvane", false},
        {"installed, started by the dynamic loader", "exec " + loader + "prefix/bin/quorvane", false},
        {"a link, started by the dynamic loader", "exec " + loader + "links/again", false},
        {"a moved build tree, the built one gone", without_build + "tree/quorvane\"", true},
        {"installed, the build tree gone", without_build + "prefix/bin/quorvane\"", true},
        {"a moved build tree without /proc", without_proc + "tree/quorvane\"", true, true},
        {"installed, without /proc and the build tree", without_either + "prefix/bin/quorvane\"", true, true},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        if (place.needs_mounts && !mounts_can_be_made()) {
            note_skipped("no file system can be mounted here (needs root and unshare)");
            continue;
        }
#ifdef __SANITIZE_ADDRESS__
        if (place.hides_proc) {
            note_skipped("the address sanitizer reads its options and the leak checker its threads in /proc");
            continue;
        }
#endif
        fs::remove(dir / "escat.dat");
        fs::remove(dir / "currents.dat");
        EXPECT_EQ(run_by_shell(dir, place.command), 0) << read_bytes(dir / ".stderr");
        EXPECT_EQ(read_bytes(dir / "escat.dat"), built.escat);
        EXPECT_EQ(read_bytes(dir / "currents.dat"), built.currents);
    }
}

// A program library that cannot be loaded ends the run before the banner
// with status 1 and the loader's message, whatever the reason, a file
// system mounted noexec included (which the loader reports as a mapping
// that failed).
TEST(StartupRun, AProgramLibraryThatCannotBeLoadedEndsWithStatus1) {
    namespace fs = std::filesystem;
    const fs::path library_name = fs::path(QUORVANE_PROGRAM_LIBRARY).filename();
    // Some other shared object: the mathematical library's.
    Dl_info math{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::j0), &math), 0);
    struct load_case {
        const char* name;
        std::function<void(const fs::path& tree)> place;  // the library beside the copied executable
        std::string command;
        std::string said;  // in the message besides the library's path
        bool needs_mounts;
    };
    const load_case cases[] = {
        {"no library", [](const fs::path& tree) { fs::remove(tree / fs::path(QUORVANE_PROGRAM_LIBRARY).filename()); },
         "exec tree/quorvane", "No such file or directory", false},
        {"a file that is not a shared object",
         [&](const fs::path& tree) { write_bytes(tree / library_name, std::string(4096, 'x')); },
         "exec tree/quorvane", "", false},
        {"another shared object",
         [&](const fs::path& tree) {
             fs::remove(tree / library_name);
             fs::copy_file(math.dli_fname, tree / library_name);
         },
         "exec tree/quorvane", "has no entry point quorvane_main", false},
        {"a file system mounted noexec",
         [&](const fs::path& tree) {
             fs::rename(tree / library_name, tree / "copy");
             fs::create_directory(tree / "noexec");
             fs::create_symlink(tree / "noexec" / library_name, tree / library_name);
         },
         "exec unshare --mount sh -c \"mount -t tmpfs -o noexec none tree/noexec && cp tree/copy tree/noexec/" +
             library_name.string() + " && exec tree/quorvane\"",
         "mounted noexec", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_mounts && !mounts_can_be_made()) {
            note_skipped("no file system can be mounted here (needs root and unshare)");
            continue;
        }
        scratch_directory dir;
        write_bytes(dir / "input.dat", "0.5\n10\n1e8\n2e8\n1\n0\n0\n1.0 0.0\n.\n1\n");
        fs::create_directory(dir / "tree");
        testing_support::copy_of_program(dir / "tree");
        c.place(dir / "tree");
        EXPECT_EQ(run_by_shell(dir, c.command), exit_status::other_failure);
        const std::string err = read_bytes(dir / ".stderr");
        EXPECT_EQ(err.rfind("quorvane: the program cannot be loaded: ", 0), 0u) << err;
        EXPECT_NE(err.find(library_name.string()), std::string::npos) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(read_bytes(dir / ".stdout"), "");
        EXPECT_FALSE(fs::exists(dir / "escat.dat"));
    }
}

// The launcher loads only the program's own library: one that users other
// than its owner may write, or that belongs to a user other than root and
// the executable's owner, is refused before anything of it runs.
TEST(StartupRun, OnlyTheProgramsOwnLibraryIsLoaded) {
    namespace fs = std::filesystem;
    const uid_t nobody = 65534;
    struct owner_case {
        const char* name;
        mode_t library_mode;
        uid_t library_owner;  // root: as copied by the test, when it runs as root
        uid_t executable_owner;
        bool loaded;
        bool needs_root;
    };
    const owner_case cases[] = {
        {"written by its owner alone", 0755, 0, 0, true, false},
        {"its group may write it", 0775, 0, 0, false, false},
        {"everyone may write it", 0757, 0, 0, false, false},
        {"it belongs to another user than the executable's", 0755, nobody, 0, false, true},
        {"it belongs to the executable's owner", 0755, nobody, nobody, true, true},
        {"it belongs to root, the executable to another user", 0755, 0, nobody, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) {
            note_skipped("files can be given to another user only by root");
            continue;
        }
        scratch_directory dir;
        write_bytes(dir / "input.dat", "0.5\n10\n1e8\n2e8\n1\n0\n0\n1.0 0.0\n.\n1\n");
        fs::create_directory(dir / "tree");
        const fs::path executable = testing_support::copy_of_program(dir / "tree");
        const fs::path library = dir / "tree" / fs::path(QUORVANE_PROGRAM_LIBRARY).filename();
        if (c.needs_root) {
            ASSERT_EQ(::chown(library.c_str(), c.library_owner, c.library_owner), 0);
            ASSERT_EQ(::chown(executable.c_str(), c.executable_owner, c.executable_owner), 0);
        }
        ASSERT_EQ(::chmod(library.c_str(), c.library_mode), 0);
        const int status = run_by_shell(dir, "exec tree/quorvane");
        const std::string err = read_bytes(dir / ".stderr");
        if (c.loaded) {
            EXPECT_EQ(status, 0) << err;
        } else {
            EXPECT_EQ(status, exit_status::other_failure) << err;
            EXPECT_NE(err.find("the program cannot be loaded: " + fs::canonical(library).string() + ": "),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("so it is not loaded"), std::string::npos) << err;
            EXPECT_EQ(read_bytes(dir / ".stdout"), "");
            EXPECT_FALSE(fs::exists(dir / "escat.dat"));
        }
    }
}

}  // namespace
}  // namespace quorvane
