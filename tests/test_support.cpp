/*
 * Implements the shared test helpers: scratch directories, byte-level file reading and writing,
 * running the built binary, parsing records and numbers, and a one-frequency run state built
 * through the program's own stages. run_quorvane runs the binary to completion through the shell,
 * with files as its three streams. running_quorvane forks and execs it over two pipes; send,
 * wait_for and finish share the descriptors and the buffer out_, which read_some fills. finish
 * closes input and reaps the process, so the destructor only kills a run that was never finished.
 * one_frequency_run builds the geometry before prepare_run, and its escat and currents close their
 * unit before reading the file.
 */
#include "test_support.h"

#include "fill.h"
#include "geometry.h"
#include "lapack.h"
#include "run_error.h"
#include "run_storage.h"
#include "solve.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace quorvane::testing_support {

scratch_directory::scratch_directory() {
    // mkdtemp replaces the six X characters in place, so the pattern lives in a writable string
    // that then becomes the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

scratch_directory::~scratch_directory() {
    std::error_code ignored;
    // Owner permissions are added back first, so a test that stripped them from the directory does
    // not block removal; errors are swallowed so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(QUORVANE_FIXTURES) / name; }

run_result run_quorvane(const std::filesystem::path& directory, const std::string& input) {
    const std::filesystem::path in = directory / ".stdin";
    const std::filesystem::path out = directory / ".stdout";
    const std::filesystem::path err = directory / ".stderr";
    write_bytes(in, input);
    // The program's streams go through dot-named files inside the directory, which are read and
    // then removed so they do not stay among the run's own files.
    const std::string command = "cd '" + directory.string() + "' && '" + std::string(QUORVANE_BINARY) +
                                "' < .stdin > .stdout 2> .stderr";
    const int raw = std::system(command.c_str());
    run_result result;
    // std::system returns a wait status: a normal exit gives its code and signal 0; a signal gives
    // exit_status -1 and the signal number.
    result.exit_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    result.out = read_bytes(out);
    result.err = read_bytes(err);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}

running_quorvane::running_quorvane(const std::filesystem::path& directory) : error_file_(directory / ".stderr") {
    // The previous SIGPIPE action is saved in old_pipe_action_ so the destructor can restore it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe_action_);
    int in[2];
    int out[2];
    // All four ends are close-on-exec; dup2 clears that flag on descriptors 0 and 1, so the exec'd
    // program keeps only those copies.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Any failure while the child sets up its streams exits with 127 before exec.
        const int err = ::open(error_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::chdir(directory.c_str()) != 0 || err < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 ||
            ::dup2(err, 2) < 0)
            ::_exit(127);
        // The child inherits the test's ignored SIGPIPE, and an ignored disposition survives exec,
        // so SIGPIPE and SIGTERM are reset to default and the mask is cleared.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::execl(QUORVANE_BINARY, QUORVANE_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps the write end of stdin and the read end of stdout; the child's ends were
    // closed above, so a read sees end of file once the program exits.
    input_ = in[1];
    output_ = out[0];
}

running_quorvane::~running_quorvane() {
    // Killed and then reaped, so no zombie is left behind; pid_ is -1 after finish, which skips
    // this step.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    ::sigaction(SIGPIPE, &old_pipe_action_, nullptr);
    std::error_code ignored;
    std::filesystem::remove(error_file_, ignored);
}

void running_quorvane::send(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // write may take only part of the text, so the loop resumes at the offset already sent.
        const ssize_t count = ::write(input_, text.data() + sent, text.size() - sent);
        if (count < 0 && errno == EINTR) continue;
        // With SIGPIPE ignored, writing to an ended program fails with EPIPE instead of killing
        // the test.
        if (count <= 0) return;  // the program has gone: what it did shows in its result
        sent += static_cast<std::size_t>(count);
    }
}

// Reads what standard output has within `timeout_ms`; false at its end or
// when nothing came.
bool running_quorvane::read_some(int timeout_ms) {
    if (output_ < 0) return false;
    pollfd ready{output_, POLLIN, 0};
    // A timeout or a poll error returns false and leaves output_ open for the next try.
    if (::poll(&ready, 1, timeout_ms) <= 0) return false;
    char block[65536];
    const ssize_t count = ::read(output_, block, sizeof block);
    // End of file or a read error closes the pipe and sets output_ to -1, which stops wait_for and
    // finish from reading.
    if (count <= 0) {
        ::close(output_);
        output_ = -1;
        return false;
    }
    out_.append(block, static_cast<std::size_t>(count));
    return true;
}

bool running_quorvane::wait_for(const std::string& text, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto found = [&] {
        std::size_t seen = 0;
        // Counts non-overlapping occurrences over all the output so far, on each pass; for example
        // "ab" twice is found in "xabab".
        for (auto at = out_.find(text); at != std::string::npos; at = out_.find(text, at + text.size())) ++seen;
        return seen >= count;
    };
    while (!found()) {
        if (output_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
        read_some(100);
    }
    return true;
}

void running_quorvane::close_output() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

void running_quorvane::send_signal(int number) { ::kill(pid_, number); }

run_result running_quorvane::finish() {
    // Closing standard input lets the program see the end of its input.
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int raw = 0;
    for (;;) {
        // The process is polled with WNOHANG while output is read, so a program blocked on a full
        // stdout pipe can still make progress and end.
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run did not end within 120 s: killed";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &raw, 0);
            break;
        }
        // The 10 ms sleep happens only after output has ended, when read_some returns at once;
        // otherwise poll's 100 ms wait paces the loop.
        if (!read_some(100) && output_ < 0) ::usleep(10000);
    }
    pid_ = -1;
    // Zero-timeout reads drain whatever the program wrote before it exited.
    while (read_some(0)) {
    }
    run_result result;
    result.exit_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    result.out = out_;
    result.err = read_bytes(error_file_);
    return result;
}

console_capture::console_capture() { text_io::capture_console(&text); }
console_capture::~console_capture() { text_io::capture_console(nullptr); }

std::vector<std::string> records_of(const std::string& bytes) {
    std::vector<std::string> records;
    std::size_t from = 0;
    // Example: "a\r\nb" yields {"a"}, and from stops at 3 against a size of 4, which the check
    // below reports.
    for (std::size_t end; (end = bytes.find("\r\n", from)) != std::string::npos; from = end + 2)
        records.push_back(bytes.substr(from, end - from));
    EXPECT_EQ(from, bytes.size()) << "bytes after the last record end";
    return records;
}

std::vector<double> numbers_in(const std::string& text) {
    std::vector<double> values;
    const char* at = text.c_str();
    // strtod skips leading whitespace and sets end to at when nothing converts; for example " 1.5
    // 2e3 x" gives {1.5, 2000}.
    for (char* end;; at = end) {
        const double value = std::strtod(at, &end);
        if (end == at) break;
        values.push_back(value);
    }
    return values;
}

std::string padded_output_dir(const std::string& dir) {
    std::string text(output_dir_length, ' ');
    text.replace(0, dir.size(), dir);
    return text;
}

const std::string escat_header =
    "  %    freq " + std::string(15, ' ') + "Einc" + std::string(20, ' ') + "Esc" + std::string(20, ' ') + "Etot\r\n";

one_frequency_run::one_frequency_run(const one_frequency_setup& setup) {
    state.radius = setup.radius;
    state.segment_count = setup.segments;
    state.freq_min = setup.frequency;
    state.freq_max = setup.frequency;
    state.freq_count = 1;
    // Degrees to radians: 30 becomes about 0.5236.
    state.incidence_angle = (setup.angle_degrees * 3.141592653589793) / 180.0;
    state.receiver_x = setup.receiver_x;
    state.receiver_y = setup.receiver_y;
    state.output_dir = padded_output_dir(dir.path().string());
    state.solve_method = setup.method;
    build_geometry(state);
    prepare_run(state);
    // Set after prepare_run, making the first and only frequency the current one.
    state.freq_index = 1;
}

one_frequency_run::~one_frequency_run() {
    // The files the test has not read yet; a failing close has nothing to
    // tell here.
    try {
        // escat() and currents() clear these flags after closing, so a unit is never closed twice.
        if (escat_open_) text_io::close_unit(state.unit_escat);
        if (currents_open_) text_io::close_unit(state.unit_currents);
    } catch (const run_error&) {
    }
}

void one_frequency_run::fill() {
    console_capture quiet;
    fill_system(state);
}

void one_frequency_run::solve() {
    console_capture quiet;
    // solve fills on its own, so calling fill and then solve fills the system twice.
    fill_system(state);
    solve_system(state);
}

std::string one_frequency_run::escat() {
    if (escat_open_) text_io::close_unit(state.unit_escat);
    escat_open_ = false;
    const std::string bytes = read_bytes(dir / "escat.dat");
    EXPECT_EQ(bytes.substr(0, escat_header.size()), escat_header);
    // A file shorter than the header yields an empty string; the mismatch is already reported by
    // the check above.
    return bytes.size() < escat_header.size() ? std::string() : bytes.substr(escat_header.size());
}

std::string one_frequency_run::currents() {
    if (currents_open_) text_io::close_unit(state.unit_currents);
    currents_open_ = false;
    return read_bytes(dir / "currents.dat");
}

linear_system cylinder_system(std::int32_t n) {
    one_frequency_run run({.radius = 0.5, .segments = n, .frequency = 300e6, .angle_degrees = 30.0});
    run.fill();
    const run_state& s = run.state;
    // The vectors copy the matrix and excitation before the run, its state and its directory go at
    // return.
    return {n, std::vector<complex>(s.z_matrix.data(), s.z_matrix.data() + s.z_matrix.size()),
            std::vector<complex>(s.excitation.data(), s.excitation.data() + s.excitation.size())};
}

std::vector<complex> direct_solution(std::int32_t n, std::vector<complex> matrix, std::vector<complex> rhs) {
    std::vector<lapack_int> pivots(n);
    lapack_int info = 0;
    const lapack_int one = 1;
    // zgetrf overwrites matrix with its LU factors and zgetrs overwrites rhs with the solution;
    // both were taken by value, so the caller's vectors are unchanged.
    LAPACK_zgetrf(&n, &n, matrix.data(), &n, pivots.data(), &info);
    LAPACK_zgetrs("N", &n, &one, matrix.data(), &n, pivots.data(), rhs.data(), &n, &info);
    return rhs;
}

double relative_difference(const complex* x, const std::vector<complex>& reference) {
    double difference = 0.0;
    double size = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        difference += std::norm(x[i] - reference[i]);
        size += std::norm(reference[i]);
    }
    // Example: x = {1, 0} against reference {1, 1} gives sqrt(1 / 2), about 0.707; an all-zero
    // reference gives 0 / 0, a NaN.
    return std::sqrt(difference / size);
}

int run_by_shell(const scratch_directory& dir, const std::string& command, long kilobytes, int seconds) {
    // ulimit -v is added only for a positive limit; the command is run inside single quotes
    // through sh -c.
    const std::string limit = kilobytes > 0 ? "ulimit -v " + std::to_string(kilobytes) + " && " : "";
    // Q is set on the timeout command, so it reaches the environment of the shell that timeout
    // starts.
    const std::string shell = "cd '" + dir.path().string() + "' && Q='" + std::string(QUORVANE_BINARY) + "' timeout " +
                              std::to_string(seconds) + " sh -c '" + limit + command +
                              "' < /dev/null > .stdout 2> .stderr";
    const int raw = std::system(shell.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

int start_quorvane_on(const std::filesystem::path& dir, int input, int output, int error,
                      const child_settings& settings) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0)
            ::_exit(127);
        ::close_range(3, ~0U, 0);
        const std::pair<int, std::uint64_t> limits[] = {{RLIMIT_FSIZE, settings.file_size},
                                                        {RLIMIT_NOFILE, settings.open_files}};
        for (const auto& [resource, value] : limits) {
            const rlimit limit{value, value};
            // A zero setting is skipped; otherwise the soft and hard limits are both set to the
            // value.
            if (value != 0 && ::setrlimit(resource, &limit) != 0) ::_exit(127);
        }
        for (const int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) ::signal(number, SIG_DFL);
        // Applied after the loop above, so the chosen signal overrides its reset to default.
        if (settings.ignored != 0) ::signal(settings.ignored, SIG_IGN);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl(QUORVANE_BINARY, QUORVANE_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

std::filesystem::path copy_of_program(const std::filesystem::path& directory) {
    const std::filesystem::path library(QUORVANE_PROGRAM_LIBRARY);
    const std::filesystem::path binary(QUORVANE_BINARY);
    // Without copy options, copy_file throws when the target already exists.
    std::filesystem::copy_file(library, directory / library.filename());
    std::filesystem::copy_file(binary, directory / binary.filename());
    return directory / binary.filename();
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    // Example: "aa" is counted twice in "aaaa", never three times.
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

// The first `count` records of `bytes`, with their line ends.
std::string first_records(const std::string& bytes, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Example: "a\r\nb\r\n" with count 1 gives "a\r\n", and with count 3 gives all the bytes.
        end = bytes.find("\r\n", end);
        if (end == std::string::npos) return bytes;
        end += 2;
    }
    return bytes.substr(0, end);
}

finished_run::finished_run(const std::string& input) {
    // The directory is removed when the constructor ends, so the result files are read into
    // strings first.
    scratch_directory dir;
    write_bytes(dir / "input.dat", input);
    const run_result run = run_quorvane(dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    escat = read_bytes(dir / "escat.dat");
    currents = read_bytes(dir / "currents.dat");
}

}  // namespace quorvane::testing_support
