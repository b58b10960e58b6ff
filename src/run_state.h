// run_state: everything a run knows, in one place.
//
// One instance lives for one run (main_program owns it) and every stage works
// on it; tests build their own. The names are those of the program's
// parameter file and tables. Tables are one-based in the program's terms and
// zero-based here: frequency i is freq[i - 1], matching point i is
// mid_x[i - 1], and matrix element (i, j) of an N by N matrix, stored column
// by column, is z_matrix[(i - 1) + (j - 1) * N].
#pragma once

#include "storage.h"
#include "text_io.h"

#include <cstdint>
#include <string>

namespace quorvane {

// Length of the output directory text, blank-padded.
inline constexpr std::size_t output_dir_length = 2048;

struct run_state {
    // Parameters, read from input.dat; zero until read.
    double radius = 0.0;                // cylinder radius R, metres
    std::int32_t segment_count = 0;     // number of segments N
    double freq_min = 0.0;              // first frequency, hertz
    double freq_max = 0.0;              // last frequency, hertz
    std::int32_t freq_count = 0;        // number of frequencies
    double incidence_angle = 0.0;       // direction of the incident wave, radians once read
    std::int32_t spare_parameter = 0;   // read and used by nothing
    double receiver_x = 0.0;            // receiver point, metres
    double receiver_y = 0.0;
    std::string output_dir = std::string(output_dir_length, ' ');  // directory of the result files
    // The length of the directory line without its trailing blanks: above
    // output_dir_length when output_dir holds only the first part of it.
    std::uint64_t output_dir_line_length = 0;
    std::int32_t solve_method = 0;      // 1 direct, 2 mixed precision, 3 splitting iteration

    // The current frequency, counted from 1: the sweep's counter.
    std::int32_t freq_index = 0;

    // Set when standard input has ended at a pause of the splitting
    // iteration: from then on the iteration runs without pausing, for the
    // rest of the run.
    bool pausing_ended = false;

    // Geometry: the matching points (middle of each arc) and the arc length.
    module_array<double> mid_x;
    module_array<double> mid_y;
    double segment_length = 0.0;

    // Which file input.dat was (not known until it is read): no result file
    // may be that file.
    text_io::file_identity parameter_file;

    // Unit numbers of the result files; 0 until opened.
    std::int32_t unit_escat = 0;
    std::int32_t unit_currents = 0;

    // Frequency table: frequency (hertz) and free-space wavenumber (rad/m).
    module_array<double> freq;
    module_array<double> wavenumber;

    // Working storage, N by N matrices column by column and N-vectors.
    module_array<complex> z_matrix;          // impedance matrix; method 3: large part, then its inverse
    module_array<complex> z_small;           // method 3: small part
    module_array<complex> z_full;            // method 3: whole matrix
    module_array<complex> excitation;        // incident field at the matching points, then the currents
    module_array<complex> residual_product;  // method 3: z_full times the current iterate
    module_array<complex> iterate_new;       // method 3: current iterate
    module_array<complex> iterate_old;       // method 3: previous iterate
    module_array<complex> iterate_rhs;       // method 3: excitation minus z_small times the previous iterate

    // Method 2: the library's single-precision work area, N * (N + 1) values,
    // kept from one frequency to the next: taken afresh at every frequency it
    // would cost a page fault for every page of it each time.
    module_array<std::complex<float>> single_area;
};

}  // namespace quorvane
