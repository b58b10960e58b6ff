// End-to-end runs of the real binary at the edges of what the system gives a
// run: closed standard descriptors, a second run into the same directory, a
// result file removed under the run, the file-size and open-file limits, a
// non-blocking console with a slow reader, interruptions while a
// frequency's records are handed over, and the signal dispositions a command
// run at a pause starts with.
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Starts quorvane in `dir` with standard output on `output` (standard input
// /dev/null, standard error a file .stderr there), every signal at its
// default and none blocked, and no other descriptor open; `open_files`, when
// not 0, is its limit on open files. Returns its process number.
pid_t start_quorvane(const fs::path& dir, int output, rlim_t open_files = 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open((dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::chdir(dir.c_str()) != 0 || in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(output, 1) < 0 ||
            ::dup2(err, 2) < 0)
            ::_exit(127);
        ::close_range(3, ~0U, 0);
        if (open_files != 0) {
            const rlimit limit{open_files, open_files};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
        }
        for (const int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) ::signal(number, SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl(QUORVANE_BINARY, QUORVANE_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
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
}

// ---- Limits -------------------------------------------------------------------

// A file-size limit reached in currents.dat ends the run as a full disk does:
// 38 and a message, every file holding whole records of the run.
TEST(Limits, FileSizeLimitEndsTheRunWith38AndWholeRecords) {
    const std::string input = input_for(200, 50, ".", 1);
    const finished_run whole(input);
    scratch_directory dir;
    write_bytes(dir / "input.dat", input);
    const run_result run = run_in_shell(dir, "ulimit -f 100 &&");
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 38);
    EXPECT_EQ(run.err, "quorvane: cannot write a record to ./currents.dat, unit 22: File too large\n");
    // The limit is 100 blocks (of 512 or 1024 bytes, as the shell counts
    // them), less than the 300000 bytes of the whole run's currents. The
    // frequency that reaches it has its row in escat.dat.
    const std::string currents = read_bytes(dir / "currents.dat");
    EXPECT_LE(currents.size(), 102400u);
    EXPECT_EQ(currents.size() % 30, 0u);
    EXPECT_TRUE(currents == whole.currents.substr(0, currents.size()));
    EXPECT_EQ(read_bytes(dir / "escat.dat"), first_records(whole.escat, 1 + currents.size() / 6000 + 1));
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
    const pid_t pid = start_quorvane(dir.path(), console, 4);
    ASSERT_GT(pid, 0);
    ::close(console);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 30) << status;
    EXPECT_EQ(read_bytes(dir / ".stderr"), "quorvane: cannot open currents.dat: no unit number from 21 to 100 is free, as too many files "
                       "are open (Too many open files; the limit on open files, ulimit -n, is too small)\n");
}

// ---- Interruptions --------------------------------------------------------------

// currents.dat is a named pipe that the test reads: the hand-over of the
// first frequency's 4000 currents (120 kB, more than a pipe holds) waits for
// the test, which sends an interruption in the middle of it. The signal is
// held until the frequency is handed over whole, then ends the run: the pipe
// carries exactly the first frequency's currents, and escat.dat its row.
TEST(Interruptions, SignalDuringAHandOverActsWhenTheFrequencyIsWhole) {
    const std::string input = input_for(4000, 2, ".", 9);
    const finished_run whole(input);
    const std::string first_currents = first_records(whole.currents, 4000);
    ASSERT_EQ(first_currents.size(), 4000u * 30);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        scratch_directory dir;
        write_bytes(dir / "input.dat", input);
        ASSERT_EQ(::mkfifo((dir / "currents.dat").c_str(), 0644), 0);
        const int console = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = start_quorvane(dir.path(), console);
        ASSERT_GT(pid, 0);
        ::close(console);
        const int pipe = ::open((dir / "currents.dat").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(pipe, 0);
        char start[3000];
        ASSERT_EQ(::read(pipe, start, sizeof start), static_cast<ssize_t>(sizeof start));
        // The rest of the frequency waits in the hand-over.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, number);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string currents = std::string(start, sizeof start) + read_to_end(pipe);
        ::close(pipe);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
        EXPECT_EQ(currents.size(), first_currents.size());
        EXPECT_TRUE(currents == first_currents);
        EXPECT_EQ(read_bytes(dir / "escat.dat"), first_records(whole.escat, 2));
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
