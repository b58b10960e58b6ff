#include "result_files.h"

#include "run_error.h"
#include "test_support.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing_support::escat_header;
using testing_support::padded_output_dir;
using testing_support::read_bytes;
using testing_support::scratch_directory;
using testing_support::write_bytes;

// Sets TMPDIR for the life of the object, then puts the old value back.
class temporary_directory_setting {
public:
    explicit temporary_directory_setting(const std::string& dir) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~temporary_directory_setting() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

// Every test leaves the unit table as it found it: empty.
class ResultFiles : public ::testing::Test {
protected:
    void TearDown() override { text_io::close_all_units(); }
    scratch_directory dir;
    run_state state;
};

// The run_error that open_result_files raises (status 0 when none).
run_error open_failure(run_state& state) {
    try {
        open_result_files(state);
    } catch (const run_error& failure) {
        return failure;
    }
    return run_error(0, "");
}

TEST_F(ResultFiles, FreeUnitIsTheFirstNumberNotConnected) {
    struct unit_case {
        std::vector<int> connected;
        std::int32_t start, expected;
    };
    std::vector<int> all;
    for (int u = 21; u <= 100; ++u) all.push_back(u);
    const unit_case cases[] = {
        {{}, 0, 21},
        {{11, 20, 101}, 0, 21},  // numbers outside 21..100 do not matter
        {{21}, 0, 22},
        {{21, 22, 24}, 0, 23},
        {all, -7, -7},           // none free: the argument is left as it was
    };
    for (const auto& c : cases) {
        for (int u : c.connected) text_io::open_output(u, (dir / ("unit" + std::to_string(u))).string());
        std::int32_t unit = c.start;
        find_free_unit(unit);
        EXPECT_EQ(unit, c.expected) << "with " << c.connected.size() << " units connected";
        text_io::close_all_units();
    }
}

TEST_F(ResultFiles, FreeUnitProbeLeavesNothingBehind) {
    scratch_directory temporary;
    temporary_directory_setting setting(temporary.path().string());
    std::int32_t unit = 0;
    find_free_unit(unit);
    EXPECT_EQ(unit, 21);
    EXPECT_FALSE(text_io::is_connected(21));
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(ResultFiles, NoFreeUnitWhenNoScratchFileCanBeMade) {
    temporary_directory_setting setting((dir / "absent").string());
    std::int32_t unit = 0;
    find_free_unit(unit);
    EXPECT_EQ(unit, 0);

    state.output_dir = padded_output_dir(dir.path().string());
    const run_error failure = open_failure(state);
    EXPECT_EQ(failure.status(), exit_status::open_failure);
    EXPECT_NE(std::string(failure.what()).find("escat.dat"), std::string::npos) << failure.what();
    EXPECT_FALSE(text_io::is_connected(0));
    EXPECT_FALSE(fs::exists(dir / "escat.dat"));
}

TEST(ResultPath, JoinsTheDirectoryWithoutItsTrailingBlanks) {
    struct path_case {
        std::string output_dir, expected;
    };
    const std::string long_dir = "/d" + std::string(2040, 'x');  // 2042 characters
    const path_case cases[] = {
        {padded_output_dir("out"), "out/escat.dat"},
        {padded_output_dir("/tmp/run 1"), "/tmp/run 1/escat.dat"},   // inner blanks stay
        {padded_output_dir("  lead"), "  lead/escat.dat"},           // leading blanks are the open's to drop
        {padded_output_dir("dir/"), "dir//escat.dat"},               // a doubled separator is left alone
        {padded_output_dir(""), "/escat.dat"},                       // blanks only: the root
        {"short", "short/escat.dat"},                     // a directory not padded at all
        {padded_output_dir(long_dir), long_dir + "/escat"},          // cut to 2048 characters
    };
    for (const auto& c : cases) EXPECT_EQ(result_path(c.output_dir, "escat.dat"), c.expected);
    EXPECT_EQ(result_path(padded_output_dir(long_dir), "escat.dat").size(), 2048u);
    EXPECT_EQ(result_path(padded_output_dir("a"), "currents.dat"), "a/currents.dat");
}

TEST_F(ResultFiles, OpensBothFilesWithTheHeaderOnEscatOnly) {
    state.output_dir = padded_output_dir(dir.path().string());
    open_result_files(state);
    EXPECT_EQ(state.unit_escat, 21);
    EXPECT_EQ(state.unit_currents, 22);
    EXPECT_EQ(text_io::unit_file_name(21), (dir / "escat.dat").string());
    EXPECT_EQ(text_io::unit_file_name(22), (dir / "currents.dat").string());
    close_result_files(state);
    EXPECT_FALSE(text_io::is_connected(21));
    EXPECT_FALSE(text_io::is_connected(22));
    EXPECT_EQ(state.unit_escat, 21);  // the numbers are kept after the close
    EXPECT_EQ(state.unit_currents, 22);
    EXPECT_EQ(escat_header.size(), 80u);
    EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_header);
    EXPECT_EQ(read_bytes(dir / "currents.dat"), "");
}

TEST_F(ResultFiles, ResultsOfAnEarlierRunAreReplaced) {
    write_bytes(dir / "escat.dat", escat_header + std::string(5000, 'e') + "\r\n");
    write_bytes(dir / "currents.dat", std::string(5000, 'c') + "\r\n");
    state.output_dir = padded_output_dir(dir.path().string());
    open_result_files(state);
    close_result_files(state);
    EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_header);
    EXPECT_EQ(read_bytes(dir / "currents.dat"), "");
}

TEST_F(ResultFiles, LeadingBlanksOfTheDirectoryAreIgnored) {
    state.output_dir = padded_output_dir("   " + dir.path().string());
    open_result_files(state);
    close_result_files(state);
    EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_header);
    EXPECT_TRUE(fs::exists(dir / "currents.dat"));
}

TEST_F(ResultFiles, UnopenableDirectoryEndsTheRunNamingUnitAndPath) {
    const std::string missing = (dir / "missing").string();
    state.output_dir = padded_output_dir(missing);
    const run_error failure = open_failure(state);
    EXPECT_EQ(failure.status(), exit_status::file_not_found);
    const std::string message = failure.what();
    EXPECT_NE(message.find("unit 21"), std::string::npos) << message;
    EXPECT_NE(message.find(missing + "/escat.dat"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ResultFiles, UnwritableDirectoryEndsTheRunWithPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    state.output_dir = padded_output_dir(dir.path().string());
    EXPECT_EQ(open_failure(state).status(), exit_status::permission_denied);
}

TEST_F(ResultFiles, CurrentsFailureLeavesEscatWithItsHeader) {
    fs::create_directory(dir / "currents.dat");
    write_bytes(dir / "escat.dat", std::string(300, 'x'));
    state.output_dir = padded_output_dir(dir.path().string());
    const run_error failure = open_failure(state);
    EXPECT_NE(failure.status(), 0);
    const std::string message = failure.what();
    EXPECT_NE(message.find("unit 22"), std::string::npos) << message;
    EXPECT_NE(message.find("currents.dat"), std::string::npos) << message;
    EXPECT_EQ(state.unit_escat, 21);
    text_io::close_all_units();  // as the run does when it ends on the error
    EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_header);
}

// The whole program: a run with no frequency leaves exactly the header in
// escat.dat and an empty currents.dat, whatever an earlier run left there.
TEST(ResultFilesRun, RunWithoutFrequenciesReplacesEarlierResults) {
    scratch_directory dir;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    write_bytes(out / "escat.dat", escat_header + std::string(98, '1') + "\r\n" + std::string(98, '2') + "\r\n");
    write_bytes(out / "currents.dat", std::string(28, '3') + "\r\n");
    write_bytes(dir / "input.dat", "0.5\n3\n1e9\n2e9\n0\n0\n0\n1.0 0.0\n" + out.string() + "\n1\n");
    const auto result = testing_support::run_quorvane(dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_bytes(out / "escat.dat"), escat_header);
    EXPECT_EQ(read_bytes(out / "currents.dat"), "");
}

// A directory line with a NUL byte names no directory: the run ends at the
// open of escat.dat and writes no file named after the part before the NUL.
TEST(ResultFilesRun, DirectoryWithANulByteEndsWithStatus30) {
    scratch_directory dir;
    write_bytes(dir / "input.dat", "0.5\n3\n1e9\n2e9\n1\n0\n0\n1.0 0.0\nab" + std::string(1, '\0') + "cd\n1\n");
    const auto result = testing_support::run_quorvane(dir.path());
    EXPECT_EQ(result.exit_status, exit_status::open_failure);
    EXPECT_NE(result.err.find("ab\\0cd/escat.dat, unit 21"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "ab"));
}

TEST(ResultFilesRun, MissingOutputDirectoryEndsWithStatus29) {
    scratch_directory dir;
    const std::string missing = (dir / "no such dir").string();
    write_bytes(dir / "input.dat", "0.5\n3\n1e9\n2e9\n2\n0\n0\n1.0 0.0\n" + missing + "\n1\n");
    const auto result = testing_support::run_quorvane(dir.path());
    EXPECT_EQ(result.exit_status, exit_status::file_not_found);
    EXPECT_NE(result.err.find("unit 21"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(missing + "/escat.dat"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace quorvane
