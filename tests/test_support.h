// Shared helpers of the tests: a scratch directory per test, running the real
// binary in it, reading files as bytes, catching console records, and a run
// state for one frequency built by the program's own stages.
#pragma once

#include "run_state.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes out of scope.
class scratch_directory {
public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct run_result {
    int exit_status = -1;  // -1 when a signal ended the run
    std::string out;       // standard output, bytes
    std::string err;       // standard error, bytes
    int signal = 0;        // the signal that ended the run, 0 when it exited
};

// Runs the built quorvane binary with `directory` as working directory and
// `input` as its standard input (empty: standard input at end of file).
run_result run_quorvane(const std::filesystem::path& directory, const std::string& input = "");

// The built quorvane binary running in `directory` while the test holds its
// standard input and output, both pipes (standard error goes to a file). It
// starts with the system's default action for every signal the test may
// send, and with a broken pipe's signal at its default too. While the object
// lives the test process ignores that signal itself, so that writing to a
// program that has ended fails instead of ending the test.
class running_quorvane {
public:
    explicit running_quorvane(const std::filesystem::path& directory);
    ~running_quorvane();  // a run still going is killed
    running_quorvane(const running_quorvane&) = delete;
    running_quorvane& operator=(const running_quorvane&) = delete;

    // Writes `text` to its standard input.
    void send(const std::string& text);
    // Reads its standard output until `text` has appeared `count` times in
    // all; false when the output ends first or after 120 s.
    bool wait_for(const std::string& text, std::size_t count = 1);
    // Stops reading its standard output: the read end of the pipe is closed.
    void close_output();
    void send_signal(int number);
    int pid() const { return pid_; }
    // Ends its standard input and waits for the end of the run, reading what
    // it still writes; after 120 s it is killed. The result's output is all
    // that was read.
    run_result finish();

private:
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::filesystem::path error_file_;
    std::string out_;
    struct sigaction old_pipe_action_ {};
    bool read_some(int timeout_ms);
};

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// The path of a file under tests/fixtures.
std::filesystem::path fixture(const std::string& name);

// Console records (and the pause prompts) go to `text` while the object lives.
class console_capture {
public:
    console_capture();
    ~console_capture();
    console_capture(const console_capture&) = delete;
    console_capture& operator=(const console_capture&) = delete;
    std::string text;
};

// The records of `bytes`, each without its CR LF. Bytes after the last
// record end are a test failure.
std::vector<std::string> records_of(const std::string& bytes);

// The numbers written one after another in `text`, up to the first thing
// that does not read as a number.
std::vector<double> numbers_in(const std::string& text);

// output_dir as the parameter file gives it: the text, blank-padded to 2048.
std::string padded_output_dir(const std::string& dir);

// Runs the shell command `command` in `dir`, in which $Q names the quorvane
// binary (`exec "$Q"` runs it plainly), under an address-space limit of
// `kilobytes` (ulimit -v; 0: none), with standard input /dev/null and its
// output in .stdout and .stderr there; returns its exit status (-1 when it
// ended by a signal). A run still going after `seconds` is ended by
// `timeout` (status 124), so a hang fails the test instead of holding it.
int run_by_shell(const scratch_directory& dir, const std::string& command, long kilobytes = 0, int seconds = 300);

// What a program started by start_quorvane_on gets besides its descriptors;
// each 0 leaves the setting as it is.
struct child_settings {
    std::uint64_t file_size = 0;  // the limit on the size of a file it writes (ulimit -f)
    std::uint64_t open_files = 0; // the limit on its open files (ulimit -n)
    int ignored = 0;              // a signal it starts ignoring
};

// Starts the quorvane binary in `dir` on the descriptors `input`, `output`
// and `error` as its standard input, output and error, with no other
// descriptor open, every signal at its default but `settings.ignored` and
// none blocked, under the limits of `settings`. Returns its process number;
// the caller waits for it.
int start_quorvane_on(const std::filesystem::path& dir, int input, int output, int error,
                      const child_settings& settings = {});

// Copies the built quorvane executable and the program library it loads
// into `directory`, side by side as in the build tree (so the copy runs as
// a moved build tree does, whoever may read the build tree); returns the
// copied executable's path.
std::filesystem::path copy_of_program(const std::filesystem::path& directory);

// How often `piece` stands in `text`, without overlaps.
std::size_t count_of(const std::string& text, const std::string& piece);

// The first `count` records of `bytes`, with their line ends (all of them
// when there are fewer).
std::string first_records(const std::string& bytes, std::size_t count);

// The result files of a run of `input` left alone, for comparison with a
// run that was disturbed; a run that does not end with 0 fails the test.
struct finished_run {
    std::string escat, currents;
    explicit finished_run(const std::string& input);
};

// The record escat.dat starts with.
extern const std::string escat_header;

// What a one-frequency run is asked for, as input.dat would give it (the
// angle in degrees).
struct one_frequency_setup {
    double radius = 0.5;
    std::int32_t segments = 0;
    double frequency = 300e6;
    double angle_degrees = 0.0;
    double receiver_x = 0.0;
    double receiver_y = 0.0;
    std::int32_t method = 1;
};

// A run state for one frequency, built the way a run builds it: the
// parameters, the matching points, then prepare_run, which opens escat.dat
// and currents.dat on free units in a scratch directory and creates the
// frequency table and the working storage. The frequency is the current one.
// The files are closed when the object goes.
class one_frequency_run {
public:
    explicit one_frequency_run(const one_frequency_setup& setup);
    ~one_frequency_run();
    one_frequency_run(const one_frequency_run&) = delete;
    one_frequency_run& operator=(const one_frequency_run&) = delete;

    // Fills the system, quietly.
    void fill();
    // Fills and solves the system, quietly.
    void solve();
    // Closes escat.dat (the first call) and returns its records after the
    // header, which is checked.
    std::string escat();
    // Closes currents.dat (the first call) and returns its bytes.
    std::string currents();

    scratch_directory dir;
    run_state state;

private:
    bool escat_open_ = true;
    bool currents_open_ = true;
};

// A linear system: an N by N matrix column by column and a right-hand side.
struct linear_system {
    std::int32_t n = 0;
    std::vector<complex> matrix;
    std::vector<complex> rhs;
};

// The cylinder's own system as the fill makes it: R = 0.5 m, 300 MHz, N
// segments, incidence 30 degrees.
linear_system cylinder_system(std::int32_t n);

// x with matrix x = rhs, by LU factorisation and substitution.
std::vector<complex> direct_solution(std::int32_t n, std::vector<complex> matrix, std::vector<complex> rhs);

// |x - reference| / |reference| over the elements of `reference`.
double relative_difference(const complex* x, const std::vector<complex>& reference);

}  // namespace quorvane::testing_support
