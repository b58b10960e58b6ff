// End-to-end runs of the real binary that check the order of the run: the
// banner, the parameter reading, the frequency sweep and the closing line,
// and how a run that fails early or is interrupted ends: what reaches the
// result files when the console pipe closes, when the run is killed at a
// pause, and when a result file cannot take a record.
#include "driver.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quorvane::testing_support;

const std::string banner = "\r\n<< Quorvane >> v1.0 June 2015\r\n\r\n";
const std::string pre_processing = "\r\n     Pre-processing...\r\n\r\n";
const std::string closing = "\r\nTASK FINISHED SUCCESSFULLY !\r\n\r\n";

std::string input_with(const std::string& frequencies, const std::string& count, const std::string& method) {
    return "0.5\n4\n" + frequencies + "\n" + count + "\n0\n0\n2.0 0.5\n.\n" + method + "\n";
}

// The sweep's counter runs from 1 to freq_count and stops there, also at
// the largest count a 32-bit integer holds (an index counted one past it
// would overflow).
TEST(Driver, SweepCounterStopsAtTheLastFrequency) {
    constexpr std::int32_t largest = INT32_MAX;
    struct step_case {
        std::int32_t index, count, next;
    };
    const step_case cases[] = {
        {1, 1, 0},           {1, 3, 2},      {2, 3, 3}, {3, 3, 0}, {1, 0, 0}, {1, -5, 0},
        {largest - 1, largest, largest}, {largest, largest, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " of " + std::to_string(c.count));
        EXPECT_EQ(quorvane::next_frequency(c.index, c.count), c.next);
    }
}

TEST(Driver, NoFrequencyGivesOnlyTheBannerAndTheClosingLine) {
    scratch_directory dir;
    write_bytes(dir / "input.dat", read_bytes(fixture("driver/no_frequencies.dat")));
    write_bytes(dir / "currents.dat", "left over from an earlier run\r\n");
    const run_result run = run_quorvane(dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, banner + pre_processing + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_header);
    EXPECT_EQ(read_bytes(dir / "currents.dat"), "");
}

// A normal run on the example input writes both result files exactly as the
// fixtures hold them; those were checked once against the exact series of
// the cylinder (tests/fixtures/example/README.md says how).
TEST(Driver, ExampleRunWritesTheResultFilesCheckedAgainstTheExactSeries) {
    scratch_directory dir;
    write_bytes(dir / "input.dat", read_bytes(fixture("../../examples/input.dat")));
    const run_result run = run_quorvane(dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing);
    EXPECT_EQ(read_bytes(dir / "escat.dat"), read_bytes(fixture("example/escat.dat")));
    EXPECT_EQ(read_bytes(dir / "currents.dat"), read_bytes(fixture("example/currents.dat")));
}

// Each frequency gets its line, in the order of the table, before the lines of
// its stages; the megahertz value is the frequency times 1e-6 in F9.3.
TEST(Driver, SweepWritesOneFrequencyLinePerFrequencyInOrder) {
    struct sweep_case {
        std::string first_last;
        std::string count;
        std::vector<std::string> lines;
    };
    const std::vector<sweep_case> cases = {
        {"1e8\n3e8", "3", {"     f =   100.000 MHz", "     f =   200.000 MHz", "     f =   300.000 MHz"}},
        {"3e8\n1e8", "1", {"     f =   300.000 MHz"}},
        {"1e11\n1e11", "1", {"     f = ********* MHz"}},
        {"2e8\n1e8", "2", {"     f =   200.000 MHz", "     f =   100.000 MHz"}},
        // 123456500 times 1e-6 lies just below 123.4565; divided by 1e6 it
        // would lie just above and print 123.457.
        {"123456500\n123456500", "1", {"     f =   123.456 MHz"}},
    };
    for (const sweep_case& c : cases) {
        scratch_directory dir;
        write_bytes(dir / "input.dat", input_with(c.first_last, c.count, "0"));
        const run_result run = run_quorvane(dir.path());
        ASSERT_EQ(run.exit_status, 0) << run.err;
        ASSERT_EQ(run.out.substr(0, banner.size() + pre_processing.size()), banner + pre_processing);
        std::size_t from = 0;
        for (const std::string& line : c.lines) {
            const std::string record = "\r\n" + line + "\r\n\r\n";
            const std::size_t at = run.out.find(record, from);
            ASSERT_NE(at, std::string::npos) << line << "\n" << run.out;
            const std::size_t fill = run.out.find("          Matrix Filling...\r\n", at);
            ASSERT_NE(fill, std::string::npos);
            from = fill;
        }
        EXPECT_EQ(run.out.find("     f = ", from), std::string::npos) << "one line too many:\n" << run.out;
        EXPECT_TRUE(run.out.ends_with(closing));
    }
}

// ---- Interrupted runs ---------------------------------------------------------

const std::string prompt = "Type a command, or press Enter to continue.\n";

// Sets an environment variable for the life of the object, then puts the old
// value back.
class environment_setting {
public:
    environment_setting(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~environment_setting() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    environment_setting(const environment_setting&) = delete;
    environment_setting& operator=(const environment_setting&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Method 3, N = 110, two frequencies, three steps and so three pauses each:
// the fourth prompt is the first pause of the second frequency, when the
// first frequency is finished and the second has written nothing yet.
// Whatever then stops the run, the files hold exactly the first frequency:
// the header and its row, and its 110 currents.
TEST(Interrupted, AtAPauseTheFinishedFrequencyIsInTheFiles) {
    const std::string input = read_bytes(fixture("methods23/converging_twice.dat"));
    const finished_run whole(input);
    ASSERT_EQ(count_of(whole.currents, "\r\n"), 220u);
    const std::string escat_first = first_records(whole.escat, 2);
    const std::string currents_first = first_records(whole.currents, 110);

    struct interruption {
        const char* name;
        int signal;  // sent at the pause; 0: the console pipe is closed instead
    };
    for (const interruption& c : {interruption{"SIGTERM", SIGTERM}, interruption{"SIGKILL", SIGKILL},
                                  interruption{"console closed", 0}}) {
        SCOPED_TRACE(c.name);
        scratch_directory dir;
        write_bytes(dir / "input.dat", input);
        running_quorvane program(dir.path());
        program.send("\n\n\n");
        ASSERT_TRUE(program.wait_for(prompt, 4));
        if (c.signal != 0) {
            program.send_signal(c.signal);
        } else {
            // The reader of the console goes; at the end of its input the
            // pause says so on the console, and that write fails.
            program.close_output();
        }
        const run_result run = program.finish();
        if (c.signal != 0) {
            EXPECT_EQ(run.signal, c.signal);
        } else {
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.exit_status, 38);
            EXPECT_EQ(run.err, "quorvane: cannot write a record to standard output: Broken pipe\n");
        }
        EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_first);
        EXPECT_EQ(read_bytes(dir / "currents.dat"), currents_first);
    }
}

// quorvane | head: the console pipe closes while the sweep runs (400
// frequencies write more than a pipe holds, so the run cannot end first).
// The run ends with 38 and one line, and the files hold whole records of the
// run: every finished frequency, and at most the currents of the frequency
// in progress. One thread each for the fill and the library keeps 400 small
// systems quick on a busy machine.
TEST(Interrupted, ConsolePipeClosedDuringTheSweep) {
    const environment_setting fill_threads("OMP_NUM_THREADS", "1");
    const environment_setting library_threads("OPENBLAS_NUM_THREADS", "1");
    const std::string input = input_with("1e8\n3e8", "400", "1");
    const finished_run whole(input);
    scratch_directory dir;
    write_bytes(dir / "input.dat", input);
    running_quorvane program(dir.path());
    ASSERT_TRUE(program.wait_for("\r\n", 40));
    program.close_output();
    const run_result run = program.finish();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 38);
    EXPECT_EQ(run.err, "quorvane: cannot write a record to standard output: Broken pipe\n");

    const std::string escat = read_bytes(dir / "escat.dat");
    const std::string currents = read_bytes(dir / "currents.dat");
    const std::size_t rows = records_of(escat).size() - 1;
    const std::size_t current_records = records_of(currents).size();
    EXPECT_GE(rows, 3u);
    EXPECT_LT(rows, 400u);
    EXPECT_EQ(escat, first_records(whole.escat, rows + 1));
    EXPECT_EQ(currents, first_records(whole.currents, current_records));
    EXPECT_TRUE(current_records == 4 * rows || current_records == 4 * (rows + 1)) << current_records;
}

// A result file on a full disk: the run ends at the first record that does
// not fit, with 38 and one line naming the file, not after the sweep. The
// header of escat.dat goes to the file when it is written, so a full
// escat.dat ends the run before the first frequency; a full currents.dat
// ends it when the first frequency is handed over, and escat.dat, which took
// that frequency's row in the same hand-over, is cut back to its header.
TEST(Interrupted, FullDiskEndsTheRunAtTheFirstRecordItRefuses) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string input = read_bytes(fixture("method1/two_frequencies.dat"));
    const finished_run whole(input);
    struct full_case {
        const char* full_file;
        std::size_t frequency_lines;
        std::string escat;
    };
    const full_case cases[] = {
        {"escat.dat", 0, ""},
        {"currents.dat", 1, first_records(whole.escat, 1)},
    };
    for (const full_case& c : cases) {
        SCOPED_TRACE(c.full_file);
        scratch_directory dir;
        write_bytes(dir / "input.dat", input);
        std::filesystem::create_symlink("/dev/full", dir / c.full_file);
        const run_result run = run_quorvane(dir.path());
        EXPECT_EQ(run.exit_status, 38);
        EXPECT_EQ(run.err, std::string("quorvane: cannot write a record to ./") + c.full_file + ", unit " +
                               (c.full_file == std::string("escat.dat") ? "21" : "22") +
                               ": No space left on device\n");
        EXPECT_EQ(count_of(run.out, "     f = "), c.frequency_lines) << run.out;
        EXPECT_EQ(run.out.find("TASK FINISHED"), std::string::npos);
        if (c.full_file != std::string("escat.dat")) {
            EXPECT_EQ(read_bytes(dir / "escat.dat"), c.escat);
        }
    }
}

}  // namespace
