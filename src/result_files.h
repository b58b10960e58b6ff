// result_files: escat.dat and currents.dat.
//
// find_free_unit sets `unit` to the first number from 21 to 100 that is not
// connected and on which a scratch file can be opened and deleted; it leaves
// `unit` unchanged when there is none. result_path joins the output directory
// (trailing blanks removed) and a file name with "/"; a join longer than 2048
// characters is refused (run_error 30), never cut.
//
// open_result_files first refuses a directory line that was longer than the
// 2048 characters kept with something other than blanks beyond them (30), and
// forms both paths. Then it finds a unit for escat.dat and holds the file,
// finds a unit for currents.dat and holds that file too (each locked, when
// it is a regular file, and not emptied yet), and refuses the two when they
// are one file or when either is input.dat (30, naming both; a character
// device such as /dev/null may serve both). Only then does it empty
// escat.dat, write its header record and hand it over to the system, and
// empty currents.dat (no header). So a run that cannot have both files
// empties neither. close_result_files closes both, keeping them.
//
// Raised: the open and write failures of text_io (a file that another run
// holds among them), and a run_error (30) when the directory line or a path
// is too long, when the files are not three different files, or when no unit
// from 21 to 100 is free; the message says whether too many files are open or
// else names the directory for temporary files tried, with unprintable bytes
// escaped.
#pragma once

#include "run_state.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

void find_free_unit(std::int32_t& unit);
std::string result_path(const std::string& output_dir, std::string_view file_name);
void open_result_files(run_state& state);
void close_result_files(run_state& state);

}  // namespace quorvane
