// End-to-end runs of the real binary at the edges of what the system gives a
// run: closed standard descriptors, a second run into the same directory, a
// result file held by another process, a result file removed under the run,
// a full disk and the file-size and open-file limits, a non-blocking console
// with a slow reader, interruptions while a frequency's records are handed
// over (to files on disk, and to a pipe that is not read), interruptions the
// run was started to ignore, and the signal dispositions a command run at a
// pause starts with.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quorvane::testing_support;
namespace fs = std::filesystem;

const std::string prompt = "Type a command, or press Enter to continue.\n";
const std::string closing = "\r\nTASK FINISHED SUCCESSFULLY !\r\n\r\n";

// input.dat for a cylinder of radius 0.5 m with `n` segments, `count`
// frequencies from 100 to 300 MHz, results in `output_dir`, by `method`.
std::string input_for(int n, int count, const std::string& output_dir, int method) {
    return "0.5\n" + std::to_string(n) + "\n1e8\n3e8\n" + std::to_string(count) + "\n30\n0\n2.0 0.5\n" + output_dir +
           "\n" + std::to_string(method) + "\n";
}

// Runs quorvane in `dir` through the shell: `setup` (a ulimit, say) runs
// first, standard input is /dev/null, output and error go to .stdout and
// .stderr there, then `redirections` apply.
run_result run_in_shell(const scratch_directory& dir, const std::string& setup, const std::string& redirections = "") {
    const std::string command = "cd '" + dir.path().string() + "' && sh -c '" + setup + " exec \"$0\" " +
                                redirections + "' '" + std::string(QUORVANE_BINARY) +
                                "' < /dev/null > .stdout 2> .stderr";
    const int raw = std::system(command.c_str());
    run_result result;
    result.exit_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    result.out = read_bytes(dir / ".stdout");
    result.err = read_bytes(dir / ".stderr");
    fs::remove(dir / ".stdout");
    fs::remove(dir / ".stderr");
    return result;
}

// Starts quorvane in `dir` with standard output on `output`, standard input
// /dev/null and standard error a file .stderr there, as start_quorvane_on
// does. Returns its process number.
pid_t start_quorvane(const fs::path& dir, int output, const child_settings& settings = {}) {
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int err = ::open((dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(in, 0);
    EXPECT_GE(err, 0);
    const pid_t pid = start_quorvane_on(dir, in, output, err, settings);
    ::close(in);
    ::close(err);
    return pid;
}

// Everything that can be read from `fd` up to its end.
std::string read_to_end(int fd) {
    std::string bytes;
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got > 0) bytes.append(block, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR) return bytes;
    }
}

// Waits for the end of the run `pid` into `status`; a run still going after
// 120 s is killed (SIGKILL) and false returned, so that a run that hangs
// fails the test instead of holding it.
bool ended(pid_t pid, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The file descriptor of the named pipe `fifo` opened for writing, once a
// reader has opened it (-1 when none has within 120 s).
int open_for_writing_when_read(const fs::path& fifo) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits until the program's own thread of the run `pid` is blocked in a
// write or in a wait for a file to take bytes, as /proc shows it; returns at
// once where /proc cannot show it, false after 120 s.
bool waits_to_write(pid_t pid) {
    const fs::path syscall_file = "/proc/" + std::to_string(pid) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const std::string now = read_bytes(syscall_file);
        if (now.empty()) return true;
        const long number = std::strtol(now.c_str(), nullptr, 10);
        if (now.rfind("running", 0) != 0 && (number == SYS_ppoll || number == SYS_write)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- Where the results land, and whose they are ---------------------------

// Started with standard error closed, a run that warns must not write the
// warning into escat.dat, which would otherwise take descriptor 2: the files
// are those of a run with standard error open.
TEST(ResultFilesRun, ClosedStandardDescriptorsTakeNoRecord) {
    const std::string input = read_bytes(fixture("no_solution/zero_frequency_direct.dat"));
    scratch_directory reference;
    write_bytes(reference / "input.dat", input);
    const run_result warned = run_quorvane(reference.path());
    ASSERT_EQ(warned.exit_status, 0);
    ASSERT_NE(warned.err, "") << "the case must write on standard error";
    for (const char* closed : {"2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closed);
        scratch_directory dir;
        write_bytes(dir / "input.dat", input);
        const run_result run = run_in_shell(dir, "", closed);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_bytes(dir / "escat.dat"), read_bytes(reference / "escat.dat"));
        EXPECT_EQ(read_bytes(dir / "currents.dat"), read_bytes(reference / "currents.dat"));
    }
}

// A second run writing into the directory of a run that is going (held at
// its first pause) ends with 30 and a message naming the other run, and
// leaves the first run's files alone: the first run then finishes with
// exactly the files it would have written alone.
TEST(ResultFilesRun, SecondRunIntoTheSameDirectoryLeavesTheFirstRunsFilesAlone) {
    const std::string input = read_bytes(fixture("methods23/converging_twice.dat"));
    const finished_run alone(input);
    scratch_directory first_dir;
    write_bytes(first_dir / "input.dat", input);
    running_quorvane first(first_dir.path());
    ASSERT_TRUE(first.wait_for(prompt));
    const std::string escat_at_pause = read_bytes(first_dir / "escat.dat");
    ASSERT_EQ(escat_at_pause, escat_header);

    scratch_directory second_dir;
    const std::string second_input = input.substr(0, input.find("\n.\n")) + "\n" + first_dir.path().string() + "\n3\n";
    write_bytes(second_dir / "input.dat", second_input);
    const run_result second = run_quorvane(second_dir.path());
    EXPECT_EQ(second.exit_status, 30);
    EXPECT_NE(second.err.find("cannot open " + (first_dir / "escat.dat").string() + ", unit 21: another run (process "),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find(") is writing its results to this file"), std::string::npos) << second.err;
    EXPECT_EQ(read_bytes(first_dir / "escat.dat"), escat_at_pause);

    first.send(std::string(6, '\n'));
    const run_result run = first.finish();
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_bytes(first_dir / "escat.dat"), alone.escat);
    EXPECT_EQ(read_bytes(first_dir / "currents.dat"), alone.currents);
}

// A result file held by another process, as a run writing there holds it
// (here the test holds it): the run ends with 30 naming that process and
// empties neither file, whichever of the two is held. A second run that
// finds escat.dat free while the first still holds currents.dat (as between
// the first run's closes) so leaves the first run's escat.dat whole.
TEST(ResultFilesRun, RunThatCannotHoldBothResultFilesEmptiesNeither) {
    struct held_case {
        std::string held;
        int unit;
    };
    const held_case cases[] = {{"escat.dat", 21}, {"currents.dat", 22}};
    const std::string earlier_escat = escat_header + "  an earlier row\r\n";
    const std::string earlier_currents = "  earlier currents\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        scratch_directory dir;
        write_bytes(dir / "input.dat", input_for(4, 2, ".", 1));
        write_bytes(dir / "escat.dat", earlier_escat);
        write_bytes(dir / "currents.dat", earlier_currents);
        const int fd = ::open((dir / c.held).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
        const run_result run = run_quorvane(dir.path());
        ::close(fd);
        EXPECT_EQ(run.exit_status, 30);
        EXPECT_EQ(run.err, "quorvane: cannot open ./" + c.held + ", unit " + std::to_string(c.unit) +
                               ": another run (process " + std::to_string(::getpid()) +
                               ") is writing its results to this file\n");
        EXPECT_EQ(read_bytes(dir / "escat.dat"), earlier_escat);
        EXPECT_EQ(read_bytes(dir / "currents.dat"), earlier_currents);
    }
}

// The output directory removed while the run waits at its first pause: the
// records of the first frequency have nowhere to go, and the run says so
// with 38 when it hands them over, instead of finishing "successfully".
TEST(ResultFilesRun, RemovedOutputDirectoryEndsTheRunWith38) {
    const std::string fixed = read_bytes(fixture("methods23/converging_twice.dat"));
    const std::string input = fixed.substr(0, fixed.find("\n.\n")) + "\nout\n3\n";
    scratch_directory dir;
    write_bytes(dir / "input.dat", input);
    fs::create_directory(dir / "out");
    running_quorvane program(dir.path());
    ASSERT_TRUE(program.wait_for(prompt));
    fs::remove_all(dir / "out");
    program.send(std::string(6, '\n'));
    const run_result run = program.finish();
    EXPECT_EQ(run.exit_status, 38);
    EXPECT_EQ(run.err, "quorvane: cannot write a record to out/escat.dat, unit 21: the file no longer has a name (it or "
                       "its directory was removed), so its records would be lost\n");
    EXPECT_EQ(run.out.find("TASK FINISHED"), std::string::npos);
    // It ends at the hand-over of the first frequency, not after computing
    // the second one into the removed directory.
    EXPECT_EQ(count_of(run.out, "     f = "), 1u);
}

// ---- Limits -------------------------------------------------------------------

// What a mount namespace of the test's own cannot give (not root, or a
// container that forbids it).
constexpr int no_small_disk = 77;

// Runs quorvane in `dir` (standard input and output /dev/null, so that the
// limits meet only the result files, and error in .stderr there) under
// `limit`, a shell command run before it
// (a ulimit, say; may be empty), with its output directory `out` on a tmpfs
// of `disk_size` bytes when that is not empty. The tmpfs lives in a mount
// namespace of the run's own, so the result files are copied from it into
// `dir` as the run ends. Returns the exit status (no_small_disk when the
// tmpfs cannot be made here).
int run_with_little_room(const scratch_directory& dir, const std::string& limit, const std::string& disk_size) {
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const std::string command = "cd '" + dir.path().string() + "' && (" + limit + " exec '" +
                                std::string(QUORVANE_BINARY) + "') < /dev/null > /dev/null 2> .stderr; status=$?; " +
                                "cp out/escat.dat out/currents.dat . && exit $status";
    const std::string options = "size=" + disk_size;
    const pid_t child = ::fork();
    if (child == 0) {
        if (!disk_size.empty() &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", out.c_str(), "tmpfs", 0, options.c_str()) != 0))
            ::_exit(no_small_disk);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int raw = 0;
    if (child < 0 || ::waitpid(child, &raw, 0) != child || !WIFEXITED(raw)) return -1;
    return WEXITSTATUS(raw);
}

// A result file that cannot take a frequency's records (a full disk, or the
// file-size limit) ends the run with 38 naming it, and both files end on the
// last frequency that both hold whole: the failing file is cut back to the
// end of the frequency before, the other one (already written, or not yet)
// too. The limits are set so that one frequency or more fits; currents.dat
// grows faster than escat.dat for N = 200, slower for N = 1.
TEST(Limits, FullDiskOrFileSizeLimitEndsBothFilesOnTheSameWholeFrequency) {
    struct room_case {
        const char* what;
        int n;
        std::string limit, disk_size;
        std::string failing;  // the file that fills up first
        int unit;
        const char* reason;
    };
    const room_case cases[] = {
        {"file-size limit", 200, "ulimit -f 100 &&", "", "currents.dat", 22, "File too large"},
        {"file-size limit", 1, "ulimit -f 2 &&", "", "escat.dat", 21, "File too large"},
        {"full disk", 200, "", "64k", "currents.dat", 22, "No space left on device"},
        {"full disk", 1, "", "8k", "escat.dat", 21, "No space left on device"},
    };
    constexpr int frequencies = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", N = " + std::to_string(c.n));
        const finished_run whole(input_for(c.n, frequencies, ".", 1));
        scratch_directory dir;
        write_bytes(dir / "input.dat", input_for(c.n, frequencies, "out", 1));
        const int status = run_with_little_room(dir, c.limit, c.disk_size);
        if (status == no_small_disk) {
            std::cout << "[  SKIPPED ] " << c.what << ": no tmpfs can be mounted here (needs root)\n";
            continue;
        }
        const std::string err = read_bytes(dir / ".stderr");
        EXPECT_EQ(status, 38) << err;
        EXPECT_EQ(err, "quorvane: cannot write a record to out/" + c.failing + ", unit " + std::to_string(c.unit) +
                           ": " + c.reason + "\n");
        const std::string currents = read_bytes(dir / "currents.dat");
        const std::size_t frequency_bytes = 30 * static_cast<std::size_t>(c.n);
        EXPECT_EQ(currents.size() % frequency_bytes, 0u) << currents.size();
        const std::size_t kept = currents.size() / frequency_bytes;
        EXPECT_GE(kept, 1u);
        EXPECT_LT(kept, static_cast<std::size_t>(frequencies));
        EXPECT_TRUE(currents == whole.currents.substr(0, currents.size()));
        EXPECT_EQ(read_bytes(dir / "escat.dat"), first_records(whole.escat, 1 + kept));
    }
}

// A console set non-blocking whose reader is slow to start: the run waits
// for it and writes every record.
TEST(Limits, NonBlockingConsoleWithASlowReaderIsWaitedFor) {
    scratch_directory dir;
    write_bytes(dir / "input.dat", input_for(4, 2000, ".", 0));
    int console[2];
    ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(console[1], F_SETFL, O_NONBLOCK), 0);
    const pid_t pid = start_quorvane(dir.path(), console[1]);
    ASSERT_GT(pid, 0);
    ::close(console[1]);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string out = read_to_end(console[0]);
    ::close(console[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_bytes(dir / ".stderr");
    EXPECT_EQ(count_of(out, "     f = "), 2000u);
    EXPECT_TRUE(out.ends_with(closing));
}

// An open-file limit too small for the result files: 30, and the message
// says that too many files are open rather than blaming the directory for
// temporary files.
TEST(Limits, OpenFileLimitTooSmallIsNamedInTheMessage) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' own checks need descriptors that the limit does not leave";
#endif
    scratch_directory dir;
    write_bytes(dir / "input.dat", input_for(4, 2, ".", 1));
    const int console = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = start_quorvane(dir.path(), console, {.open_files = 4});
    ASSERT_GT(pid, 0);
    ::close(console);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 30) << status;
    EXPECT_EQ(read_bytes(dir / ".stderr"), "quorvane: cannot open currents.dat: no unit number from 21 to 100 is free, as too many files "
                       "are open (Too many open files; the limit on open files, ulimit -n, is too small)\n");
}

// ---- Interruptions --------------------------------------------------------------

// currents.dat is a named pipe that its reader opens and never reads: the
// first frequency's currents are more than a pipe holds, so their hand-over
// cannot go on. Once escat.dat holds that frequency's row (it is handed over
// first) and the run is blocked, the hand-over is waiting for the pipe (the
// signal then cannot come before the wait began): an interruption then ends
// the run by that signal all the same, and escat.dat is cut back to its
// header, so that no file on disk holds a frequency that the pipe did not
// take whole. The run that solves leaves the linear-algebra library's threads
// waiting besides its own, and the signal may go to any of them.
TEST(Interruptions, SignalWhileAPipeResultFileIsNotReadEndsTheRun) {
    struct pipe_case {
        int number;
        int n;       // 30 n bytes of currents, more than the 64 KiB a pipe holds
        int method;  // 9: nothing solved, 1: solved on every thread
    };
    const pipe_case cases[] = {{SIGTERM, 4000, 9}, {SIGINT, 2200, 1}, {SIGHUP, 4000, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.number)) + ", method " + std::to_string(c.method));
        scratch_directory dir;
        write_bytes(dir / "input.dat", input_for(c.n, 2, ".", c.method));
        ASSERT_EQ(::mkfifo((dir / "currents.dat").c_str(), 0644), 0);
        const int console = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = start_quorvane(dir.path(), console);
        ASSERT_GT(pid, 0);
        ::close(console);
        const int pipe = ::open((dir / "currents.dat").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(pipe, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (count_of(read_bytes(dir / "escat.dat"), "\r\n") < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(waits_to_write(pid));
        ::kill(pid, c.number);
        int status = 0;
        const bool run_ended = ended(pid, status);
        ::close(pipe);
        ASSERT_TRUE(run_ended) << "the run waited for the pipe and had to be killed";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.number) << status;
        EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_header);
    }
}

// Interruptions at moments spread over a run whose frequencies hand over
// 120 kB of currents each: whenever one comes, both files end on a whole
// frequency, and escat.dat holds a row for exactly the frequencies whose
// currents are in currents.dat.
TEST(Interruptions, AtAnyMomentBothFilesEndOnTheSameWholeFrequency) {
    const std::string input = input_for(4000, 200, ".", 9);
    const finished_run whole(input);
    const std::size_t frequency_bytes = 4000 * 30;
    ASSERT_EQ(whole.currents.size(), 200 * frequency_bytes);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        scratch_directory dir;
        write_bytes(dir / "input.dat", input);
        const int console = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = start_quorvane(dir.path(), console);
        ASSERT_GT(pid, 0);
        ::close(console);
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 45 * i));
        ::kill(pid, signals[i % 3]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string currents = read_bytes(dir / "currents.dat");
        const std::string escat = read_bytes(dir / "escat.dat");
        EXPECT_EQ(currents.size() % frequency_bytes, 0u) << currents.size();
        const std::size_t frequencies = currents.size() / frequency_bytes;
        EXPECT_TRUE(currents == whole.currents.substr(0, currents.size()));
        // An interruption before the first frequency (on a busy machine the
        // start can take that long) may find escat.dat not yet written.
        if (frequencies > 0 || escat != "") {
            EXPECT_EQ(escat, first_records(whole.escat, 1 + frequencies));
        }
    }
}

// An interruption that the run was started to ignore (nohup, trap '' HUP)
// stays ignored: sent while the run waits for input.dat, a named pipe (by
// then the run has set up its handling of the interruptions), it does not
// end the run, which completes as if it had not come. One that is not
// ignored ends the run.
TEST(Interruptions, SignalTheRunWasStartedToIgnoreStaysIgnored) {
    const std::string input = input_for(4, 2, ".", 1);
    const finished_run whole(input);
    struct ignore_case {
        int number;
        bool ignored;
    };
    const ignore_case cases[] = {{SIGHUP, true}, {SIGINT, true}, {SIGTERM, true}, {SIGHUP, false}};
    struct sigaction ignore {};
    struct sigaction old_pipe_action {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe_action);  // a run that has ended must not end the test
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.number)) + (c.ignored ? ", ignored" : ", not ignored"));
        scratch_directory dir;
        ASSERT_EQ(::mkfifo((dir / "input.dat").c_str(), 0644), 0);
        const int console = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = start_quorvane(dir.path(), console, {.ignored = c.ignored ? c.number : 0});
        ASSERT_GT(pid, 0);
        ::close(console);
        const int pipe = open_for_writing_when_read(dir / "input.dat");
        EXPECT_GE(pipe, 0);
        ::kill(pid, c.number);
        if (pipe >= 0) {
            [[maybe_unused]] const ssize_t sent = ::write(pipe, input.data(), input.size());
            ::close(pipe);
        }
        int status = 0;
        EXPECT_TRUE(ended(pid, status));
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(read_bytes(dir / "escat.dat"), whole.escat);
            EXPECT_EQ(read_bytes(dir / "currents.dat"), whole.currents);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.number) << status;
        }
    }
    ::sigaction(SIGPIPE, &old_pipe_action, nullptr);
}

// A command run at a pause starts with the system's default for the
// signals that the run handles itself (a broken pipe, the file-size limit,
// the interruptions): none of them is ignored in it.
TEST(Interruptions, CommandAtAPauseStartsWithTheDefaultSignalDispositions) {
    scratch_directory dir;
    write_bytes(dir / "input.dat", read_bytes(fixture("methods23/converging_twice.dat")));
    running_quorvane program(dir.path());
    ASSERT_TRUE(program.wait_for(prompt));
    program.send("grep SigIgn /proc/self/status > ignored.txt\n");
    ASSERT_TRUE(program.wait_for(prompt, 2));
    program.send(std::string(6, '\n'));
    const run_result run = program.finish();
    EXPECT_EQ(run.exit_status, 0);
    const std::string line = read_bytes(dir / "ignored.txt");
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    const unsigned long long ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
    for (const int number : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP})
        EXPECT_EQ(ignored & (1ULL << (number - 1)), 0u) << strsignal(number) << " is ignored: " << line;
}

}  // namespace
