#include "result_files.h"

#include "message_text.h"
#include "run_error.h"
#include "test_support.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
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
    const std::vector<int> all_but_100(all.begin(), all.end() - 1);
    const unit_case cases[] = {
        {{}, 0, 21},
        {{11, 20, 101}, 0, 21},  // numbers outside 21..100 do not matter
        {{21}, 0, 22},
        {{21, 22, 24}, 0, 23},
        {all_but_100, 0, 100},   // the last number is searched too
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
    const std::string absent = (dir / "absent").string();
    temporary_directory_setting setting(absent);
    std::int32_t unit = 0;
    find_free_unit(unit);
    EXPECT_EQ(unit, 0);

    state.output_dir = padded_output_dir(dir.path().string());
    const run_error failure = open_failure(state);
    EXPECT_EQ(failure.status(), exit_status::open_failure);
    const std::string message = failure.what();
    EXPECT_EQ(message.rfind("cannot open escat.dat: no unit number from 21 to 100 is free", 0), 0u) << message;
    EXPECT_NE(message.find("directory for temporary files, \"" + absent + "\""), std::string::npos) << message;
    EXPECT_FALSE(text_io::is_connected(0));
    EXPECT_FALSE(fs::exists(dir / "escat.dat"));
}

// Every number from 21 to 100 taken: the run ends, and nothing is opened on
// the unit variable's start-up value.
TEST_F(ResultFiles, NoFreeUnitWhenEveryNumberIsConnected) {
    for (int u = 21; u <= 100; ++u) text_io::open_output(u, (dir / ("unit" + std::to_string(u))).string());
    state.output_dir = padded_output_dir(dir.path().string());
    const run_error failure = open_failure(state);
    EXPECT_EQ(failure.status(), exit_status::open_failure);
    EXPECT_NE(std::string(failure.what()).find("no unit number from 21 to 100 is free"), std::string::npos)
        << failure.what();
    EXPECT_FALSE(text_io::is_connected(0));
    EXPECT_FALSE(fs::exists(dir / "escat.dat"));
}

TEST(ResultPath, JoinsTheDirectoryWithoutItsTrailingBlanks) {
    struct path_case {
        std::string output_dir, expected;
    };
    const path_case cases[] = {
        {padded_output_dir("out"), "out/escat.dat"},
        {padded_output_dir("/tmp/run 1"), "/tmp/run 1/escat.dat"},   // inner blanks stay
        {padded_output_dir("  lead"), "  lead/escat.dat"},           // leading blanks are the open's to drop
        {padded_output_dir("dir/"), "dir//escat.dat"},               // a doubled separator is left alone
        {padded_output_dir(""), "/escat.dat"},                       // blanks only: the root
        {"short", "short/escat.dat"},                     // a directory not padded at all
    };
    for (const auto& c : cases) EXPECT_EQ(result_path(c.output_dir, "escat.dat"), c.expected);
    EXPECT_EQ(result_path(padded_output_dir("a"), "currents.dat"), "a/currents.dat");
}

// The path of a result file, whose field holds 2048 characters: a longer one
// is refused, as cut it would name another file.
TEST(ResultPath, PathLongerThanItsFieldIsRefused) {
    struct length_case {
        std::size_t dir_length;
        const char* file_name;
        bool refused;
    };
    const length_case cases[] = {
        {2038, "escat.dat", false},    // 2048 characters
        {2039, "escat.dat", true},     // 2049
        {2035, "currents.dat", false}, // 2048
        {2036, "currents.dat", true},  // 2049
        {2048, "escat.dat", true},     // the longest directory line
    };
    for (const auto& c : cases) {
        const std::string dir = "/" + std::string(c.dir_length - 1, 'd');
        SCOPED_TRACE(std::string(c.file_name) + " in a directory of " + std::to_string(c.dir_length));
        try {
            const std::string path = result_path(padded_output_dir(dir), c.file_name);
            EXPECT_FALSE(c.refused) << "accepted";
            EXPECT_EQ(path, dir + "/" + c.file_name);
        } catch (const run_error& failure) {
            EXPECT_TRUE(c.refused) << failure.what();
            EXPECT_EQ(failure.status(), exit_status::open_failure);
            const std::string message = failure.what();
            const std::string length = std::to_string(c.dir_length + 1 + std::string(c.file_name).size());
            EXPECT_EQ(message.rfind("cannot open " + std::string(c.file_name) + ": the path is too long, " + length +
                                        " characters where at most 2048 are allowed (output directory \"/ddd",
                                    0),
                      0u)
                << message;
            EXPECT_LT(message.size(), 300u) << "the directory is shown shortened";
        }
    }
}

// Bytes of the directory line that cannot be shown are escaped in the
// message, and a long directory is cut there.
TEST(ResultPath, TooLongDirectoryIsShownEscapedAndShortened) {
    const std::string dir = "/run\t1\x01\xC3\xA9/" + std::string(2100, 'x');
    try {
        result_path(padded_output_dir(dir).substr(0, 2048), "escat.dat");
        FAIL() << "accepted";
    } catch (const run_error& failure) {
        const std::string message = failure.what();
        EXPECT_NE(message.find("(output directory \"/run\\x091\\x01\\xC3\\xA9/xxx"), std::string::npos) << message;
        EXPECT_NE(message.find("...\", 2048 characters)"), std::string::npos) << message;
        for (char c : message) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << message;
    }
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
    write_bytes(dir / "file.txt", "not a directory");
    const std::string cases[] = {
        (dir / "missing").string(),
        (dir / "file.txt" / "out").string(),  // runs through a regular file
    };
    for (const auto& directory : cases) {
        SCOPED_TRACE(directory);
        state.output_dir = padded_output_dir(directory);
        const run_error failure = open_failure(state);
        EXPECT_EQ(failure.status(), exit_status::file_not_found);
        const std::string message = failure.what();
        EXPECT_NE(message.find("unit 21"), std::string::npos) << message;
        EXPECT_NE(message.find(directory + "/escat.dat"), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(directory));
    }
    EXPECT_EQ(read_bytes(dir / "file.txt"), "not a directory");
}

// A path that cannot be opened is shown with its unprintable bytes escaped.
TEST_F(ResultFiles, UnopenablePathIsShownEscaped) {
    const std::string missing = (dir / "no\tsuch\xE9").string();
    state.output_dir = padded_output_dir(missing);
    const run_error failure = open_failure(state);
    EXPECT_EQ(failure.status(), exit_status::file_not_found);
    const std::string message = failure.what();
    EXPECT_NE(message.find(dir.path().string() + "/no\\x09such\\xE9/escat.dat, unit 21"), std::string::npos)
        << message;
}

// The whole program, run by a user who may not write into the output
// directory: the superuser may write anywhere, so when the test runs as
// root the program runs under the unprivileged user id 65534 (its group
// too), in a directory that user owns and enters, from a copy of the
// executable and its program library there, which that user owns (the
// build tree may be closed to that user, as under a 0700 home directory).
TEST_F(ResultFiles, UnwritableDirectoryEndsTheRunWithPermissionDenied) {
    const bool as_root = ::geteuid() == 0;
    // As root the directory is made under /tmp, which every user may enter,
    // whatever TMPDIR names.
    std::optional<temporary_directory_setting> open_to_everyone;
    if (as_root) open_to_everyone.emplace("/tmp");
    const scratch_directory run_dir;
    const fs::path binary = testing_support::copy_of_program(run_dir.path());
    const fs::path library = run_dir / fs::path(QUORVANE_PROGRAM_LIBRARY).filename();
    const fs::path out = run_dir / "out";
    fs::create_directory(out);
    write_bytes(run_dir / "input.dat", "0.5\n3\n1e9\n2e9\n1\n0\n0\n1.0 0.0\n" + out.string() + "\n1\n");
    const uid_t nobody = 65534;
    if (as_root) {
        for (const fs::path& owned : {run_dir.path(), out, run_dir / "input.dat", binary, library})
            ASSERT_EQ(::chown(owned.c_str(), nobody, nobody), 0) << owned;
    }
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int stdout_file = ::open((run_dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int stderr_file = ::open((run_dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || stdout_file < 0 || stderr_file < 0 || ::dup2(in, 0) < 0 || ::dup2(stdout_file, 1) < 0 ||
            ::dup2(stderr_file, 2) < 0)
            ::_exit(126);
        // What went wrong before the program ran goes to its standard error.
        const auto give_up = [](const char* why) {
            (void)!::write(2, why, std::strlen(why));
            ::_exit(126);
        };
        if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            give_up("test: cannot change to user 65534\n");
        if (::chdir(run_dir.path().c_str()) != 0) give_up("test: user 65534 cannot enter the temporary directory\n");
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        give_up("test: cannot run the copy of the program\n");
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    const std::string err = read_bytes(run_dir / ".stderr");
    EXPECT_EQ(WEXITSTATUS(raw), exit_status::permission_denied) << err;
    EXPECT_NE(err.find(out.string() + "/escat.dat"), std::string::npos) << err;
    EXPECT_NE(err.find("unit 21"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(out / "escat.dat"));
    EXPECT_FALSE(fs::exists(out / "currents.dat"));
}

// currents.dat cannot be opened: the run ends before either file is emptied,
// so escat.dat keeps what an earlier run left in it.
TEST_F(ResultFiles, CurrentsFailureLeavesEscatAsItWas) {
    fs::create_directory(dir / "currents.dat");
    write_bytes(dir / "escat.dat", std::string(300, 'x'));
    state.output_dir = padded_output_dir(dir.path().string());
    const run_error failure = open_failure(state);
    EXPECT_EQ(failure.status(), exit_status::open_failure);
    const std::string message = failure.what();
    EXPECT_NE(message.find("unit 22"), std::string::npos) << message;
    EXPECT_NE(message.find("currents.dat"), std::string::npos) << message;
    EXPECT_EQ(state.unit_escat, 21);
    text_io::close_all_units();  // as the run does when it ends on the error
    EXPECT_EQ(read_bytes(dir / "escat.dat"), std::string(300, 'x'));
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
    EXPECT_NE(result.err.find("ab\\x00cd/escat.dat, unit 21"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "ab"));
}

// A directory (created under `base`) whose path is exactly `length` characters.
fs::path directory_of_length(const fs::path& base, std::size_t length) {
    std::string path = base.string();
    while (path.size() < length) {
        const std::size_t room = length - path.size() - 1;  // after the separator
        std::size_t part = room > 200 ? 200 : room;
        if (room - part == 1) --part;  // leave room for a separator and a name
        path += "/" + std::string(part, 'd');
        fs::create_directory(path);
    }
    return path;
}

// A directory whose result paths would be cut: the run ends with 30 before
// it opens anything, so neither the files that the cut paths name nor an
// escat.dat of an earlier run are touched.
TEST(ResultFilesRun, PathTooLongEndsWithStatus30BeforeAnyFileIsOpened) {
    struct long_case {
        std::size_t length;
        const char* refused;                  // the file whose path is too long
        std::vector<std::string> existing;    // files of an earlier run, the cut names among them
    };
    const long_case cases[] = {
        {2040, "escat.dat", {"escat.d", "current"}},
        {2036, "currents.dat", {"escat.dat", "currents.da"}},  // escat.dat would fit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        scratch_directory dir;
        const fs::path out = directory_of_length(dir.path(), c.length);
        ASSERT_EQ(out.string().size(), c.length);
        for (const auto& name : c.existing) write_bytes(out / name, "earlier results\r\n");
        write_bytes(dir / "input.dat", "0.5\n3\n1e9\n2e9\n1\n0\n0\n1.0 0.0\n" + out.string() + "\n1\n");
        const auto result = testing_support::run_quorvane(dir.path());
        EXPECT_EQ(result.exit_status, exit_status::open_failure) << result.err;
        EXPECT_EQ(result.err.rfind("quorvane: cannot open " + std::string(c.refused) + ": the path is too long", 0), 0u)
            << result.err;
        EXPECT_LT(result.err.size(), 300u) << result.err;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++files;
        EXPECT_EQ(files, c.existing.size());
        for (const auto& name : c.existing) EXPECT_EQ(read_bytes(out / name), "earlier results\r\n") << name;
    }
}

// A directory line longer than the 2048 characters kept would, cut, name
// another directory than the line does, unless what is beyond them is
// blanks: the run ends with 30 before either result file is opened, and
// the directory that the cut line names is left alone.
TEST(ResultFilesRun, DirectoryLineLongerThanItsFieldIsRefusedUnlessTheRestIsBlank) {
    struct line_case {
        std::string beyond;  // after "out" and 2045 blanks
        bool refused;
    };
    const line_case cases[] = {{"X", true}, {"\t", true}, {"   ", false}, {"", false}};
    const std::string earlier = escat_header + "  an earlier row\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(escaped(c.beyond));
        scratch_directory dir;
        fs::create_directory(dir / "out");
        write_bytes(dir / "out" / "escat.dat", earlier);
        write_bytes(dir / "input.dat",
                    "0.5\n3\n1e9\n2e9\n1\n0\n0\n1.0 0.0\nout" + std::string(2045, ' ') + c.beyond + "\n1\n");
        const auto result = testing_support::run_quorvane(dir.path());
        if (c.refused) {
            EXPECT_EQ(result.exit_status, exit_status::open_failure);
            EXPECT_EQ(result.err, "quorvane: cannot open escat.dat: the output directory line is too long, 2049 "
                                  "characters (blanks at its end aside) where at most 2048 are kept, and cut it "
                                  "would name another directory (output directory \"out\")\n");
            EXPECT_EQ(read_bytes(dir / "out" / "escat.dat"), earlier);
            EXPECT_FALSE(fs::exists(dir / "out" / "currents.dat"));
        } else {
            EXPECT_EQ(result.exit_status, 0) << result.err;
            EXPECT_EQ(testing_support::records_of(read_bytes(dir / "out" / "escat.dat")).size(), 2u);
            EXPECT_EQ(testing_support::records_of(read_bytes(dir / "out" / "currents.dat")).size(), 3u);
        }
    }
}

// escat.dat, currents.dat and input.dat must be three different files: a
// link that makes two of them one file (both result tables in one file, or
// the results over the parameters) ends the run with 30, naming both,
// before either result file is emptied. A character device may serve both
// result files.
TEST(ResultFilesRun, ResultFilesAndInputDatMustBeThreeDifferentFiles) {
    struct link {
        std::string name;    // in out/
        std::string target;  // as the link holds it
        bool hard;
    };
    struct link_case {
        const char* what;
        std::vector<link> links;
        std::string refused;  // what the message says, empty when the run completes
    };
    const std::string same = "out/currents.dat, unit 22: it is the same file as out/escat.dat, unit 21";
    const link_case cases[] = {
        {"currents.dat a symbolic link to escat.dat", {{"currents.dat", "escat.dat", false}}, same},
        {"currents.dat a hard link to escat.dat", {{"currents.dat", "out/escat.dat", true}}, same},
        {"escat.dat a link to input.dat", {{"escat.dat", "../input.dat", false}},
         "out/escat.dat, unit 21: it is the same file as input.dat"},
        {"currents.dat a link to input.dat", {{"currents.dat", "../input.dat", false}},
         "out/currents.dat, unit 22: it is the same file as input.dat"},
        {"both links to /dev/null", {{"escat.dat", "/dev/null", false}, {"currents.dat", "/dev/null", false}}, ""},
    };
    const std::string input = "0.5\n3\n1e9\n2e9\n2\n0\n0\n1.0 0.0\nout\n1\n";
    const std::string earlier = escat_header + "  an earlier row\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        fs::create_directory(dir / "out");
        write_bytes(dir / "input.dat", input);
        write_bytes(dir / "out" / "escat.dat", earlier);
        for (const auto& l : c.links) {
            if (!l.hard) fs::remove(dir / "out" / l.name);
            if (l.hard)
                fs::create_hard_link(dir / l.target, dir / "out" / l.name);
            else
                fs::create_symlink(l.target, dir / "out" / l.name);
        }
        const auto result = testing_support::run_quorvane(dir.path());
        EXPECT_EQ(read_bytes(dir / "input.dat"), input);
        if (c.refused.empty()) {
            EXPECT_EQ(result.exit_status, 0) << result.err;
            for (const auto& l : c.links) EXPECT_TRUE(fs::is_symlink(dir / "out" / l.name)) << l.name;
            continue;
        }
        EXPECT_EQ(result.exit_status, exit_status::open_failure);
        EXPECT_EQ(result.err, "quorvane: cannot open " + c.refused +
                                  " (a link to it); escat.dat, currents.dat and input.dat must be three different "
                                  "files\n");
        if (!fs::is_symlink(dir / "out" / "escat.dat")) {
            EXPECT_EQ(read_bytes(dir / "out" / "escat.dat"), earlier);
        }
    }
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
