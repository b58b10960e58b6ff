// The text layer: units connected to files, records ending in CR LF, the
// scratch probe, the clock text and the storage limit.
#include "run_error.h"
#include "test_support.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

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
    const std::string missing = (dir / "no-such-directory" / "escat.dat").string();
    try {
        text_io::open_output(21, missing);
        FAIL() << "the open should fail";
    } catch (const run_error& e) {
        EXPECT_EQ(e.status(), exit_status::file_not_found);
        EXPECT_NE(std::string(e.what()).find("unit 21"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_FALSE(text_io::is_connected(21));
}

TEST(TextIo, InputFileIsCreatedWhenAbsentAndReadAsBytes) {
    scratch_directory dir;
    const std::string path = (dir / "input.dat").string();
    EXPECT_TRUE(text_io::open_input(11, path));
    EXPECT_EQ(text_io::read_all(11), "");
    text_io::close_unit(11);
    EXPECT_TRUE(std::filesystem::exists(path));

    write_bytes(path, std::string("a\0b\r\n", 5));
    EXPECT_FALSE(text_io::open_input(11, path));
    EXPECT_EQ(text_io::read_all(11), std::string("a\0b\r\n", 5));
    text_io::close_unit(11);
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
}

}  // namespace
