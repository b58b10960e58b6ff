// text_io: the program's only door to the operating system.
//
// Files are reached through unit numbers, small integers the program chooses:
// a unit is connected to a file from its open to its close, and every read,
// write and close names the unit. The console is the unit `console_unit`
// (standard output for records, standard input for the pause of the splitting
// iteration). Every record written here ends with a carriage return and a
// line feed.
//
// Failures that the program does not ask about (an open, write or close that
// fails) are thrown as run_error with the unit and the file's name in the
// message. The scratch probe returns its status instead, since the free-unit
// search only skips a number whose probe fails.
//
// This layer also owns the clock (local time of day), standard error, the
// command interpreter and the machine's storage limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::text_io {

inline constexpr int console_unit = 6;

// ---- Units connected to files -------------------------------------------

// Opens `name` (relative to the working directory) on `unit` for reading its
// bytes: an existing file is opened, an absent one is created empty. Reading
// and writing access are asked for; a file that can only be read is opened
// for reading. Returns true when the file did not exist and was created.
bool open_input(int unit, const std::string& name);

// The whole content of the input file connected to `unit`, as bytes.
std::string read_all(int unit);

// Opens `path` on `unit` for writing records: a missing file is created and
// an existing one is emptied, so the file holds exactly the records written
// on the unit from now on. Throws run_error (9, 29 or 30) when it cannot.
void open_output(int unit, const std::string& path);

// Appends one record (`text`, then CR LF) to the file or console on `unit`.
void write_record(int unit, std::string_view text);

// Whether `unit` is connected to a file (the console unit always is).
bool is_connected(int unit);

// Closes `unit`, keeping its file. Throws run_error when the file's buffered
// records cannot be written out.
void close_unit(int unit);

// Closes every connected unit, keeping the files, and reports nothing: used
// when the run ends on an error.
void close_all_units() noexcept;

// The name of the file connected to `unit` ("" when none).
std::string unit_file_name(int unit);

// Opens a new scratch file on `unit` in the directory for temporary files
// ($TMPDIR, else /tmp). Returns 0 on success, a positive status on failure.
int open_scratch(int unit);

// Closes the scratch file on `unit` and deletes it. Returns 0 on success, a
// positive status on failure.
int close_and_delete(int unit);

// ---- Console ----------------------------------------------------------------

// Writes `line` and a line feed straight to standard output (not a record:
// used for the pause prompt).
void write_console_line(std::string_view line);

// Pushes everything written to standard output out to the terminal.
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

// The bytes of storage this machine can give the run's arrays in all:
// memory_available_bytes().
std::uint64_t storage_limit_bytes();

// The memory available now (what the system can give without swapping out
// other programs' memory, plus free swap), plus what this process already
// holds in memory.
std::uint64_t memory_available_bytes();

// The bytes of address space this process may still map: its address-space
// limit less what it has mapped now (UINT64_MAX when there is no limit).
std::uint64_t address_space_room();

}  // namespace quorvane::text_io
