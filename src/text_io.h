// text_io: the program's only door to the operating system.
//
// Files are reached through unit numbers, small integers the program chooses:
// a unit is connected to a file from its open to its close, and every read,
// write and close names the unit. The console is the unit `console_unit`
// (standard output for records, standard input for the pause of the splitting
// iteration). Every record written here ends with a carriage return and a
// line feed.
//
// Records written to a file unit are kept whole until they are handed over:
// `hand_over` gives a unit's pending records to the system in one write call,
// so the file only ever grows by complete records, and what has been handed
// over is in the file whatever happens to the process afterwards (a kill
// included). The callers choose the moments: the header of escat.dat when it
// is written, each frequency's records once the frequency is finished, and
// everything before the program waits at a pause. A unit is also handed over
// when it is closed. Console records go out as they are written; a console
// set non-blocking is waited for until it takes them.
//
// SIGTERM, SIGINT and SIGHUP cannot cut a hand-over short: one that comes
// while records are handed over (or a unit is closed) is held until they are
// all in their files, then ends the process as it would have. So a file only
// ever ends on the records of a finished frequency, in both result files.
//
// Failures that the program does not ask about (an open, write or close that
// fails) are thrown as run_error with the unit and the file's name in the
// message. A write failure of a file shows at its hand-over, and so does a
// result file that no longer has a name (it or its directory was removed,
// so its records would be lost with the process: status 38); a console that
// cannot be written, a pipe whose reader has gone included, fails at the
// record (status 38). The scratch probe returns its status instead, since the
// free-unit search only skips a number whose probe fails.
//
// When the run ends on an error, close_all_units hands every file's pending
// records over before it closes it: they are whole records written before the
// error, and each file keeps them. A hand-over that fails leaves the file cut
// back to its last whole record, never in the middle of one, and the records
// that did not reach it are dropped.
//
// This layer also owns the clock (local time of day), standard error, the
// command interpreter and the limits on the storage a run may take (the
// machine's memory, its control group's and the process's own limits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::text_io {

inline constexpr int console_unit = 6;

// ---- Units connected to files -------------------------------------------

// Opens `name` (relative to the working directory) on `unit` for reading
// only: an existing file is opened (a named pipe waits for its writer), an
// absent one is created empty. Returns true when the file did not exist and
// was created. A symbolic link to a missing file is not followed into a new
// file: it fails with status 29. A directory fails with status 30.
bool open_input(int unit, const std::string& name);

// The next piece of the current line of the input file connected to `unit`:
// its bytes up to and including the line feed, but never more than `most`
// (at least 1) of them, so that a line of any length is read in bounded
// pieces; a piece that does not end with a line feed is followed by the rest
// of its line (a last line may end without one). Returns false, with `piece`
// empty, at the end of the file. The file is read only as far as the pieces
// asked for (in blocks of 64 KiB at most), so a pipe whose writer stays open,
// or a huge file, holds nothing up. Throws run_error (24) when a read fails.
bool read_line(int unit, std::string& piece, std::size_t most);

// Opens `path` on `unit` for writing records: a missing file is created and
// an existing one is emptied, so the file holds exactly the records written
// on the unit from now on. The file is locked for writing before it is
// emptied and while it stays open: a file that another process holds is left
// as it is and the open fails (status 30, the process named when known).
// Throws run_error (9, 29 or 30) when it cannot; the message shows the path
// with its unprintable bytes escaped.
//
// Opening on a unit that is connected (here, in open_input and in
// open_scratch) first closes the file connected to it.
void open_output(int unit, const std::string& path);

// Appends one record (`text`, then CR LF) to the file or console on `unit`.
// A console record goes out at once; a file record waits for the hand-over.
void write_record(int unit, std::string_view text);

// Hands the pending records of the file on `unit` to the system with one
// write call (more only when the system takes part of them). Throws run_error
// (38) naming the file when they cannot be written. Nothing to do for a unit
// without pending records or not connected.
void hand_over(int unit);

// hand_over for every connected file, in increasing unit order.
void hand_over_all();

// Whether `unit` is connected to a file (the console unit always is).
bool is_connected(int unit);

// Hands `unit` over and closes it, keeping its file. Throws run_error (38)
// when its records cannot be written or the close reports a failure.
void close_unit(int unit);

// Hands over and closes every connected unit, keeping the files, and reports
// nothing: used when the run ends, on an error too.
void close_all_units() noexcept;

// The name of the file connected to `unit` ("" when none).
std::string unit_file_name(int unit);

// The directory for temporary files: $TMPDIR when it is set and not empty,
// else /tmp.
std::string temporary_directory();

// Opens a new scratch file on `unit` in temporary_directory(). Returns 0 on
// success, a positive status on failure.
int open_scratch(int unit);

// Closes the scratch file on `unit` and deletes it. Returns 0 on success, a
// positive status on failure.
int close_and_delete(int unit);

// ---- Console ----------------------------------------------------------------

// Opens each of standard input, output and error that is closed to
// /dev/null, so that no file opened later takes its descriptor (escat.dat
// would take the place of standard error, and receive its messages). Called
// first, before any file is opened.
void open_standard_descriptors();

// Makes a console that cannot be written because its reader has gone (a pipe
// into a pager quit early), and a file that reaches the file-size limit,
// write failures like any other (38), instead of the signals that would end
// the process without a word; the commands run at a pause still start with
// the system's default for those signals. Sets up the holding of SIGTERM,
// SIGINT and SIGHUP during a hand-over (one the run was started to ignore
// stays ignored). Called once, before the first record.
void prepare_console();

// Writes `line` and a line feed straight to standard output (not a record:
// used for the pause prompt).
void write_console_line(std::string_view line);

// Pushes everything written to standard output out to the terminal. Throws
// run_error (38) when it cannot.
void flush_console();

// Reads one line of standard input into `buffer` (at most size - 1 bytes,
// the line feed included when it fits, the rest of a longer line left for the
// next read), the way fgets does. Returns false at end of input or on a read
// error, leaving the buffer as it was.
bool read_console_line(char* buffer, std::size_t size);

// Hands `command` to the system's command interpreter and waits for it to end.
// Its result is not returned: the caller ignores it.
void run_command(const char* command);

// Writes one line on standard error.
void write_error_line(std::string_view line);

// Test hook: while `sink` is not null, console records go to it instead of
// standard output.
void capture_console(std::string* sink);

// ---- Clock and machine -------------------------------------------------------

// The local time of day as ten characters, hhmmss.sss.
std::string time_of_day_text();

// A limit on the storage the run may still take: the bytes left under it,
// and how a message names it.
struct storage_bound {
    std::uint64_t bytes = UINT64_MAX;  // UINT64_MAX when nothing limits it
    std::string limit;                 // "" for no limit, and for the machine's own memory
};

// The bytes of storage the run's arrays can have in all, counting what this
// process already holds in memory (its arrays are its own, not another's):
// the memory available now (what the system can give without swapping out
// other programs' memory, plus free swap), or, when it leaves less, the
// memory limit of the process's control group (its own or an ancestor's:
// cgroup v2 memory.max, cgroup v1 memory.limit_in_bytes), less what the
// group uses now apart from file pages the kernel can drop. `limit` names
// the group and its limit when that is what bounds the storage.
storage_bound memory_bound();

// memory_bound().bytes.
std::uint64_t storage_limit_bytes();

// What the memory limits of the control groups of this process leave, read
// from the files under `root` ("" for the system's own /proc and /sys: the
// process's groups from /proc/self/cgroup, where each hierarchy is mounted
// from /proc/self/mountinfo), plus what this process holds in memory.
// {UINT64_MAX, ""} when no group has a memory limit, or none can be read.
storage_bound control_group_memory_bound(const std::string& root);

// The bytes of address space this process may still map for the run: the
// smaller of what its address-space limit (RLIMIT_AS, ulimit -v) leaves
// beyond all it maps now, and what its data-size limit (RLIMIT_DATA,
// ulimit -d) leaves beyond its private writable mappings, which is what the
// run's arrays, the library's work buffers and the thread stacks are.
// Without /proc, the largest mapping each limit still allows, found by
// trial. `limit` names the limit that leaves less; {UINT64_MAX, ""} when
// neither is set.
storage_bound mapping_bound();

// mapping_bound().bytes.
std::uint64_t address_space_room();

}  // namespace quorvane::text_io
