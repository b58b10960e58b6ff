// The text layer: units connected to files, records ending in CR LF, the
// scratch probe, the lines read from standard input and written on standard
// error, the clock text and the limits on the storage a run may take.
#include "run_error.h"
#include "test_support.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace quorvane;
using namespace quorvane::testing_support;

TEST(TextIo, OutputFileIsEmptiedAndHoldsExactlyTheRecordsWritten) {
    scratch_directory dir;
    const std::string path = (dir / "table.dat").string();
    write_bytes(path, "an older and much longer content\r\nsecond line\r\n");
    text_io::open_output(31, path);
    EXPECT_TRUE(text_io::is_connected(31));
    EXPECT_EQ(text_io::unit_file_name(31), path);
    text_io::write_record(31, "  first");
    text_io::write_record(31, "");
    text_io::close_unit(31);
    EXPECT_FALSE(text_io::is_connected(31));
    EXPECT_EQ(read_bytes(path), "  first\r\n\r\n");
}

// Sets a limit on the size of the files the process writes for the life of
// the object, the signal that a write beyond it raises ignored (so that the
// write fails instead), then puts both back.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &old_action_);
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        const rlimit limit{bytes, old_limit_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        ::sigaction(SIGXFSZ, &old_action_, nullptr);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    struct sigaction old_action_ {};
    rlimit old_limit_{};
};

// The run_error that `step` raises (status 0 and no text when none).
template <class Step>
std::pair<int, std::string> failure_of(Step step) {
    try {
        step();
    } catch (const run_error& e) {
        return {e.status(), e.what()};
    }
    return {0, ""};
}

// Opens `first` on unit 31 and `second` on unit 32, writes one record to
// each and hands both over; the paths are returned.
std::pair<std::string, std::string> two_files_handed_over(const scratch_directory& dir, const std::string& first,
                                                          const std::string& first_record, const std::string& second,
                                                          const std::string& second_record) {
    std::pair<std::string, std::string> paths{(dir / first).string(), (dir / second).string()};
    text_io::open_output(31, paths.first);
    text_io::open_output(32, paths.second);
    text_io::write_record(31, first_record);
    text_io::write_record(32, second_record);
    text_io::hand_over_all();
    return paths;
}

// Records reach the file whole, at the hand-over: a file that refuses part
// of them (here a file size limit, as a full disk would) is cut back to what
// it held before the hand-over, and the run is told which file failed.
TEST(TextIo, RecordsReachTheFileWholeAtTheHandOver) {
    scratch_directory dir;
    const std::string path = (dir / "table.dat").string();
    text_io::open_output(31, path);
    text_io::write_record(31, "first");
    EXPECT_EQ(read_bytes(path), "");
    text_io::hand_over(31);
    EXPECT_EQ(read_bytes(path), "first\r\n");

    text_io::write_record(31, "second");
    text_io::write_record(31, "third record");
    std::pair<int, std::string> failure;
    {
        const file_size_limit twenty_bytes(20);
        failure = failure_of([] { text_io::hand_over(31); });
    }
    EXPECT_EQ(failure.first, exit_status::write_failure);
    EXPECT_EQ(failure.second, "cannot write a record to " + path + ", unit 31: File too large");
    text_io::close_unit(31);
    EXPECT_EQ(read_bytes(path), "first\r\n");
}

// A hand-over of several files is one piece of work: when one of them
// cannot take its records, each file is left as it was before the hand-over,
// the one written before the failure cut back, the one after it never
// written, not even when the units are closed as the run ends.
TEST(TextIo, FailedHandOverLeavesEveryFileAsItWasBeforeIt) {
    struct failing_case {
        const char* what;
        std::string first_record, second_record;
        int failing;
    };
    const failing_case cases[] = {
        {"the second file is too full", "a", std::string(30, 'b'), 32},
        {"the first file is too full", std::string(30, 'a'), "b", 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        const auto [first, second] = two_files_handed_over(dir, "first.dat", "kept", "second.dat", "kept");
        text_io::write_record(31, c.first_record);
        text_io::write_record(32, c.second_record);
        std::pair<int, std::string> failure;
        {
            const file_size_limit twenty_bytes(20);
            failure = failure_of([] { text_io::hand_over_all(); });
        }
        EXPECT_EQ(failure.first, exit_status::write_failure);
        EXPECT_EQ(failure.second, "cannot write a record to " + (c.failing == 31 ? first : second) + ", unit " +
                                      std::to_string(c.failing) + ": File too large");
        text_io::close_all_units();
        EXPECT_EQ(read_bytes(first), "kept\r\n");
        EXPECT_EQ(read_bytes(second), "kept\r\n");
    }
}

// A file that has lost its name (it or its directory was removed) would lose
// its records with the process: handing records over to it fails with 38,
// and so does closing it, even with nothing left to hand over. A hand-over
// of several files is then undone in the others too.
TEST(TextIo, FileThatLostItsNameFailsAtItsHandOverAndAtItsClose) {
    enum class step { hand_over, hand_over_all, close_unit };
    struct removed_case {
        const char* what;
        step failing_step;
        bool records_for_the_removed_file;
        std::string other_file;  // what the other file holds in the end
    };
    const removed_case cases[] = {
        {"hand-over of the file", step::hand_over, true, "kept\r\nmore\r\n"},
        {"hand-over of every file", step::hand_over_all, true, "kept\r\n"},
        {"close, nothing left to hand over", step::close_unit, false, "kept\r\nmore\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        const auto [removed, other] =
            two_files_handed_over(dir, "removed.dat", "handed over before", "other.dat", "kept");
        if (c.records_for_the_removed_file) text_io::write_record(31, "lost");
        text_io::write_record(32, "more");
        std::filesystem::remove(removed);
        const auto failure = failure_of([&] {
            switch (c.failing_step) {
            case step::hand_over: text_io::hand_over(31); break;
            case step::hand_over_all: text_io::hand_over_all(); break;
            case step::close_unit: text_io::close_unit(31); break;
            }
        });
        EXPECT_EQ(failure.first, exit_status::write_failure);
        EXPECT_EQ(failure.second, "cannot write a record to " + removed +
                                      ", unit 31: the file no longer has a name (it or its directory was removed), "
                                      "so its records would be lost");
        text_io::close_all_units();
        EXPECT_EQ(read_bytes(other), c.other_file);
    }
}

// A unit is connected to one file at a time: opening another file on it
// first closes the one it had, which keeps its records, and whatever is
// written next goes to the new file only.
TEST(TextIo, OpeningAConnectedUnitClosesItsFileFirst) {
    scratch_directory dir;
    const std::string first = (dir / "first.dat").string();
    const std::string second = (dir / "second.dat").string();
    text_io::open_output(34, first);
    text_io::write_record(34, "to the first");
    text_io::open_output(34, second);
    EXPECT_EQ(read_bytes(first), "to the first\r\n");
    EXPECT_EQ(text_io::unit_file_name(34), second);
    text_io::write_record(34, "to the second");
    text_io::open_input(34, first);
    EXPECT_EQ(read_bytes(second), "to the second\r\n");
    std::string line;
    ASSERT_TRUE(text_io::read_line(34, line, 100));
    EXPECT_EQ(line, "to the first\r\n");
    text_io::close_all_units();
    EXPECT_EQ(read_bytes(first), "to the first\r\n");
}

TEST(TextIo, CloseAllUnitsKeepsWhatWasWritten) {
    scratch_directory dir;
    text_io::open_output(32, (dir / "a.dat").string());
    text_io::open_output(33, (dir / "b.dat").string());
    text_io::write_record(32, "kept");
    text_io::close_all_units();
    EXPECT_FALSE(text_io::is_connected(32));
    EXPECT_FALSE(text_io::is_connected(33));
    EXPECT_EQ(read_bytes(dir / "a.dat"), "kept\r\n");
    EXPECT_EQ(read_bytes(dir / "b.dat"), "");
}

TEST(TextIo, OpenFailuresNameTheUnitAndTheFile) {
    scratch_directory dir;
    std::filesystem::create_directory(dir / "a directory");
    struct failure_case {
        std::string path;
        int status;
        std::string shown;  // how the message names the file
    };
    const std::string missing = (dir / "no-such-directory" / "escat.dat").string();
    const std::string with_nul = (dir / "ab").string() + std::string(1, '\0') + "cd/escat.dat";
    const failure_case cases[] = {
        {missing, exit_status::file_not_found, missing},
        {(dir / "a directory").string(), exit_status::open_failure, (dir / "a directory").string()},
        // Not the file "ab": a name with a NUL byte is no name at all.
        {with_nul, exit_status::open_failure, (dir / "ab").string() + "\\x00cd/escat.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        try {
            text_io::open_output(21, c.path);
            ADD_FAILURE() << "the open should fail";
        } catch (const run_error& e) {
            EXPECT_EQ(e.status(), c.status) << e.what();
            EXPECT_NE(std::string(e.what()).find("unit 21"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.shown), std::string::npos) << e.what();
        }
        EXPECT_FALSE(text_io::is_connected(21));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "ab"));
}

TEST(TextIo, InputFileIsCreatedWhenAbsentAndReadAsBytesInBoundedPiecesOfLines) {
    scratch_directory dir;
    const std::string path = (dir / "input.dat").string();
    std::string piece = "left over";
    EXPECT_TRUE(text_io::open_input(11, path));
    EXPECT_FALSE(text_io::read_line(11, piece, 100));
    EXPECT_EQ(piece, "");
    text_io::close_unit(11);
    EXPECT_TRUE(std::filesystem::exists(path));

    // A line longer than one block of the reads comes in pieces of at most
    // the length asked for, the last with its line feed; a last line may
    // have no line feed.
    const std::string long_line(200000, 'x');
    write_bytes(path, std::string("a\0b\r\n", 5) + "\n" + long_line + "\nlast");
    EXPECT_FALSE(text_io::open_input(11, path));
    for (const std::string& expected :
         {std::string("a\0b\r\n", 5), std::string("\n"), std::string(90000, 'x'), std::string(90000, 'x'),
          std::string(20000, 'x') + "\n", std::string("last")}) {
        ASSERT_TRUE(text_io::read_line(11, piece, 90000));
        EXPECT_EQ(piece, expected);
    }
    EXPECT_FALSE(text_io::read_line(11, piece, 90000));
    EXPECT_FALSE(text_io::read_line(11, piece, 90000));
    text_io::close_unit(11);
    EXPECT_EQ(read_bytes(path).size(), 5 + 1 + long_line.size() + 1 + 4);

    // A device without end, read a piece at a time.
    EXPECT_FALSE(text_io::open_input(11, "/dev/zero"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(text_io::read_line(11, piece, 1000));
        EXPECT_EQ(piece, std::string(1000, '\0'));
    }
    text_io::close_unit(11);
}

// A directory named like the input file is not a file: the open fails, and
// no read is tried on it.
TEST(TextIo, InputThatIsADirectoryIsNotOpened) {
    scratch_directory dir;
    const std::string path = (dir / "input.dat").string();
    std::filesystem::create_directory(path);
    try {
        text_io::open_input(11, path);
        FAIL() << "the open should fail";
    } catch (const run_error& e) {
        EXPECT_EQ(e.status(), exit_status::open_failure) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("cannot open " + path + ", unit 11", 0), 0u) << e.what();
    }
    EXPECT_FALSE(text_io::is_connected(11));
}

// An absent input file that cannot be created reports why the creation
// failed, not that the file is absent. sysfs refuses new files even to the
// superuser.
TEST(TextIo, InputThatCannotBeCreatedReportsTheRefusal) {
    const std::filesystem::path path = "/sys/quorvane-input.dat";
    if (!std::filesystem::is_directory("/sys") || std::filesystem::exists(path))
        GTEST_SKIP() << "no sysfs to refuse the creation";
    try {
        text_io::open_input(11, path.string());
        text_io::close_unit(11);
        std::filesystem::remove(path);
        GTEST_SKIP() << "/sys accepted a new file";
    } catch (const run_error& e) {
        EXPECT_EQ(e.status(), exit_status::permission_denied) << e.what();
        EXPECT_EQ(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(text_io::is_connected(11));
}

TEST(TextIo, ScratchProbeLeavesNothingBehind) {
    scratch_directory dir;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(text_io::open_scratch(40), 0);
    EXPECT_TRUE(text_io::is_connected(40));
    EXPECT_EQ(text_io::close_and_delete(40), 0);
    EXPECT_FALSE(text_io::is_connected(40));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    EXPECT_GT(text_io::open_scratch(41), 0);
    EXPECT_FALSE(text_io::is_connected(41));
    ::unsetenv("TMPDIR");
}

TEST(TextIo, ConsoleRecordsEndWithCarriageReturnAndLineFeed) {
    std::string captured;
    text_io::capture_console(&captured);
    text_io::write_record(text_io::console_unit, "one");
    text_io::write_record(text_io::console_unit, "");
    text_io::capture_console(nullptr);
    EXPECT_EQ(captured, "one\r\n\r\n");
}

// Standard input of this process reads `bytes` from a file while the object
// lives.
class standard_input_from {
public:
    explicit standard_input_from(const std::string& bytes) : saved_(::dup(STDIN_FILENO)) {
        write_bytes(dir_ / "input", bytes);
        const int file = ::open((dir_ / "input").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(file, 0);
        ::dup2(file, STDIN_FILENO);
        ::close(file);
    }
    ~standard_input_from() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    standard_input_from(const standard_input_from&) = delete;
    standard_input_from& operator=(const standard_input_from&) = delete;

private:
    scratch_directory dir_;
    int saved_;
};

// Each reply is one line, with its line feed (CR LF read as LF), up to a
// length of `most` characters (8 here) without its line end; a longer line
// is read to its end and dropped, never cut into lines. A read takes nothing
// beyond its line, so whatever reads standard input next starts right after
// it.
TEST(TextIoConsole, ReplyLinesAreReadWholeAndNothingBeyondThem) {
    using reply = std::pair<text_io::console_reply, std::string>;
    const auto line = [](const std::string& text) { return reply{text_io::console_reply::line, text}; };
    const reply too_long{text_io::console_reply::too_long, ""};
    struct reply_case {
        std::string name;
        std::string input;
        std::vector<reply> replies;  // then the end of the input
    };
    const std::vector<reply_case> cases = {
        {"no input", "", {}},
        {"empty lines", "\n\r\n", {line("\n"), line("\n")}},
        {"CR LF", "ls -l\r\nls\n", {line("ls -l\n"), line("ls\n")}},
        {"a carriage return inside a line stays", "a\rb\n\rc\n", {line("a\rb\n"), line("\rc\n")}},
        {"a last line without a line feed", "ls\nlast", {line("ls\n"), line("last")}},
        {"a last carriage return", "ab\r", {line("ab\r")}},
        {"exactly the longest line", "12345678\n", {line("12345678\n")}},
        {"the longest line ended by CR LF", "12345678\r\nnext\n", {line("12345678\n"), line("next\n")}},
        {"a kept carriage return counts", "1234567\r\r\n12345678\rx\n", {line("1234567\r\n"), too_long}},
        {"one character too many", "123456789\nnext\n", {too_long, line("next\n")}},
        {"a long line is not cut into lines", std::string(3000, 'x') + "\n\n", {too_long, line("\n")}},
        {"a long last line", "123456789", {too_long}},
    };
    for (const reply_case& c : cases) {
        SCOPED_TRACE(c.name);
        const standard_input_from input(c.input);
        std::size_t through = 0;  // the bytes the replies so far have taken
        std::string text = "left over";
        for (const reply& expected : c.replies) {
            EXPECT_EQ(text_io::read_console_line(text, 8), expected.first);
            EXPECT_EQ(text, expected.second);
            const std::size_t feed = c.input.find('\n', through);
            through = feed == std::string::npos ? c.input.size() : feed + 1;
            EXPECT_EQ(::lseek(STDIN_FILENO, 0, SEEK_CUR), static_cast<off_t>(through));
        }
        EXPECT_EQ(text_io::read_console_line(text, 8), text_io::console_reply::ended);
        EXPECT_EQ(text, "");
    }
}

// The lines of `text`, each without its line feed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0, feed; (feed = text.find('\n', from)) != std::string::npos; from = feed + 1)
        lines.push_back(text.substr(from, feed - from));
    return lines;
}

// Everything written to the pipe `fd` until the run `pid` has ended, read
// as a slow logger reads: only once the pipe is all but full, or the run is
// over. `status` receives the run's wait status. A run still going after
// 120 s is killed.
std::string read_slowly(int fd, pid_t pid, int& status) {
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string bytes;
    bool ended = false;
    for (;;) {
        int held = 0;
        ::ioctl(fd, FIONREAD, &held);
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run did not end within 120 s: killed";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ended = true;
        }
        if (!ended && held < capacity - 512) {
            ::usleep(1000);
            continue;
        }
        // All of it: the pipe is empty again, as after any logger's read.
        char block[65536];
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got > 0)
            bytes.append(block, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            return bytes;
    }
}

// Standard error set non-blocking, on a pipe of one page that a slow logger
// reads: every warning of a run of 2000 frequencies without a solution
// arrives, and so does the line of the error that ends a run under a
// file-size limit (currents.dat meets it first).
TEST(TextIoConsole, NonBlockingStandardErrorWithASlowReaderGetsEveryLine) {
    const std::string warning =
        "quorvane: warning: f = 0.000 MHz, method 1: the solution is not finite; the currents of this frequency "
        "are written as NaN";
    struct limit_case {
        std::string name;
        std::uint64_t file_size;
        int status;
        std::string last_line;
    };
    const std::vector<limit_case> cases = {
        {"no limit", 0, 0, warning},
        {"a file-size limit", 100000, exit_status::write_failure,
         "quorvane: cannot write a record to ./currents.dat, unit 22: File too large"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory dir;
        write_bytes(dir / "input.dat", read_bytes(fixture("no_solution/zero_frequency_2000_times.dat")));
        int error[2];
        ASSERT_EQ(::pipe2(error, O_CLOEXEC), 0);
        ASSERT_EQ(::fcntl(error[1], F_SETFL, O_NONBLOCK), 0);
        ASSERT_GT(::fcntl(error[1], F_SETPIPE_SZ, 4096), 0);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid = start_quorvane_on(dir.path(), null, null, error[1], {.file_size = c.file_size});
        ::close(null);
        ::close(error[1]);
        ASSERT_GT(pid, 0);
        int status = 0;
        const std::string err = read_slowly(error[0], pid, status);
        ::close(error[0]);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        const std::vector<std::string> lines = lines_of(err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last_line);
        // One warning for each frequency solved: under the limit, those
        // whose currents (four records of 30 bytes) were handed over, and
        // the one whose hand-over met the limit.
        const std::size_t solved =
            c.file_size == 0 ? 2000 : read_bytes(dir / "currents.dat").size() / (4 * 30) + 1;
        EXPECT_EQ(lines.size(), c.file_size == 0 ? solved : solved + 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), static_cast<std::ptrdiff_t>(solved));
    }
}

TEST(TextIo, TimeOfDayIsTenCharactersHhmmssDotSss) {
    const std::string text = text_io::time_of_day_text();
    ASSERT_EQ(text.size(), 10u);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 6)
            EXPECT_EQ(text[i], '.');
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    }
    EXPECT_LT(std::stoi(text.substr(0, 2)), 24);
    EXPECT_LT(std::stoi(text.substr(2, 2)), 60);
}

TEST(TextIo, StorageLimitIsTheMachinesMemory) {
    EXPECT_GT(text_io::storage_limit_bytes(), std::uint64_t{1} << 28);
    // The machine's own memory has no name; a group's limit has one.
    const text_io::storage_bound bound = text_io::memory_bound();
    EXPECT_TRUE(bound.limit.empty() || bound.limit.rfind("the memory limit of ", 0) == 0) << bound.limit;
}

// The memory limits of the process's control groups are read the way a
// container sees them: the groups of /proc/self/cgroup, where each hierarchy
// is mounted by /proc/self/mountinfo, from the process's own group up to
// the top of the mount. What a limit leaves is the limit less the group's
// usage, apart from the file pages the kernel can drop, plus what the
// process holds (RssAnon, 1000 kB here); the least of them counts.
TEST(TextIo, ControlGroupMemoryLimitsAreReadTheWayTheProcessSeesThem) {
    struct file {
        const char* path;
        const char* text;
    };
    struct group_case {
        const char* name;
        std::vector<file> files;
        std::uint64_t bytes;  // UINT64_MAX: no limit
        const char* limit;
    };
    constexpr std::uint64_t own = 1000 * 1024;
    const char* const v2_mount = "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
    const std::vector<group_case> cases = {
        {"v2, the limit of the parent",
         {{"proc/self/cgroup", "0::/user.slice/job.scope\n"},
          {"proc/self/mountinfo", v2_mount},
          {"sys/fs/cgroup/user.slice/job.scope/memory.max", "max\n"},
          {"sys/fs/cgroup/user.slice/job.scope/memory.current", "50000000\n"},
          {"sys/fs/cgroup/user.slice/job.scope/memory.stat", "anon 40000000\ninactive_file 0\n"},
          {"sys/fs/cgroup/user.slice/memory.max", "1000000000\n"},
          {"sys/fs/cgroup/user.slice/memory.current", "400000000\n"},
          {"sys/fs/cgroup/user.slice/memory.stat", "active_file 5\ninactive_file 100000000\n"}},
         1000000000 - 300000000 + own,
         "the memory limit of control group /user.slice: memory.max 1000000000"},
        {"v2, a container's own namespace: its group is the top of the mount",
         {{"proc/self/cgroup", "0::/\n"},
          {"proc/self/mountinfo", v2_mount},
          {"sys/fs/cgroup/memory.max", "314572800\n"},
          {"sys/fs/cgroup/memory.current", "10000000\n"},
          {"sys/fs/cgroup/memory.stat", "inactive_file 2000000\n"}},
         314572800 - 8000000 + own,
         "the memory limit of control group /: memory.max 314572800"},
        {"v2, usage above the limit",
         {{"proc/self/cgroup", "0::/\n"},
          {"proc/self/mountinfo", v2_mount},
          {"sys/fs/cgroup/memory.max", "314572800\n"},
          {"sys/fs/cgroup/memory.current", "400000000\n"}},
         own,
         "the memory limit of control group /: memory.max 314572800"},
        {"v2, no limit anywhere",
         {{"proc/self/cgroup", "0::/a\n"},
          {"proc/self/mountinfo", v2_mount},
          {"sys/fs/cgroup/a/memory.max", "max\n"},
          {"sys/fs/cgroup/a/memory.current", "10000000\n"}},
         UINT64_MAX,
         ""},
        {"v1, a limit above the group that the container does not see",
         {{"proc/self/cgroup", "5:cpuset:/\n4:memory:/docker/abc\n"},
          {"proc/self/mountinfo",
           "34 31 0:31 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"
           "35 31 0:32 /docker/abc /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "536870912\n"},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", "100000000\n"},
          {"sys/fs/cgroup/memory/memory.stat",
           "cache 0\ninactive_file 7\nhierarchical_memory_limit 268435456\ntotal_inactive_file 0\n"}},
         268435456 - 100000000 + own,
         "the memory limit of a group above control group /docker/abc: hierarchical_memory_limit 268435456"},
        {"v1, two controllers in one hierarchy, unlimited below a limited parent",
         {{"proc/self/cgroup", "7:cpu,memory:/a/b\n"},
          {"proc/self/mountinfo", "40 31 0:40 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n"},
          {"sys/fs/cgroup/cpu,memory/a/b/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/cpu,memory/a/b/memory.usage_in_bytes", "1000000\n"},
          {"sys/fs/cgroup/cpu,memory/a/memory.use_hierarchy", "1\n"},
          {"sys/fs/cgroup/cpu,memory/a/memory.limit_in_bytes", "2000000000\n"},
          {"sys/fs/cgroup/cpu,memory/a/memory.usage_in_bytes", "500000000\n"},
          {"sys/fs/cgroup/cpu,memory/a/memory.stat", "total_inactive_file 100000000\n"},
          {"sys/fs/cgroup/cpu,memory/memory.use_hierarchy", "1\n"},
          {"sys/fs/cgroup/cpu,memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         2000000000 - 400000000 + own,
         "the memory limit of control group /a: memory.limit_in_bytes 2000000000"},
        {"v1, a parent that is not hierarchical does not bound its children",
         {{"proc/self/cgroup", "4:memory:/a/b\n"},
          {"proc/self/mountinfo", "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
          {"sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/a/memory.use_hierarchy", "0\n"},
          {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", "2000000000\n"},
          {"sys/fs/cgroup/memory/a/memory.usage_in_bytes", "500000000\n"}},
         UINT64_MAX,
         ""},
        {"v1, a mount point with a blank",
         {{"proc/self/cgroup", "4:memory:/x\n"},
          {"proc/self/mountinfo", "35 31 0:32 / /sys/fs/cgroup/mem\\040ory rw - cgroup cgroup rw,memory\n"},
          {"sys/fs/cgroup/mem ory/x/memory.limit_in_bytes", "300000000\n"},
          {"sys/fs/cgroup/mem ory/x/memory.usage_in_bytes", "100000000\n"}},
         200000000 + own,
         "the memory limit of control group /x: memory.limit_in_bytes 300000000"},
        {"a group outside the process's namespace",
         {{"proc/self/cgroup", "0::/../other\n"},
          {"proc/self/mountinfo", v2_mount},
          {"sys/fs/cgroup/memory.max", "314572800\n"},
          {"sys/fs/cgroup/memory.current", "0\n"}},
         UINT64_MAX,
         ""},
        {"no /proc", {}, UINT64_MAX, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory root;
        for (const auto& f : c.files) {
            std::filesystem::create_directories((root / f.path).parent_path());
            write_bytes(root / f.path, f.text);
        }
        if (!c.files.empty()) write_bytes(root / "proc/self/status", "Name:\tquorvane\nRssAnon:\t    1000 kB\n");
        const text_io::storage_bound bound = text_io::control_group_memory_bound(root.path().string());
        EXPECT_EQ(bound.bytes, c.bytes);
        EXPECT_EQ(bound.limit, c.limit);
    }
}

// The room under the address-space limit counts every mapping, that under
// the data-size limit the private writable ones (the run's arrays, the
// library's buffers, the thread stacks); the bound is the smaller, named.
// What it gives can be mapped writable, and two pages more cannot. With
// /proc it is read from VmSize and VmData; without it (as in some
// containers) it is found by trying mappings. Hiding /proc takes a mount
// namespace of its own (root).
TEST(TextIo, MappingBoundIsWhatTheTighterLimitStillAllows) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
    struct bound_case {
        const char* name;
        bool hide_proc;
        int tighter;  // the limit set 256 MiB above what counts against it; the other 1 GiB above
    };
    const bound_case cases[] = {
        {"address-space limit", false, RLIMIT_AS},
        {"data-size limit", false, RLIMIT_DATA},
        {"address-space limit without /proc", true, RLIMIT_AS},
        {"data-size limit without /proc", true, RLIMIT_DATA},
    };
    constexpr int cannot_hide_proc = 77;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // What counts against each limit now: all mappings (VmSize), the
            // private writable ones (VmData).
            std::uint64_t size_pages = 0;
            std::uint64_t data_pages = 0;
            if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                unsigned long size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
                if (std::fscanf(statm, "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared, &text, &library,
                                &data) == 6) {
                    size_pages = size;
                    data_pages = data;
                }
                std::fclose(statm);
            }
            if (size_pages == 0) _exit(9);
            if (c.hide_proc && (::unshare(CLONE_NEWNS) != 0 ||
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0))
                _exit(cannot_hide_proc);
            if (c.hide_proc && std::filesystem::exists("/proc/self/status")) _exit(10);
            const auto page = static_cast<std::uint64_t>(getpagesize());
            constexpr std::uint64_t tight = std::uint64_t{256} << 20;
            constexpr std::uint64_t loose = std::uint64_t{1} << 30;
            rlimit address_space{};
            rlimit data{};
            getrlimit(RLIMIT_AS, &address_space);
            getrlimit(RLIMIT_DATA, &data);
            address_space.rlim_cur = size_pages * page + (c.tighter == RLIMIT_AS ? tight : loose);
            data.rlim_cur = data_pages * page + (c.tighter == RLIMIT_DATA ? tight : loose);
            if (setrlimit(RLIMIT_AS, &address_space) != 0 || setrlimit(RLIMIT_DATA, &data) != 0) _exit(11);
            const text_io::storage_bound bound = text_io::mapping_bound();
            if (bound.bytes == 0 || bound.bytes > tight + (1 << 20) || bound.bytes + (16 << 20) < tight) _exit(12);
            const rlim_t named = c.tighter == RLIMIT_AS ? address_space.rlim_cur : data.rlim_cur;
            const std::string limit = c.tighter == RLIMIT_AS ? "its address-space limit (ulimit -v) of "
                                                             : "its data-size limit (ulimit -d) of ";
            if (bound.limit != limit + std::to_string(named) + " bytes") _exit(13);
            const int writable = PROT_READ | PROT_WRITE;
            void* fits = mmap(nullptr, bound.bytes, writable, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (fits == MAP_FAILED) _exit(14);
            munmap(fits, bound.bytes);
            void* too_much =
                mmap(nullptr, bound.bytes + 2 * page, writable, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            _exit(too_much == MAP_FAILED ? 0 : 15);
        }
        int raw = 0;
        ASSERT_EQ(waitpid(child, &raw, 0), child);
        ASSERT_TRUE(WIFEXITED(raw));
        if (WEXITSTATUS(raw) == cannot_hide_proc) {
            std::cout << "[  NOTE    ] /proc cannot be hidden here (needs root): case skipped\n";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(raw), 0) << "9: /proc/self/statm unread, 10: /proc still there, 11: no limit set, "
                                          "12: bound out of range, 13: the limit misnamed, 14: the bound cannot be "
                                          "mapped, 15: more than the bound can";
    }
}

}  // namespace
