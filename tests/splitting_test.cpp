// Method 3: the splitting iteration on systems built by hand, the console
// pause, and whole runs of the program with method 3 fed through standard
// input.
#include "splitting.h"

#include "test_support.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvane {
namespace {

using namespace testing_support;

const std::string prompt = "Type a command, or press Enter to continue.\n";

std::string iteration_record(const std::string& step, const std::string& error) {
    return std::string(12, ' ') + "iteration = " + step + std::string(5, ' ') + "error = " + error + " %\r\n";
}

// Standard input of this process, from now on, reads `text` (the pause
// reads the descriptor itself).
void feed_standard_input(const scratch_directory& directory, const std::string& text) {
    const auto file = directory / "standard-input";
    write_bytes(file, text);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
    ::close(fd);
}

// A split system given entry by entry: large part L, small part S, whole
// matrix Z (column by column) and excitation v.
struct split_system {
    std::int32_t n;
    std::vector<complex> large, small, full, excitation;
};

// A run of method 3 at 300 MHz whose working storage holds the system.
struct split_run {
    one_frequency_run run;
    run_state& state = run.state;

    explicit split_run(const split_system& system) : run({.segments = system.n, .frequency = 300e6, .method = 3}) {
        std::copy(system.large.begin(), system.large.end(), state.z_matrix.data());
        std::copy(system.small.begin(), system.small.end(), state.z_small.data());
        std::copy(system.full.begin(), system.full.end(), state.z_full.data());
        std::copy(system.excitation.begin(), system.excitation.end(), state.excitation.data());
    }
};

// The cylinder's system (R = 0.5 m, 300 MHz, incidence 30°) with every
// element in the large part.
split_system cylinder_all_large(std::int32_t n) {
    const linear_system cylinder = cylinder_system(n);
    split_system s{n, cylinder.matrix, {}, cylinder.matrix, cylinder.rhs};
    s.small.assign(s.full.size(), complex(0.0, 0.0));
    return s;
}

// L = 2 I, S = [0 0.5; 0.5 0], v = (1, 0): every iterate and residual is a
// short binary fraction, so the whole run is known exactly: residuals of
// 25 %, 6.25 %, 1.5625 % and 0.390625 %, three steps.
TEST(SolveSplitting, HandWorkedSystemStepsUntilTheResidualIsOnePercent) {
    scratch_directory directory;
    feed_standard_input(directory, "\n\n\n");
    split_run run({2,
                   {{2, 0}, {0, 0}, {0, 0}, {2, 0}},
                   {{0, 0}, {0.5, 0}, {0.5, 0}, {0, 0}},
                   {{2, 0}, {0.5, 0}, {0.5, 0}, {2, 0}},
                   {{1, 0}, {0, 0}}});
    run_state& state = run.state;
    std::int32_t status = -1;
    console_capture console;
    EXPECT_EQ(solve_splitting(state, status), "");

    EXPECT_EQ(console.text, iteration_record("  0", "   25.00") + iteration_record("  1", "    6.25") + prompt +
                                iteration_record("  2", "    1.56") + prompt + iteration_record("  3", "    0.39") +
                                prompt);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(state.excitation[0], complex(0.53125, 0.0));
    EXPECT_EQ(state.excitation[1], complex(-0.1328125, 0.0));
    EXPECT_EQ(state.iterate_old[1], state.excitation[1]);
    EXPECT_EQ(state.iterate_rhs[1], complex(-0.265625, 0.0));  // v - S x(2)
    // The large part has been replaced by its inverse.
    EXPECT_EQ(state.z_matrix[0], complex(0.5, 0.0));
    EXPECT_EQ(state.z_matrix[1], complex(0.0, 0.0));
    EXPECT_EQ(state.z_matrix[3], complex(0.5, 0.0));
}

struct single_record_case {
    std::string name;
    std::function<split_system()> build;
    std::string error_field;  // the F8.2 field of the record
};

// Whenever x(0) = B v is within 1 % already the iteration takes no step:
// one record, no pause, and x(0) becomes the currents.
TEST(SolveSplitting, NoStepWhenTheFirstIterateIsWithinOnePercent) {
    const std::vector<single_record_case> cases = {
        {"every element in the large part", [] { return cylinder_all_large(30); }, "    0.00"},
        // B = 1/100, x(0) = 1, Z x(0) = 99: a residual of exactly 1 %. A step
        // would bring it near 0 (S x(0) makes up the difference).
        {"residual of exactly one percent",
         [] { return split_system{1, {{100, 0}}, {{-100.0 / 99.0, 0}}, {{99, 0}}, {{100, 0}}}; }, "    1.00"},
    };
    for (const single_record_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory directory;
        feed_standard_input(directory, "\n");
        const split_system system = c.build();
        split_run run(system);
        run_state& state = run.state;
        std::int32_t status = -1;
        console_capture console;
        EXPECT_EQ(solve_splitting(state, status), "");
        EXPECT_EQ(console.text, iteration_record("  0", c.error_field));
        const std::vector<complex> expected = direct_solution(system.n, system.large, system.excitation);
        EXPECT_LT(relative_difference(state.excitation.data(), expected), 1e-10);
    }
}

TEST(SolveSplitting, ResidualThatIsNotANumberIsReportedAsDivergence) {
    scratch_directory directory;
    feed_standard_input(directory, "\n");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    split_run run({1, {{2, 0}}, {{0, 0}}, {{nan, 0}}, {{1, 0}}});
    run_state& state = run.state;
    std::int32_t status = -1;
    console_capture console;
    EXPECT_EQ(solve_splitting(state, status), "the splitting iteration diverged after 0 steps");

    EXPECT_EQ(count_of(console.text, "\r\n"), 1u) << console.text;
    EXPECT_EQ(console.text.rfind(std::string(12, ' ') + "iteration =   0     error = ", 0), 0u) << console.text;
    EXPECT_EQ(count_of(console.text, prompt), 0u);
    EXPECT_EQ(state.excitation[0], complex(0.5, 0.0));  // x(0), kept
}

// A large part with an exactly zero pivot has no inverse: no iterate is made,
// nothing is printed, and there are no currents.
TEST(SolveSplitting, SingularLargePartGivesNoIterateAndNoCurrents) {
    split_run run({2,
                   {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
                   {{2, 0}, {0.5, 0}, {0.5, 0}, {2, 0}},
                   {{2, 0}, {0.5, 0}, {0.5, 0}, {2, 0}},
                   {{1, 0}, {0, 0}}});
    run_state& state = run.state;
    std::int32_t status = -1;
    console_capture console;
    EXPECT_EQ(solve_splitting(state, status), "the large part of the matrix is exactly singular");
    EXPECT_EQ(console.text, "");
    EXPECT_GT(status, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::isnan(state.excitation[i].real()));
        EXPECT_TRUE(std::isnan(state.excitation[i].imag()));
    }
}

struct iteration_end_case {
    std::string name;
    split_system system;
    std::string console;    // records and prompts
    std::string no_solution;  // what solve_splitting returns
    complex current;        // the one current left in excitation
    std::string replies;    // standard input for the pauses
};

// How a loop that has taken a step ends: after that step's pause, with one
// prompt. An iterate that repeats itself would be repeated for ever, so there
// the reply at a second pause, "kill $PPID", ends this process: an iteration
// that does not stop fails at once instead of running on.
TEST(SolveSplitting, LoopEndsAtOnePercentOrWhenTheIterateStopsChanging) {
    const std::vector<iteration_end_case> cases = {
        // L = 1, S = -0.1, Z = 0.9, v = 100: x(0) = 100 leaves 10 %; x(1) =
        // 110 and Z x(1) = 99 leave exactly 1 %, which ends the loop after
        // the step's pause. Going on would give 0.1 % at step 2.
        {"an error of exactly one percent after a step",
         {1, {{1, 0}}, {{-0.1, 0}}, {{0.9, 0}}, {{100, 0}}},
         iteration_record("  0", "   10.00") + iteration_record("  1", "    1.00") + prompt,
         "",
         {110, 0},
         "\n\n"},
        // S = 0 makes x(1) = B v = x(0) bit for bit, and Z = 4 leaves it at
        // 100 %: no further step could change anything.
        {"an iterate equal to the one before",
         {1, {{2, 0}}, {{0, 0}}, {{4, 0}}, {{1, 0}}},
         iteration_record("  0", "  100.00") + iteration_record("  1", "  100.00") + prompt,
         "the splitting iteration stalled at an error of 100.00 % after 1 step, its iterate no longer changing",
         {0.5, 0},
         "\nkill $PPID\n"},
    };
    for (const iteration_end_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory directory;
        feed_standard_input(directory, c.replies);
        split_run run(c.system);
        run_state& state = run.state;
        std::int32_t status = -1;
        console_capture console;
        EXPECT_EQ(solve_splitting(state, status), c.no_solution);
        EXPECT_EQ(console.text, c.console);
        EXPECT_EQ(state.excitation[0], c.current);
    }
}

// An empty line (LF or CR LF, or any line whose first character is a
// carriage return) resumes; anything else, a lone blank and a line of the
// longest length, 1023 characters, included, runs as one command and the
// prompt comes again.
TEST(ConsolePause, OnlyAnEmptyLineResumes) {
    scratch_directory directory;
    const auto made = directory / "made-by-pause";
    feed_standard_input(directory, "touch '" + made.string() + "'\n" + " \n" + std::string(1023, '#') + "\n" +
                                       "\r\n" + "\n" + "\rtouch '" + made.string() + "-too'\n");
    run_state state;
    console_capture console;

    console_pause(state);
    EXPECT_EQ(console.text, prompt + prompt + prompt + prompt);
    EXPECT_TRUE(std::filesystem::exists(made));

    console.text.clear();
    console_pause(state);
    EXPECT_EQ(console.text, prompt);
    console_pause(state);
    EXPECT_EQ(console.text, prompt + prompt);
    EXPECT_FALSE(std::filesystem::exists(made.string() + "-too"));
    EXPECT_FALSE(state.pausing_ended);
}

// A command typed with CR LF line ends runs as the same command typed with
// LF: the carriage return is not part of it, also when the line is one
// character short of the longest, so that the carriage return is its 1023rd
// character, and the reply after it runs too. A carriage return that no line
// feed follows stays.
TEST(ConsolePause, CommandEndedByCarriageReturnLineFeedRunsWithoutTheCarriageReturn) {
    scratch_directory directory;
    const std::string first = (directory / "first").string();
    // cd 'dir' && touch second   (blanks up to 1022 characters) CR LF
    std::string boundary = "cd '" + directory.path().string() + "' && touch second";
    boundary += std::string(1022 - boundary.size(), ' ');
    const std::string after = (directory / "after").string();
    const std::string kept = (directory / "kept\r").string();
    feed_standard_input(directory, "touch '" + first + "'\r\n" + boundary + "\r\n" + "touch '" + after + "'\r\n" +
                                       "touch '" + kept + "'\n" + "\r\n");
    run_state state;
    console_capture console;
    console_pause(state);
    EXPECT_EQ(console.text, prompt + prompt + prompt + prompt + prompt);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(first + "\r"));
    EXPECT_TRUE(std::filesystem::exists(directory / "second"));
    EXPECT_FALSE(std::filesystem::exists(directory / "\r"));
    EXPECT_TRUE(std::filesystem::exists(after));
    EXPECT_TRUE(std::filesystem::exists(kept));
}

// A pause may be the end of the run (the user interrupts it there): the
// records written so far reach their file before the prompt. A command run
// at the pause sees them.
TEST(ConsolePause, RecordsWrittenSoFarAreInTheFileDuringThePause) {
    scratch_directory directory;
    const auto table = directory / "table.dat";
    const auto seen = directory / "seen-at-pause.dat";
    text_io::open_output(31, table.string());
    text_io::write_record(31, "  0.10000E+01   0.00000E+00");
    feed_standard_input(directory, "cp '" + table.string() + "' '" + seen.string() + "'\n\n");
    {
        run_state state;
        console_capture console;
        console_pause(state);
    }
    text_io::close_unit(31);
    EXPECT_EQ(read_bytes(seen), "  0.10000E+01   0.00000E+00\r\n");
}

// ---- Whole runs ------------------------------------------------------------

// How a run's standard input reaches it.
enum class fed { from_file, through_pipe };

struct run_of {
    scratch_directory directory;
    testing_support::run_result result;
    std::string currents, escat;

    run_of(const std::string& input_file, const std::string& standard_input, fed how = fed::from_file) {
        write_bytes(directory / "input.dat", read_bytes(fixture("methods23/" + input_file)));
        if (how == fed::from_file) {
            result = run_quorvane(directory.path(), standard_input);
        } else {
            write_bytes(directory / "replies", standard_input);
            result.exit_status = run_by_shell(directory, "cat replies | \"$Q\"");
            result.out = read_bytes(directory / ".stdout");
            result.err = read_bytes(directory / ".stderr");
        }
        currents = read_bytes(directory / "currents.dat");
        escat = read_bytes(directory / "escat.dat");
    }
};

// What the solution stage printed: from its title record to its timing record.
std::string solving_block(const std::string& out) {
    const std::string title = "          Matrix Solving...\r\n";
    const auto start = out.find(title);
    if (start == std::string::npos) return {};
    const auto end = out.find("          N = ", start);
    return out.substr(start + title.size(), end == std::string::npos ? std::string::npos : end - start - title.size());
}

// R = 0.3 m, N = 110, 300 MHz: the iteration converges in three steps. The
// residuals, 19.7149498..., 4.2607971..., 1.0377224... and 0.2798224... %,
// lie at least 5e-5 from where their F8.2 figures would change, some eight
// orders above what the BLAS kernel's rounding moves in this well-conditioned
// system: the figures are the same under every kernel.
const std::string converging_steps = iteration_record("  0", "   19.71") + iteration_record("  1", "    4.26");
const std::string converging_rest = iteration_record("  2", "    1.04") + prompt + iteration_record("  3", "    0.28") +
                                    prompt;

TEST(SplittingRun, EveryStepIsFollowedByAPauseAndTheCurrentsSolveTheSystem) {
    run_of method3("converging.dat", "\n\n\n");
    ASSERT_EQ(method3.result.exit_status, 0) << method3.result.err;
    EXPECT_EQ(solving_block(method3.result.out), converging_steps + prompt + converging_rest);
    EXPECT_EQ(method3.result.err, "");

    // Against the direct method: within the 1 % residual the iteration stops at.
    run_of method1("converging_direct.dat", "");
    ASSERT_EQ(method1.result.exit_status, 0) << method1.result.err;
    const std::vector<double> iterated = numbers_in(method3.currents);
    const std::vector<double> direct = numbers_in(method1.currents);
    ASSERT_EQ(iterated.size(), 220u);
    ASSERT_EQ(direct.size(), iterated.size());
    double difference = 0.0;
    double size = 0.0;
    for (std::size_t i = 0; i < direct.size(); ++i) {
        difference += (iterated[i] - direct[i]) * (iterated[i] - direct[i]);
        size += direct[i] * direct[i];
    }
    EXPECT_LT(std::sqrt(difference / size), 0.01);
    EXPECT_GT(std::sqrt(difference / size), 0.0);  // an iterate, not the direct solution
}

// Typed with LF or with CR LF line ends, the reply is the same command.
TEST(SplittingRun, ReplyAtAPauseRunsAsACommandAndThePromptComesAgain) {
    for (const std::string line_end : {"\n", "\r\n"}) {
        SCOPED_TRACE(line_end.size() == 1 ? "LF" : "CR LF");
        run_of method3("converging.dat", "touch made-by-pause" + line_end + line_end + line_end + line_end);
        ASSERT_EQ(method3.result.exit_status, 0) << method3.result.err;
        EXPECT_TRUE(std::filesystem::exists(method3.directory / "made-by-pause"));
        EXPECT_FALSE(std::filesystem::exists(method3.directory / "made-by-pause\r"));
        EXPECT_EQ(solving_block(method3.result.out), converging_steps + prompt + prompt + converging_rest);
    }
}

// A reply of up to 1023 characters, its line end not counted, runs as one
// command; a longer one is read to its end and not run at all, with a
// message, and the prompt comes again: cut into pieces, it would run text
// from inside its quotes as commands of their own.
TEST(SplittingRun, ReplyLongerThan1023CharactersIsNotRun) {
    const std::string refused = "quorvane: the command is longer than 1023 characters and was not run\n";
    // "touch made", and blanks up to `length` characters.
    const auto touch_made = [](std::size_t length) {
        std::string command = "touch made";
        command.resize(length, ' ');
        return command;
    };
    struct long_reply_case {
        std::string name;
        std::string replies;        // before the empty lines that resume
        std::size_t more_prompts;   // at the first pause, besides the one it resumes at
        std::vector<std::string> made, not_made;
        std::string err;
    };
    const std::vector<long_reply_case> cases = {
        {"quoted text past the 1023rd character",
         "echo '" + std::string(1017, 'A') + ">B; touch X #'\n", 1, {}, {"B", "X"}, refused},
        {"1024 characters", touch_made(1024) + "\n", 1, {}, {"made"}, refused},
        {"1023 characters", touch_made(1023) + "\n", 1, {"made"}, {}, ""},
        {"1023 characters and CR LF", touch_made(1023) + "\r\n", 1, {"made"}, {"\r"}, ""},
        {"1022 characters and CR LF, then a command", touch_made(1022) + "\r\ntouch next\n", 2, {"made", "next"},
         {"\r"}, ""},
    };
    for (const long_reply_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_of method3("converging.dat", c.replies + "\n\n\n");
        ASSERT_EQ(method3.result.exit_status, 0) << method3.result.err;
        EXPECT_EQ(method3.result.err, c.err);
        std::string prompts;
        for (std::size_t i = 0; i <= c.more_prompts; ++i) prompts += prompt;
        EXPECT_EQ(solving_block(method3.result.out), converging_steps + prompts + converging_rest);
        for (const std::string& name : c.made) EXPECT_TRUE(std::filesystem::exists(method3.directory / name)) << name;
        for (const std::string& name : c.not_made)
            EXPECT_FALSE(std::filesystem::exists(method3.directory / name)) << name;
    }
}

// A command run at a pause that reads standard input reads the lines after
// its reply, from a file as through a pipe: the pause takes nothing from the
// input beyond the reply's own line. What the command takes, the pauses do
// not see.
TEST(SplittingRun, CommandAtAPauseReadsTheLinesAfterItsReply) {
    const std::string input_ended = "End of input: the iteration goes on without pausing.\n";
    struct reading_case {
        std::string name;
        std::string replies;
        std::string seen;   // what the command wrote into the file "seen"
        std::string block;  // what the solution stage printed
    };
    const std::vector<reading_case> cases = {
        {"one line", "read -r word && printf %s \"$word\" > seen\nhello\n\n\n\n", "hello",
         converging_steps + prompt + prompt + converging_rest},
        {"all the rest", "cat > seen\nhello\n\n\n\n", "hello\n\n\n\n",
         converging_steps + prompt + prompt + input_ended + iteration_record("  2", "    1.04") +
             iteration_record("  3", "    0.28")},
    };
    for (const reading_case& c : cases) {
        for (const fed how : {fed::from_file, fed::through_pipe}) {
            SCOPED_TRACE(c.name + (how == fed::from_file ? ", from a file" : ", through a pipe"));
            run_of method3("converging.dat", c.replies, how);
            ASSERT_EQ(method3.result.exit_status, 0) << method3.result.err;
            EXPECT_EQ(read_bytes(method3.directory / "seen"), c.seen);
            EXPECT_EQ(method3.result.err, "");
            EXPECT_EQ(solving_block(method3.result.out), c.block);
        }
    }
}

// What the pipe `fd` carries, appended to `text` until `until` stands in it
// (to the end of the pipe when `until` is empty). False when the pipe ends
// first, or after 120 s.
bool read_until(int fd, std::string& text, const std::string& until = "") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (until.empty() || text.find(until) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0) continue;
        char block[4096];
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got > 0)
            text.append(block, static_cast<std::size_t>(got));
        else if (got == 0)
            return until.empty();
        else if (errno != EINTR)
            return false;
    }
    return true;
}

// The state of the main thread of `pid` (R running, S waiting, Z ended, and
// so on), from /proc; Z when that cannot be read.
char main_thread_state(pid_t pid) {
    const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(") ");
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? 'Z' : stat[name_end + 2];
}

// Standard input set non-blocking, with no reply in it yet when the first
// pause comes: the pause waits for the reply instead of taking the empty
// pipe for the end of the input.
TEST(SplittingRun, NonBlockingStandardInputIsWaitedFor) {
    scratch_directory directory;
    write_bytes(directory / "input.dat", read_bytes(fixture("methods23/converging.dat")));
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(input[0], F_SETFL, O_NONBLOCK), 0);
    const int error = ::open((directory / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(error, 0);
    const pid_t pid = start_quorvane_on(directory.path(), input[0], output[1], error);
    ::close(input[0]);
    ::close(output[1]);
    ::close(error);
    ASSERT_GT(pid, 0);

    std::string out;
    EXPECT_TRUE(read_until(output[0], out, prompt));
    // The replies come only once the program, past its first prompt, waits
    // for something (or has ended): a program that took the empty pipe for
    // the end of the input has said so by then.
    while (std::string("SZ").find(main_thread_state(pid)) == std::string::npos) ::usleep(1000);
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    const std::string replies = "\n\n\n";
    [[maybe_unused]] const ssize_t sent = ::write(input[1], replies.data(), replies.size());
    ::close(input[1]);
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_TRUE(read_until(output[0], out));
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(solving_block(out), converging_steps + prompt + converging_rest);
    EXPECT_EQ(read_bytes(directory / ".stderr"), "");
}

TEST(SplittingRun, EndOfInputAtAPauseLetsTheIterationFinish) {
    run_of paused("converging.dat", "\n\n\n");
    run_of unattended("converging.dat", "");
    ASSERT_EQ(unattended.result.exit_status, 0) << unattended.result.err;
    EXPECT_EQ(solving_block(unattended.result.out),
              converging_steps + prompt + "End of input: the iteration goes on without pausing.\n" +
                  iteration_record("  2", "    1.04") + iteration_record("  3", "    0.28"));
    EXPECT_NE(unattended.result.out.find("TASK FINISHED SUCCESSFULLY !"), std::string::npos);
    EXPECT_EQ(unattended.currents, paused.currents);
    EXPECT_EQ(unattended.escat, paused.escat);
}

// R = 0.5 m, N = 80, 300 MHz: the iteration grows without bound until its
// residual is not a number. How many steps that takes, and whether the last
// iterate has already left the finite numbers, depends on the rounding of
// the BLAS kernel (818 steps with finite currents on most kernels, 820 with
// infinite ones on a generic kernel), so the run is pinned by what holds on
// every kernel: one pause, the warning counting the printed steps, and
// currents that are either the last iterate or NaN throughout, as the
// warning says.
TEST(SplittingRun, DivergingIterationEndsWithAWarning) {
    run_of method3("diverging.dat", "");
    ASSERT_EQ(method3.result.exit_status, 0) << method3.result.err;
    const std::string block = solving_block(method3.result.out);
    EXPECT_EQ(count_of(block, prompt), 1u);
    EXPECT_GT(count_of(block, "iteration = "), 100u);
    EXPECT_NE(block.rfind("error =      NaN %\r\n"), std::string::npos);
    const std::size_t steps = count_of(block, "iteration = ") - 1;
    const auto currents = records_of(method3.currents);
    ASSERT_EQ(currents.size(), 80u);
    const std::string nan_row = "           NaN           NaN";
    const bool written_as_nan = currents[0] == nan_row;
    for (const std::string& record : currents) {
        if (written_as_nan)
            EXPECT_EQ(record, nan_row);
        else
            EXPECT_EQ(record.find("NaN"), std::string::npos) << record;
    }
    EXPECT_EQ(method3.result.err, "quorvane: warning: f = 300.000 MHz, method 3: the splitting iteration diverged after " +
                                      std::to_string(steps) + " steps; the currents of this frequency are " +
                                      (written_as_nan ? "written as NaN\n" : "not a solution\n"));
    EXPECT_NE(method3.result.out.find("TASK FINISHED SUCCESSFULLY !"), std::string::npos);
}

// R = 1e-13 m, N = 2, 100 MHz: every element is in the large part, and
// every step repeats x(0). The system is so ill-conditioned that the digits
// of its residual are the BLAS kernel's rounding noise (27.01 % on some
// kernels, 26.91 % on others), so the figure itself is not pinned: the two
// steps print the same error, the warning names that same error, the run
// ends the iteration after the first step's pause, keeps that iterate as the
// currents and says so; a second pause would end the run.
TEST(SplittingRun, IterationThatStopsChangingEndsWithAWarning) {
    run_of method3("stalling.dat", "\nkill $PPID\n");
    ASSERT_EQ(method3.result.exit_status, 0) << method3.result.err;
    const std::string block = solving_block(method3.result.out);
    const std::string step_0 = iteration_record("  0", "");
    ASSERT_EQ(block.substr(0, step_0.size() - 4), step_0.substr(0, step_0.size() - 4)) << block;
    const std::string error = block.substr(step_0.size() - 4, 8);  // the F8.2 field
    EXPECT_TRUE(std::regex_match(error, std::regex(" *[0-9]+\\.[0-9]{2}"))) << error;
    EXPECT_EQ(block, iteration_record("  0", error) + iteration_record("  1", error) + prompt);
    std::string figure = error;
    figure.erase(0, figure.find_first_not_of(' '));
    EXPECT_EQ(method3.result.err,
              "quorvane: warning: f = 100.000 MHz, method 3: the splitting iteration stalled at an error of " + figure +
                  " % after 1 step, its iterate no longer changing; the currents of this frequency are not a "
                  "solution\n");
    EXPECT_NE(method3.result.out.find("TASK FINISHED SUCCESSFULLY !"), std::string::npos);
    const auto currents = records_of(method3.currents);
    ASSERT_EQ(currents.size(), 2u);
    for (const std::string& record : currents) EXPECT_EQ(record.find("NaN"), std::string::npos) << record;
}

// Once standard input has ended, the run pauses no more; another run (a
// run state of its own) pauses again.
TEST(ConsolePause, EndOfInputResumesAndPausingStopsForTheRun) {
    scratch_directory directory;
    feed_standard_input(directory, "");
    run_state state;
    console_capture console;
    console_pause(state);
    EXPECT_EQ(console.text, prompt + "End of input: the iteration goes on without pausing.\n");
    EXPECT_TRUE(state.pausing_ended);
    console.text.clear();
    console_pause(state);
    EXPECT_EQ(console.text, "");

    feed_standard_input(directory, "\n");
    run_state next_run;
    console_pause(next_run);
    EXPECT_EQ(console.text, prompt);
}

}  // namespace
}  // namespace quorvane
