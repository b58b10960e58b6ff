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
// A hand-over of several files (hand_over_all) is one piece of work: when one
// file cannot take its records, or has lost its name, every regular file of
// the hand-over is cut back to what it held before it and the records not
// handed over are dropped, so the files end on the same records as before
// the hand-over (a pipe or a device cannot be cut back).
//
// SIGTERM, SIGINT and SIGHUP cannot cut a hand-over to files on disk short:
// one that comes while records are handed over (or a unit is closed) is held
// until they are all in their files, then ends the process as it would have.
// So a file on disk only ever ends on the records of a finished frequency, in
// both result files. A write that has to wait (a pipe or a terminal that does
// not take the records) gives way to a held interruption: the hand-over is
// then undone as a failed one is, and the process ends by the signal, so no
// reader that stops reading can make the run unkillable.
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
// error, and each file keeps them.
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

// Opens `path` on `unit` for writing records and holds it, without emptying
// it: a missing file is created, an existing one keeps its content until
// empty_output. A regular file is locked for writing from now until it is
// closed: a file that another process holds is left as it is and the open
// fails (status 30, the process named when known); a file system that keeps
// no locks is written unlocked. A pipe or a device is not locked, and its
// writes do not wait for it (a hand-over waits for it itself, see above).
// Throws run_error (9, 29 or 30) when it cannot; the message shows the path
// with its unprintable bytes escaped.
//
// Opening on a unit that is connected (here, in open_input and in
// open_scratch) first closes the file connected to it.
void hold_output(int unit, const std::string& path);

// Empties the regular file held on `unit`, so that it holds exactly the
// records written on the unit from now on (a pipe or a device has nothing to
// empty). Throws run_error (9 or 30) when it cannot.
void empty_output(int unit);

// hold_output, then empty_output.
void open_output(int unit, const std::string& path);

// What tells one file from another, whatever names lead to it.
struct file_identity {
    bool known = false;  // false: no file (or it could not be asked)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool character_device = false;  // a terminal, /dev/null and the like

    bool same_file(const file_identity& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

// The identity of the file connected to `unit` (not known when none).
file_identity unit_identity(int unit);

// Appends one record (`text`, then CR LF) to the file or console on `unit`.
// A console record goes out at once; a file record waits for the hand-over.
void write_record(int unit, std::string_view text);

// Hands the pending records of the file on `unit` to the system with one
// write call (more only when the system takes part of them). Throws run_error
// (38) naming the file when they cannot be written or the file has lost its
// name; the file is then cut back to what it held before. Nothing to do for a
// unit without pending records or not connected.
void hand_over(int unit);

// hand_over for every connected file, in increasing unit order, as one
// hand-over: all of them or, on a failure, none (above).
void hand_over_all();

// Whether `unit` is connected to a file (the console unit always is).
bool is_connected(int unit);

// Hands `unit` over and closes it, keeping its file. Throws run_error (38)
// when its records cannot be written, when its file no longer has a name (its
// records would be lost), or when the close reports a failure.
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
// used for the lines of the pause). Throws run_error (38) when it cannot.
void write_console_line(std::string_view line);

// What read_console_line found on standard input.
enum class console_reply {
    line,      // a line, in `line`
    too_long,  // a line longer than it may be, read and dropped
    ended,     // the end of the input: no line
};

// Reads one line of standard input, one byte at a time up to and including
// its line feed, so that nothing after the line is taken from the input: a
// command run next reads exactly what follows it, from a pipe or a file as
// from a terminal. `line` receives the line with its line feed; a carriage
// return just before the line feed is left out, so a line typed with CR LF
// is the same line typed with LF. A last line without a line feed is a line
// too. A line of more than `most` characters, its line end not counted, is
// read to its end and dropped, `line` left empty: too_long; no more than
// `most` characters are ever held. A standard input set non-blocking is
// waited for until a byte comes. Returns ended, `line` empty, at the end of
// the input or when standard input cannot be read.
console_reply read_console_line(std::string& line, std::size_t most);

// Hands `command` to the system's command interpreter (/bin/sh) and waits
// for it to end. Its result is not returned: the caller ignores it.
void run_command(const std::string& command);

// Writes `line` and a line feed on standard error with the system's own
// write calls, nothing held back in a buffer; a standard error set
// non-blocking (a small pipe, a slow logger) is waited for until it takes the
// whole line. A line that cannot be written is lost: there is nowhere left to
// say so.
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

// Whether a private mapping of `bytes` with `protection` (PROT_NONE counts
// against the address-space limit only, PROT_READ | PROT_WRITE against the
// data-size limit too) can be made now; it is unmapped at once and has no
// memory behind it.
bool can_map(std::uint64_t bytes, int protection);

// The largest such mapping that the limits allow now, to a page, at most
// `most` bytes, found by trial.
std::uint64_t largest_mapping(int protection, std::uint64_t most);

}  // namespace quorvane::text_io
