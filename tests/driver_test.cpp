// End-to-end runs of the real binary that check the order of the run: the
// banner, the parameter reading, the frequency sweep and the closing line,
// and how a run that fails early ends.
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quorvane::testing_support;

const std::string banner = "\r\n<< Quorvane >> v1.0 June 2015\r\n\r\n";
const std::string pre_processing = "\r\n     Pre-processing...\r\n\r\n";
const std::string closing = "\r\nTASK FINISHED SUCCESSFULLY !\r\n\r\n";

std::string input_with(const std::string& frequencies, const std::string& count, const std::string& method) {
    return "0.5\n4\n" + frequencies + "\n" + count + "\n0\n0\n2.0 0.5\n.\n" + method + "\n";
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

TEST(Driver, MissingParameterFileEndsWithEndOfFileAndLeavesItCreated) {
    scratch_directory dir;
    const run_result run = run_quorvane(dir.path());
    EXPECT_EQ(run.exit_status, 24);
    EXPECT_EQ(run.out, banner + pre_processing);
    EXPECT_NE(run.err.find("input.dat"), std::string::npos) << run.err;
    ASSERT_TRUE(std::filesystem::exists(dir / "input.dat"));
    EXPECT_EQ(std::filesystem::file_size(dir / "input.dat"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "escat.dat"));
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

}  // namespace
