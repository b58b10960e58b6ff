#include "text_io.h"

#include "run_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace quorvane::text_io {
namespace {

struct connection {
    std::FILE* file = nullptr;
    std::string name;
    bool scratch = false;
};

std::map<int, connection>& units() {
    static std::map<int, connection> table;
    return table;
}

std::string* console_sink = nullptr;

std::string describe(int unit, const std::string& name) {
    return name + ", unit " + std::to_string(unit);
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

connection& connected(int unit) {
    auto it = units().find(unit);
    if (it == units().end())
        throw run_error(exit_status::open_failure, "unit " + std::to_string(unit) + " is not connected to a file");
    return it->second;
}

void put_bytes(std::FILE* file, std::string_view text, int unit, const std::string& name) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size())
        throw run_error(exit_status::write_failure,
                        "cannot write a record to " + describe(unit, name) + ": " + std::strerror(errno));
}

}  // namespace

bool open_input(int unit, const std::string& name) {
    bool created = false;
    int fd = ::open(name.c_str(), O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        // Absent: created empty. When that fails, its own error is the one
        // to report.
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
    } else if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
        // Present but not writable: read it all the same. A directory is not
        // a file and stays unopened.
        fd = ::open(name.c_str(), O_RDONLY);
    }
    if (fd < 0)
        throw run_error(open_status(errno), "cannot open " + describe(unit, name) + ": " + std::strerror(errno));
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        throw run_error(exit_status::open_failure, "cannot open " + describe(unit, name));
    }
    units()[unit] = connection{file, name, false};
    return created;
}

std::string read_all(int unit) {
    connection& c = connected(unit);
    std::string bytes;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, c.file)) > 0) bytes.append(chunk, got);
    if (std::ferror(c.file))
        throw run_error(exit_status::end_of_file, "cannot read " + describe(unit, c.name) + ": " + std::strerror(errno));
    return bytes;
}

void open_output(int unit, const std::string& path) {
    // No file name holds a NUL byte; the system would take only the part
    // before it and open another file.
    if (path.find('\0') != std::string::npos) {
        std::string shown;
        for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        throw run_error(exit_status::open_failure,
                        "cannot open " + describe(unit, shown) + ": a file name cannot hold a NUL byte");
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw run_error(open_status(errno), "cannot open " + describe(unit, path) + ": " + std::strerror(errno));
    units()[unit] = connection{file, path, false};
}

void write_record(int unit, std::string_view text) {
    if (unit == console_unit) {
        if (console_sink != nullptr) {
            console_sink->append(text);
            console_sink->append("\r\n");
            return;
        }
        put_bytes(stdout, text, unit, "standard output");
        put_bytes(stdout, "\r\n", unit, "standard output");
        // Console records are progress: they are pushed out as they come,
        // also when standard output is a pipe or a file.
        if (std::fflush(stdout) != 0)
            throw run_error(exit_status::write_failure,
                            std::string("cannot write a record to standard output: ") + std::strerror(errno));
        return;
    }
    connection& c = connected(unit);
    put_bytes(c.file, text, unit, c.name);
    put_bytes(c.file, "\r\n", unit, c.name);
}

bool is_connected(int unit) { return unit == console_unit || units().count(unit) != 0; }

void close_unit(int unit) {
    auto it = units().find(unit);
    if (it == units().end()) return;
    connection c = it->second;
    units().erase(it);
    if (std::fclose(c.file) != 0)
        throw run_error(exit_status::write_failure,
                        "cannot write the records of " + describe(unit, c.name) + ": " + std::strerror(errno));
    if (c.scratch) ::unlink(c.name.c_str());
}

void close_all_units() noexcept {
    for (auto& [unit, c] : units()) {
        std::fclose(c.file);
        if (c.scratch) ::unlink(c.name.c_str());
    }
    units().clear();
    std::fflush(stdout);
}

std::string unit_file_name(int unit) {
    auto it = units().find(unit);
    return it == units().end() ? std::string() : it->second.name;
}

int open_scratch(int unit) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quorvane-probe-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return errno > 0 ? errno : 1;
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        int error = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        return error > 0 ? error : 1;
    }
    units()[unit] = connection{file, pattern, true};
    return 0;
}

int close_and_delete(int unit) {
    auto it = units().find(unit);
    if (it == units().end()) return EBADF;
    connection c = it->second;
    units().erase(it);
    int status = 0;
    if (std::fclose(c.file) != 0) status = errno > 0 ? errno : 1;
    if (::unlink(c.name.c_str()) != 0 && status == 0) status = errno > 0 ? errno : 1;
    return status;
}

void write_console_line(std::string_view line) {
    if (console_sink != nullptr) {
        console_sink->append(line);
        console_sink->push_back('\n');
        return;
    }
    put_bytes(stdout, line, console_unit, "standard output");
    put_bytes(stdout, "\n", console_unit, "standard output");
}

void flush_console() { std::fflush(stdout); }

bool read_console_line(char* buffer, std::size_t size) {
    return std::fgets(buffer, static_cast<int>(size), stdin) != nullptr;
}

void run_command(const char* command) {
    std::fflush(stdout);
    [[maybe_unused]] int ignored = std::system(command);
}

void write_error_line(std::string_view line) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void capture_console(std::string* sink) { console_sink = sink; }

std::string time_of_day_text() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    return std::string(text, 10);
}

std::uint64_t storage_limit_bytes() { return memory_available_bytes(); }

namespace {

// The value in kB of the line that starts with `key` in a /proc file of
// "key: value kB" lines, in bytes; false when the file or the line is not
// there.
bool proc_kilobytes(const char* file, const char* key, std::uint64_t& bytes) {
    std::FILE* in = std::fopen(file, "re");
    if (in == nullptr) return false;
    const std::size_t key_length = std::strlen(key);
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, in) != nullptr) {
        if (std::strncmp(line, key, key_length) != 0) continue;
        char* end = nullptr;
        const unsigned long long kilobytes = std::strtoull(line + key_length, &end, 10);
        if (end != line + key_length) {
            bytes = static_cast<std::uint64_t>(kilobytes) * 1024;
            found = true;
        }
    }
    std::fclose(in);
    return found;
}

}  // namespace

std::uint64_t memory_available_bytes() {
    // What the kernel can hand out now without swapping out other programs'
    // working memory, plus the swap still free, plus what this process
    // already holds (the arrays it has filled are its own, not another's).
    std::uint64_t available = 0;
    std::uint64_t swap_free = 0;
    std::uint64_t own = 0;
    if (proc_kilobytes("/proc/meminfo", "MemAvailable:", available) &&
        proc_kilobytes("/proc/meminfo", "SwapFree:", swap_free)) {
        proc_kilobytes("/proc/self/status", "RssAnon:", own);
        return available + swap_free + own;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return UINT64_MAX;
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    return (static_cast<std::uint64_t>(info.freeram) + info.bufferram + info.freeswap) * unit;
}

std::uint64_t address_space_room() {
    rlimit address_space{};
    if (getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    const std::uint64_t limit = address_space.rlim_cur;
    std::uint64_t mapped = 0;
    if (!proc_kilobytes("/proc/self/status", "VmSize:", mapped)) return limit;
    return mapped < limit ? limit - mapped : 0;
}

}  // namespace quorvane::text_io
