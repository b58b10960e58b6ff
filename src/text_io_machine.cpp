// text_io's door to the machine: the clock and the limits on what the
// process may map and hold.
#include "text_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace quorvane::text_io {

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

namespace {

// The whole of a small file of the kernel's (a /proc or cgroup file), at
// most 1 MiB of it; false when it cannot be opened.
bool read_small_file(const std::string& path, std::string& text) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[8192];
    while (text.size() < (std::size_t{1} << 20)) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

// The decimal number at the start of `text`, after blanks and tabs; false
// when there is none.
bool leading_number(std::string_view text, std::uint64_t& value) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t first = at;
    std::uint64_t number = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        number = number > (UINT64_MAX - digit) / 10 ? UINT64_MAX : number * 10 + digit;
    }
    if (at == first) return false;
    value = number;
    return true;
}

// The number that follows `key` on the line of `text` that starts with it
// ("MemAvailable:" in /proc/meminfo, "inactive_file " in memory.stat).
bool keyed_number(std::string_view text, std::string_view key, std::uint64_t& value) {
    for (std::size_t line = 0; line < text.size();) {
        const std::size_t end = std::min(text.find('\n', line), text.size());
        const std::string_view here = text.substr(line, end - line);
        if (here.substr(0, key.size()) == key) return leading_number(here.substr(key.size()), value);
        line = end + 1;
    }
    return false;
}

// The value in kB of `key` in a /proc file of "key: value kB" lines, in
// bytes.
bool kilobytes(std::string_view text, std::string_view key, std::uint64_t& bytes) {
    std::uint64_t value = 0;
    if (!keyed_number(text, key, value)) return false;
    bytes = value > UINT64_MAX / 1024 ? UINT64_MAX : value * 1024;
    return true;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// What this process holds in memory of its own (RssAnon), read under `root`.
std::uint64_t own_memory(const std::string& root) {
    std::string status;
    std::uint64_t own = 0;
    if (read_small_file(root + "/proc/self/status", status)) kilobytes(status, "RssAnon:", own);
    return own;
}

// ---- Control groups ---------------------------------------------------------

// A limit this large is no limit: cgroup v1 shows "unlimited" as the
// largest count of pages it can hold, in bytes.
constexpr std::uint64_t no_group_limit = std::uint64_t{1} << 62;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return parts;
        at = end + 1;
    }
}

bool has_token(std::string_view list, std::string_view token) {
    for (const std::string_view part : split(list, ','))
        if (part == token) return true;
    return false;
}

// A path field of /proc/self/mountinfo, whose blanks, tabs, line feeds and
// backslashes stand as octal escapes (\040).
std::string unescaped(std::string_view field) {
    std::string path;
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                        field.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            const int code = ((field[at + 1] - '0') << 6) | ((field[at + 2] - '0') << 3) | (field[at + 3] - '0');
            path += static_cast<char>(code);
            at += 3;
        } else {
            path += field[at];
        }
    }
    return path;
}

// Whether the group `path` lies at or under `top`, both as the kernel
// names them ("/" being the top of everything).
bool within(const std::string& path, const std::string& top) {
    if (top == "/") return !path.empty() && path[0] == '/';
    return path.compare(0, top.size(), top) == 0 && (path.size() == top.size() || path[top.size()] == '/');
}

// One control-group hierarchy with the memory controller, as this process
// sees it.
struct memory_hierarchy {
    bool version2 = false;
    std::string group;      // the process's group, as /proc/self/cgroup names it
    std::string top_group;  // the group at the root of the mount that shows it
    std::string top;        // the directory of `top_group`
    std::string inside;     // `group` below `top_group`: "" or "/a/b"

    // The group `below` names under the top (`below` is `inside` or a part
    // of it: "" for the top itself), and its directory.
    std::string group_at(const std::string& below) const {
        return top_group == "/" ? (below.empty() ? "/" : below) : top_group + below;
    }
    std::string directory_at(const std::string& below) const { return top + below; }
};

// Finds, in the text of `root`/proc/self/mountinfo, the mount that shows the
// process's group of `hierarchy` (cgroup2 for version 2, a cgroup mount with
// the memory controller for version 1; the one whose root lies closest
// above the group) and fills in where it shows it; false when there is none.
bool locate(const std::string& root, const std::string& mountinfo, memory_hierarchy& hierarchy) {
    std::size_t best = 0;
    bool found = false;
    for (const std::string_view line : split(mountinfo, '\n')) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) continue;
        const std::vector<std::string_view> before = split(line.substr(0, dash), ' ');
        const std::vector<std::string_view> after = split(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3) continue;
        const bool wanted = hierarchy.version2 ? after[0] == "cgroup2"
                                               : after[0] == "cgroup" && has_token(after[2], "memory");
        if (!wanted) continue;
        const std::string mount_root = unescaped(before[3]);
        if (!within(hierarchy.group, mount_root) || (found && mount_root.size() <= best)) continue;
        found = true;
        best = mount_root.size();
        const std::string inside = mount_root == "/" ? hierarchy.group : hierarchy.group.substr(mount_root.size());
        hierarchy.top_group = mount_root;
        hierarchy.top = root + unescaped(before[4]);
        hierarchy.inside = inside == "/" ? "" : inside;
    }
    return found;
}

// The hierarchies with the memory controller that this process is in.
std::vector<memory_hierarchy> memory_hierarchies(const std::string& root) {
    std::vector<memory_hierarchy> found;
    std::string groups;
    std::string mountinfo;
    if (!read_small_file(root + "/proc/self/cgroup", groups) ||
        !read_small_file(root + "/proc/self/mountinfo", mountinfo))
        return found;
    for (const std::string_view line : split(groups, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        memory_hierarchy hierarchy;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        if (line.substr(0, first) == "0" && controllers.empty())
            hierarchy.version2 = true;
        else if (!has_token(controllers, "memory"))
            continue;
        hierarchy.group = std::string(line.substr(second + 1));
        // A group outside the process's own namespace ("/..") is not shown.
        if (hierarchy.group.find("/..") != std::string::npos) continue;
        if (locate(root, mountinfo, hierarchy)) found.push_back(hierarchy);
    }
    return found;
}

// The number in the file `path` ("max" and a missing file: false).
bool file_number(const std::string& path, std::uint64_t& value) {
    std::string text;
    return read_small_file(path, text) && leading_number(text, value);
}

// What one group's limit leaves: the limit less what the group uses, apart
// from the file pages it holds that the kernel can drop before it would
// refuse memory.
std::uint64_t left_under(std::uint64_t limit, std::uint64_t usage, std::uint64_t droppable) {
    const std::uint64_t used = usage - std::min(usage, droppable);
    return limit > used ? limit - used : 0;
}

void take_smaller(storage_bound& bound, std::uint64_t bytes, const std::string& limit) {
    if (bytes < bound.bytes) bound = {bytes, limit};
}

std::string group_limit_text(const std::string& group, const char* file, std::uint64_t limit) {
    return "the memory limit of control group " + group + ": " + file + " " + std::to_string(limit);
}

// The least that the limits of `hierarchy`'s groups leave, from the
// process's own group up to the top of the mount; {UINT64_MAX, ""} when
// none has a limit.
storage_bound hierarchy_bound(const memory_hierarchy& hierarchy) {
    storage_bound bound;
    const char* const limit_file = hierarchy.version2 ? "memory.max" : "memory.limit_in_bytes";
    const char* const usage_file = hierarchy.version2 ? "memory.current" : "memory.usage_in_bytes";
    // A v1 group counts its descendants' usage when hierarchical; so does
    // every v2 group.
    const char* const droppable_key = hierarchy.version2 ? "inactive_file " : "total_inactive_file ";
    for (std::string below = hierarchy.inside;; below.resize(below.rfind('/'))) {
        const std::string directory = hierarchy.directory_at(below);
        const std::string group = hierarchy.group_at(below);
        std::string stat;
        read_small_file(directory + "/memory.stat", stat);
        std::uint64_t usage = 0;
        std::uint64_t droppable = 0;
        file_number(directory + "/" + usage_file, usage);
        keyed_number(stat, droppable_key, droppable);
        std::uint64_t limit = 0;
        if (file_number(directory + "/" + limit_file, limit) && limit < no_group_limit)
            take_smaller(bound, left_under(limit, usage, droppable), group_limit_text(group, limit_file, limit));
        // A v1 group also shows the least limit of the groups above it, which
        // a container may not see.
        std::uint64_t above = 0;
        if (below == hierarchy.inside && !hierarchy.version2 &&
            keyed_number(stat, "hierarchical_memory_limit ", above) && above < no_group_limit)
            take_smaller(bound, left_under(above, usage, droppable),
                         "the memory limit of a group above control group " + group + ": hierarchical_memory_limit " +
                             std::to_string(above));
        if (below.empty()) break;
        // The limit of a v1 parent that is not hierarchical does not bound
        // its children.
        std::uint64_t hierarchical = 1;
        const std::string parent = hierarchy.directory_at(below.substr(0, below.rfind('/')));
        if (!hierarchy.version2 && file_number(parent + "/memory.use_hierarchy", hierarchical) && hierarchical == 0)
            break;
    }
    return bound;
}

// ---- Mapping limits -----------------------------------------------------------


std::uint64_t current_limit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
}

}  // namespace

storage_bound control_group_memory_bound(const std::string& root) {
    storage_bound bound;
    for (const memory_hierarchy& hierarchy : memory_hierarchies(root)) {
        const storage_bound here = hierarchy_bound(hierarchy);
        take_smaller(bound, here.bytes, here.limit);
    }
    if (bound.bytes != UINT64_MAX) bound.bytes = saturating_sum(bound.bytes, own_memory(root));
    return bound;
}

storage_bound memory_bound() {
    // What the kernel can hand out now without swapping out other programs'
    // working memory, plus the swap still free, plus what this process
    // already holds.
    std::uint64_t machine = UINT64_MAX;
    std::string meminfo;
    std::uint64_t available = 0;
    std::uint64_t swap_free = 0;
    if (read_small_file("/proc/meminfo", meminfo) && kilobytes(meminfo, "MemAvailable:", available) &&
        kilobytes(meminfo, "SwapFree:", swap_free)) {
        machine = saturating_sum(saturating_sum(available, swap_free), own_memory(""));
    } else {
        struct sysinfo info {};
        if (sysinfo(&info) == 0) {
            const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
            machine = (static_cast<std::uint64_t>(info.freeram) + info.bufferram + info.freeswap) * unit;
        }
    }
    storage_bound bound{machine, ""};
    const storage_bound group = control_group_memory_bound("");
    take_smaller(bound, group.bytes, group.limit);
    return bound;
}

std::uint64_t storage_limit_bytes() { return memory_bound().bytes; }

storage_bound mapping_bound() {
    const std::uint64_t address_limit = current_limit(RLIMIT_AS);
    const std::uint64_t data_limit = current_limit(RLIMIT_DATA);
    if (address_limit == UINT64_MAX && data_limit == UINT64_MAX) return {};
    std::uint64_t address_room = UINT64_MAX;
    std::uint64_t data_room = UINT64_MAX;
    std::string status;
    std::uint64_t mapped = 0;
    std::uint64_t data = 0;
    if (read_small_file("/proc/self/status", status) && kilobytes(status, "VmSize:", mapped) &&
        kilobytes(status, "VmData:", data)) {
        if (address_limit != UINT64_MAX) address_room = mapped < address_limit ? address_limit - mapped : 0;
        if (data_limit != UINT64_MAX) data_room = data < data_limit ? data_limit - data : 0;
    } else {
        // Without /proc: an inaccessible mapping counts against the
        // address-space limit only, a writable private one against both.
        if (address_limit != UINT64_MAX) address_room = largest_mapping(PROT_NONE, address_limit);
        if (data_limit != UINT64_MAX)
            data_room = largest_mapping(PROT_READ | PROT_WRITE, std::min(data_limit, address_room));
    }
    if (data_room < address_room)
        return {data_room, "its data-size limit (ulimit -d) of " + std::to_string(data_limit) + " bytes"};
    return {address_room, "its address-space limit (ulimit -v) of " + std::to_string(address_limit) + " bytes"};
}

std::uint64_t address_space_room() { return mapping_bound().bytes; }

}  // namespace quorvane::text_io
