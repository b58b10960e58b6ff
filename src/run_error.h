// run_error: the one way a run ends early.
//
// Every failure that stops the run (a bad parameter file, a result file that
// cannot be opened or written, storage that cannot be obtained) is thrown as a
// run_error carrying the process exit status and one line of text for the
// user. The program library's entry point (main.cpp, end_of_run) catches it:
// it closes every open unit (so the records already written stay in their
// files), reports the message and returns the status. On its way there one
// stage catches it and throws it on: read_parameters closes input.dat first.
// Tests and the fuzzer catch it in-process.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

// Exit statuses of the failures the run can meet.
namespace exit_status {
inline constexpr int end_of_file = 24;          // a read ran past the end of input.dat
inline constexpr int syntax_error = 59;         // a value breaks the free-format number syntax
inline constexpr int conversion_error = 64;     // a value cannot be converted to its parameter's type
inline constexpr int no_memory = 41;            // storage for an array cannot be obtained
inline constexpr int size_overflow = 179;       // the byte size of an array overflows 64 bits
inline constexpr int permission_denied = 9;     // a file cannot be opened: no permission
inline constexpr int file_not_found = 29;       // a file cannot be opened: missing directory
inline constexpr int open_failure = 30;         // a file cannot be opened for another reason
inline constexpr int write_failure = 38;        // a record cannot be written
inline constexpr int other_failure = 1;         // the program cannot be loaded, or fails in another way
}  // namespace exit_status

class run_error : public std::runtime_error {
public:
    run_error(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

}  // namespace quorvane
