// quorvane: plane-wave scattering by a perfectly conducting circular cylinder,
// by the method of moments, over a sweep of frequencies. Reads input.dat in
// the working directory; see README.md.
//
// The executable only starts the run (startup.h): the program itself is the
// library whose path relative to the executable's directory it is built
// with (QUORVANE_PROGRAM_LIBRARY: beside it in the build tree, the library
// directory once installed).
#include "startup.h"

int main() { return quorvane::startup::start_run(QUORVANE_PROGRAM_LIBRARY); }
