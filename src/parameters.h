// parameters: reading input.dat.
//
// read_parameters opens input.dat in the working directory on unit 11 for
// reading only (an absent file is created empty, and then the first read
// fails; a link to a missing file fails with 29), reads the ten records line
// by line into the run state's parameters (nothing after the line where
// record 10 ends is read), converts incidence_angle from degrees to radians
// (times 3.141592653589793, then divided by 180) and closes the file. Numbers are read free-format: one read per record, over
// further lines while values are missing, the rest of the last line ignored;
// record 9 is the whole line, the output directory, blank-padded to 2048 or
// cut to it, with the length of the whole line (trailing blanks aside) in
// output_dir_line_length, so that a cut directory is refused where it would
// be used. It also keeps which file input.dat was (parameter_file). Lines may
// be of any length: the file is read in bounded pieces and only what a read
// uses is kept.
// Failures are raised as run_error naming the read and the parameter:
// 24 end of file, 59 a value that breaks the number syntax (a NUL byte and a
// value of more than 4096 characters included), 64 a quoted text, a logical
// value, or an integer outside the 32-bit range.
#pragma once

#include "run_state.h"

#include <cstddef>
#include <string_view>

namespace quorvane {

void read_parameters(run_state& state);

// The reads themselves, on the bytes of a parameter file (the fuzzer and the
// tests call it directly). Sets the parameters of `state` as read_parameters
// does, the angle conversion included. The bytes pass to the reads in pieces
// of `piece_size` bytes (at least 1), as input.dat's do in pieces of 64 KiB;
// the size of the pieces changes nothing of what is read.
inline constexpr std::size_t input_piece_length = 65536;
void parse_parameters(std::string_view bytes, run_state& state, std::size_t piece_size = input_piece_length);

}  // namespace quorvane
