#include "main.h"

#include "run_error.h"
#include "test_support.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvane {
namespace {

using testing_support::read_bytes;
using testing_support::scratch_directory;

// Whatever stops a run, the entry point closes every unit (the records
// written so far stay in the file), writes one line on standard error and
// ends with the failure's status: a run error's own, 41 for storage that
// cannot be had anywhere in the program, 1 for anything else.
TEST(EndOfRun, EveryFailureClosesTheUnitsAndGivesItsStatus) {
    struct failure_case {
        const char* name;
        std::exception_ptr failure;
        int status;
        std::string message;
    };
    const failure_case cases[] = {
        {"run error", std::make_exception_ptr(run_error(exit_status::end_of_file, "end of file")),
         exit_status::end_of_file, "quorvane: end of file\n"},
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), exit_status::no_memory,
         "quorvane: insufficient memory\n"},
        {"other exception", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error))),
         exit_status::other_failure, "quorvane: the run failed: Input/output error\n"},
        {"not an exception", std::make_exception_ptr(7), exit_status::other_failure, "quorvane: the run failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory dir;
        constexpr int unit = 31;
        text_io::open_output(unit, (dir / "results.dat").string());
        text_io::write_record(unit, "a record");
        // Standard error into a file while the run ends.
        const int saved = ::dup(2);
        const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        const int status = end_of_run(c.failure);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(err);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(read_bytes(dir / "stderr"), c.message);
        EXPECT_FALSE(text_io::is_connected(unit));
        EXPECT_EQ(read_bytes(dir / "results.dat"), "a record\r\n");
    }
}

}  // namespace
}  // namespace quorvane
