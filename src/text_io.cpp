#include "text_io.h"

#include "message_text.h"
#include "run_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvane::text_io {
namespace {

struct connection {
    int fd = -1;
    std::string name;
    bool scratch = false;
    bool regular = false;  // a regular file (not a pipe or a device)
    // A file written: its complete records not handed over yet, and the bytes
    // it holds (it was emptied when its writing started).
    std::string pending;
    std::uint64_t handed_over = 0;
    // A file read: the bytes read from it and not yet taken by read_line,
    // from `next` on, and whether its end has been met.
    std::string input;
    std::size_t next = 0;
    bool input_ended = false;
};

// Bytes asked of the system by one read of an input file.
constexpr std::size_t input_block = 65536;

std::map<int, connection>& units() {
    static std::map<int, connection> table;
    return table;
}

std::string* console_sink = nullptr;

// A file's name as messages show it: its unprintable bytes escaped, since a
// result path comes from the directory line of input.dat and may hold any
// byte.
std::string describe(int unit, const std::string& name) {
    return escaped(name) + ", unit " + std::to_string(unit);
}

int open_status(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return exit_status::permission_denied;
    case ENOENT:
    case ENOTDIR:
        return exit_status::file_not_found;
    default:
        return exit_status::open_failure;
    }
}

// Connects the open file `fd`, named `name`, to `unit`.
void connect(int unit, int fd, const std::string& name, bool scratch = false) {
    connection c;
    c.fd = fd;
    c.name = name;
    c.scratch = scratch;
    struct stat info {};
    c.regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    units()[unit] = std::move(c);
}

connection& connected(int unit) {
    auto it = units().find(unit);
    if (it == units().end())
        throw run_error(exit_status::open_failure, "unit " + std::to_string(unit) + " is not connected to a file");
    return it->second;
}

// Whether an interruption is held back by a hand-over (below).
bool interruption_held();
// This thread's signal mask, with the interruptions let through.
sigset_t mask_letting_interruptions_through();

// Waits until `fd` can take bytes. The interruptions are let through while
// it waits, also during a hand-over: one that is held, or that comes during
// the wait, ends it with EINTR. Returns 0 when the file may be written again,
// or an error number.
int wait_until_writable(int fd) {
    const sigset_t while_waiting = mask_letting_interruptions_through();
    if (interruption_held()) return EINTR;
    pollfd ready{fd, POLLOUT, 0};
    if (::ppoll(&ready, 1, nullptr, &while_waiting) >= 0) return 0;
    if (errno == EINTR) return interruption_held() ? EINTR : 0;
    return errno;
}

// Writes `bytes` to `fd` with as many write calls as the system needs,
// counting in `written` what it took. A descriptor set non-blocking (a
// console pipe, say, or a result file that is a pipe) whose reader is slow is
// waited for, not given up on, unless an interruption is held: then the
// write gives way to it. Returns 0, or the error number of the write that
// failed (EINTR when it gave way).
int write_all(int fd, std::string_view bytes, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            if (interruption_held()) return EINTR;
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const int error = wait_until_writable(fd); error != 0) return error;
            continue;
        }
        return count < 0 ? errno : ENOSPC;
    }
    return 0;
}

// The console's bytes, straight to standard output.
void put_console(std::string_view text) {
    std::size_t written = 0;
    if (const int error = write_all(STDOUT_FILENO, text, written); error != 0)
        throw run_error(exit_status::write_failure,
                        std::string("cannot write a record to standard output: ") + std::strerror(error));
}

// Gives the pending records of `c` to the system, which then holds them
// (handed_over counts them). Returns 0, or the error number of the write that
// failed, after which handed_over counts what the system took.
int write_pending(connection& c) {
    std::size_t written = 0;
    const int error = write_all(c.fd, c.pending, written);
    c.handed_over += written;
    c.pending.clear();
    return error;
}

// Cuts the regular file on `c` back to `size` bytes, what it held before a
// hand-over that failed, and drops its records not handed over. Best effort:
// a device or a pipe cannot be cut.
void cut_back(connection& c, std::uint64_t size) {
    c.pending.clear();
    if (!c.regular || c.handed_over <= size) return;
    const auto end = static_cast<off_t>(size);
    if (::ftruncate(c.fd, end) == 0 && ::lseek(c.fd, end, SEEK_SET) == end) c.handed_over = size;
}

// 0 while the regular file on `c` still has a name; ENOENT once it (or its
// directory) has been removed, when every record written to it is lost with
// the process.
int name_gone(const connection& c) {
    struct stat info {};
    return ::fstat(c.fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 0 ? ENOENT : 0;
}

std::string removed_message(int unit, const std::string& name) {
    return "cannot write a record to " + describe(unit, name) +
           ": the file no longer has a name (it or its directory was removed), so its records would be lost";
}

// ---- Interruptions held back during a hand-over --------------------------
//
// SIGTERM, SIGINT and SIGHUP end the process as they always would, except
// while records are being handed over: one that comes then is held and acts
// when the hand-over is done, so every file ends on the whole records of a
// frequency and the two result files agree. The signal may be delivered to
// any thread of the process (the library's and the fill's threads
// included), and only the thread that runs the program hands records over:
// so a handler, which holds the signal whichever thread takes it, and which
// passes it on to the handing thread, where it interrupts a write that waits
// (a pipe whose reader has stopped) so that the write gives way to it. The
// handing thread keeps the three signals blocked during a hand-over except
// while it waits for a file to take records: whether one is held is then
// settled before each wait, and a wait cannot miss one that comes.

constexpr int interruptions[] = {SIGTERM, SIGINT, SIGHUP};

enum : int { no_hand_over, handing_over, ending };
std::atomic<int> hand_over_phase{no_hand_over};
std::atomic<int> held_interruption{0};
std::atomic<pthread_t> handing_thread{};
int hand_over_depth = 0;  // touched by the program's own thread only
sigset_t mask_before_hand_over;

sigset_t interruption_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : interruptions) sigaddset(&set, number);
    return set;
}

bool interruption_held() { return held_interruption.load() != 0; }

sigset_t mask_letting_interruptions_through() {
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (const int number : interruptions) sigdelset(&mask, number);
    return mask;
}

[[noreturn]] void end_by_signal(int number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(number);
    for (;;) ::pause();
}

extern "C" void on_interruption(int number) {
    const int saved_errno = errno;
    held_interruption.store(number);
    int phase = no_hand_over;
    if (hand_over_phase.compare_exchange_strong(phase, ending)) end_by_signal(number);
    // A hand-over is running: it ends the process when it is done, or as soon
    // as a write of it that waits gives way.
    if (phase == handing_over) {
        const pthread_t handing = handing_thread.load();
        if (!::pthread_equal(handing, ::pthread_self())) ::pthread_kill(handing, number);
    }
    errno = saved_errno;
}

// Holds the interruptions back for its lifetime (nested ones count once).
class interruptions_held {
public:
    interruptions_held() {
        if (hand_over_depth++ > 0) return;
        const sigset_t set = interruption_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &mask_before_hand_over);
        handing_thread.store(::pthread_self());
        int phase = no_hand_over;
        // An interruption is already ending the process.
        if (!hand_over_phase.compare_exchange_strong(phase, handing_over))
            for (;;) ::pause();
    }
    ~interruptions_held() {
        if (--hand_over_depth > 0) return;
        hand_over_phase.store(no_hand_over);
        if (const int number = held_interruption.load(); number != 0) {
            int phase = no_hand_over;
            if (hand_over_phase.compare_exchange_strong(phase, ending)) end_by_signal(number);
            for (;;) ::pause();
        }
        // One that comes now, or came to this thread meanwhile, acts at once.
        ::pthread_sigmask(SIG_SETMASK, &mask_before_hand_over, nullptr);
    }
    interruptions_held(const interruptions_held&) = delete;
    interruptions_held& operator=(const interruptions_held&) = delete;
};

// A file of a hand-over: its unit, and what it held before the hand-over.
struct handed_file {
    int unit = 0;
    connection* file = nullptr;
    std::uint64_t before = 0;
    bool given = false;  // it had records to hand over
};

// What made a hand-over fail: the file, and the error number of its write
// (0 when the file lost its name).
struct hand_over_failure {
    int unit = 0;
    std::string name;
    int error = 0;
};

std::string failure_message(const hand_over_failure& failure) {
    if (failure.error == 0) return removed_message(failure.unit, failure.name);
    return "cannot write a record to " + describe(failure.unit, failure.name) + ": " + std::strerror(failure.error);
}

// One hand-over of the pending records of `files`, in their order: all of
// them, or none. When a file cannot take its records, or one that was given
// records has lost its name, every regular file among them is cut back to
// what it held before, the records not handed over are dropped, and the
// function returns false with what failed in `failure`. Called with the
// interruptions held.
bool hand_over_together(std::vector<handed_file> files, hand_over_failure& failure) {
    for (handed_file& f : files) {
        f.before = f.file->handed_over;
        f.given = !f.file->pending.empty();
    }
    bool whole = true;
    for (handed_file& f : files) {
        if (!f.given) continue;
        if (const int error = write_pending(*f.file); error != 0) {
            failure = {f.unit, f.file->name, error};
            whole = false;
            break;
        }
    }
    for (handed_file& f : files) {
        if (!whole) break;
        if (f.given && name_gone(*f.file) != 0) {
            failure = {f.unit, f.file->name, 0};
            whole = false;
        }
    }
    if (!whole)
        for (handed_file& f : files) cut_back(*f.file, f.before);
    return whole;
}

// hand_over_together, its failure thrown (38); but when the hand-over gave
// way to an interruption, the process ends by it as the hand-over ends.
void hand_over_or_throw(std::vector<handed_file> files) {
    hand_over_failure failure;
    if (hand_over_together(std::move(files), failure) || interruption_held()) return;
    throw run_error(exit_status::write_failure, failure_message(failure));
}

// A no-op handler: with it, a write to a pipe without a reader fails with
// EPIPE, and a write past the file-size limit with EFBIG, instead of ending
// the process. Unlike an ignored signal, a handled one is back at its
// default in the programs that the pause runs.
extern "C" void on_failed_write(int) {}

// Closes the file connected to `unit`, if any, keeping it (a scratch file is
// deleted): a unit is connected to one file at a time.
void disconnect(int unit) noexcept {
    auto it = units().find(unit);
    if (it == units().end()) return;
    {
        const interruptions_held held;
        hand_over_failure ignored;
        hand_over_together({{unit, &it->second}}, ignored);
    }
    ::close(it->second.fd);
    if (it->second.scratch) ::unlink(it->second.name.c_str());
    units().erase(it);
}

}  // namespace

bool open_input(int unit, const std::string& name) {
    disconnect(unit);
    bool created = false;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        struct stat entry {};
        if (::lstat(name.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            // A link whose target is missing: creating the file would create
            // the target somewhere else.
            std::string target(4096, '\0');
            const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
            target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
            throw run_error(exit_status::file_not_found, "cannot open " + describe(unit, name) +
                                                             ": it is a symbolic link to a missing file (" + escaped(target) +
                                                             ")");
        }
        // Absent: created empty. When that fails, its own error is the one
        // to report.
        fd = ::open(name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created = fd >= 0;
    }
    if (fd < 0)
        throw run_error(open_status(errno), "cannot open " + describe(unit, name) + ": " + std::strerror(errno));
    // A directory is not a file and stays unopened.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw run_error(exit_status::open_failure, "cannot open " + describe(unit, name) + ": " + std::strerror(EISDIR));
    }
    connect(unit, fd, name);
    return created;
}

bool read_line(int unit, std::string& piece, std::size_t most) {
    connection& c = connected(unit);
    piece.clear();
    while (piece.size() < most) {
        if (c.next == c.input.size()) {
            c.input.clear();
            c.next = 0;
            if (c.input_ended) break;
            c.input.resize(input_block);
            const ssize_t got = ::read(c.fd, c.input.data(), input_block);
            const int error = errno;
            c.input.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            if (got == 0) c.input_ended = true;
            if (got < 0 && error != EINTR)
                throw run_error(exit_status::end_of_file,
                                "cannot read " + describe(unit, c.name) + ": " + std::strerror(error));
            continue;
        }
        const char* const start = c.input.data() + c.next;
        const std::size_t span = std::min(most - piece.size(), c.input.size() - c.next);
        const void* const feed = std::memchr(start, '\n', span);
        const std::size_t take = feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1 : span;
        piece.append(start, take);
        c.next += take;
        if (feed != nullptr) return true;
    }
    return !piece.empty();
}

void hold_output(int unit, const std::string& path) {
    // No file name holds a NUL byte; the system would take only the part
    // before it and open another file.
    if (path.find('\0') != std::string::npos)
        throw run_error(exit_status::open_failure,
                        "cannot open " + describe(unit, path) + ": a file name cannot hold a NUL byte");
    disconnect(unit);
    // Written with the system's own write call at each hand-over, so that
    // no record waits in a buffer of this process. Opened without emptying:
    // the file is emptied only once the run holds every file it writes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        throw run_error(open_status(error),
                        "cannot open " + describe(unit, path) + ": " + std::strerror(error));
    }
    // One file takes the records of one run at a time: a second run writing
    // into the same directory would mix its rows with the first one's. Only
    // a regular file is locked (a device such as /dev/null or a pipe can
    // serve any number of runs); a file system that keeps no locks is
    // written unlocked.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &lock) != 0 && (errno == EACCES || errno == EAGAIN)) {
            struct flock holder = lock;
            std::string who;
            if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0)
                who = " (process " + std::to_string(holder.l_pid) + ")";
            ::close(fd);
            throw run_error(exit_status::open_failure, "cannot open " + describe(unit, path) + ": another run" + who +
                                                           " is writing its results to this file");
        }
    } else if (const int flags = ::fcntl(fd, F_GETFL); flags != -1) {
        // A pipe or a terminal that does not take the records must not hold
        // a hand-over for ever: its writes do not wait, and the hand-over
        // waits for it in a way that an interruption can end. The open file
        // is this process's own, so nobody else sees the change.
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    connect(unit, fd, path);
}

void empty_output(int unit) {
    connection& c = connected(unit);
    if (!c.regular) return;
    if (::ftruncate(c.fd, 0) != 0 || ::lseek(c.fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        throw run_error(open_status(error), "cannot open " + describe(unit, c.name) + ": " + std::strerror(error));
    }
    c.pending.clear();
    c.handed_over = 0;
}

void open_output(int unit, const std::string& path) {
    hold_output(unit, path);
    empty_output(unit);
}

file_identity unit_identity(int unit) {
    auto it = units().find(unit);
    struct stat info {};
    if (it == units().end() || ::fstat(it->second.fd, &info) != 0) return {};
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            S_ISCHR(info.st_mode)};
}

void write_record(int unit, std::string_view text) {
    if (unit == console_unit) {
        if (console_sink != nullptr) {
            console_sink->append(text);
            console_sink->append("\r\n");
            return;
        }
        // Console records are progress: they go out as they come, also when
        // standard output is a pipe or a file.
        std::string record(text);
        record.append("\r\n");
        put_console(record);
        return;
    }
    connection& c = connected(unit);
    c.pending.append(text);
    c.pending.append("\r\n");
}

void hand_over(int unit) {
    auto it = units().find(unit);
    if (it == units().end()) return;
    const interruptions_held held;
    hand_over_or_throw({{unit, &it->second}});
}

void hand_over_all() {
    const interruptions_held held;
    std::vector<handed_file> files;
    for (auto& [unit, c] : units()) files.push_back({unit, &c});
    hand_over_or_throw(std::move(files));
}

bool is_connected(int unit) { return unit == console_unit || units().count(unit) != 0; }

void close_unit(int unit) {
    auto it = units().find(unit);
    if (it == units().end()) return;
    connection c = std::move(it->second);
    units().erase(it);
    hand_over_failure failure;
    bool whole = true;
    {
        const interruptions_held held;
        whole = hand_over_together({{unit, &c}}, failure);
    }
    // Also a file that had nothing left to hand over: what it holds is lost
    // with its name.
    const bool removed = whole && name_gone(c) != 0;
    const int close_error = ::close(c.fd) != 0 ? errno : 0;
    if (c.scratch) ::unlink(c.name.c_str());
    if (!whole) throw run_error(exit_status::write_failure, failure_message(failure));
    if (removed) throw run_error(exit_status::write_failure, removed_message(unit, c.name));
    if (close_error != 0)
        throw run_error(exit_status::write_failure,
                        "cannot write the records of " + describe(unit, c.name) + ": " + std::strerror(close_error));
}

void close_all_units() noexcept {
    const interruptions_held held;
    std::vector<handed_file> files;
    for (auto& [unit, c] : units()) files.push_back({unit, &c});
    hand_over_failure ignored;
    hand_over_together(std::move(files), ignored);
    for (auto& [unit, c] : units()) {
        ::close(c.fd);
        if (c.scratch) ::unlink(c.name.c_str());
    }
    units().clear();
}

std::string unit_file_name(int unit) {
    auto it = units().find(unit);
    return it == units().end() ? std::string() : it->second.name;
}

std::string temporary_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int open_scratch(int unit) {
    disconnect(unit);
    std::string pattern = temporary_directory() + "/quorvane-probe-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return errno > 0 ? errno : 1;
    connect(unit, fd, pattern, true);
    return 0;
}

int close_and_delete(int unit) {
    auto it = units().find(unit);
    if (it == units().end()) return EBADF;
    const connection c = std::move(it->second);
    units().erase(it);
    int status = 0;
    if (::close(c.fd) != 0) status = errno > 0 ? errno : 1;
    if (::unlink(c.name.c_str()) != 0 && status == 0) status = errno > 0 ? errno : 1;
    return status;
}

void write_console_line(std::string_view line) {
    if (console_sink != nullptr) {
        console_sink->append(line);
        console_sink->push_back('\n');
        return;
    }
    std::string text(line);
    text.push_back('\n');
    put_console(text);
}

void open_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is taken: this one, as those below it
        // are open.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void prepare_console() {
    struct sigaction action {};
    action.sa_handler = on_failed_write;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
    ::sigaction(SIGXFSZ, &action, nullptr);

    struct sigaction interruption {};
    interruption.sa_handler = on_interruption;
    sigemptyset(&interruption.sa_mask);
    for (const int number : interruptions) sigaddset(&interruption.sa_mask, number);
    interruption.sa_flags = SA_RESTART;
    for (const int number : interruptions) {
        // An interruption that the run was started to ignore (nohup, a
        // background job) stays ignored.
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(number, &interruption, nullptr);
    }
}

console_reply read_console_line(std::string& line, std::size_t most) {
    line.clear();
    bool any = false;        // a byte of the line has been read
    bool too_long = false;   // more than `most` characters: dropped
    bool carriage = false;   // the byte before was a carriage return, not kept yet
    auto keep = [&](char byte) {
        if (line.size() < most)
            line.push_back(byte);
        else
            too_long = true;
    };
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Set non-blocking: no byte yet is not the end of the input.
                pollfd ready{STDIN_FILENO, POLLIN, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
            }
            break;  // cannot be read: no more input
        }
        if (got == 0) break;
        any = true;
        if (byte == '\n') {
            if (too_long) {
                line.clear();
                return console_reply::too_long;
            }
            line.push_back('\n');
            return console_reply::line;
        }
        if (carriage) keep('\r');
        carriage = byte == '\r';
        if (!carriage) keep(byte);
    }
    // The input ended inside a line: what was read is its last line.
    if (carriage) keep('\r');
    if (too_long) {
        line.clear();
        return console_reply::too_long;
    }
    return any ? console_reply::line : console_reply::ended;
}

void run_command(const std::string& command) { [[maybe_unused]] int ignored = std::system(command.c_str()); }

void write_error_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::size_t written = 0;
    write_all(STDERR_FILENO, text, written);
}

void capture_console(std::string* sink) { console_sink = sink; }

}  // namespace quorvane::text_io
