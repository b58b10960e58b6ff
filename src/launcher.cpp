// quorvane: plane-wave scattering by a perfectly conducting circular cylinder,
// by the method of moments, over a sweep of frequencies. Reads input.dat in
// the working directory; see README.md.
//
// The executable only starts the run (startup.h): the program itself is the
// library built beside it.
#include "startup.h"

int main() { return quorvane::startup::start_run(QUORVANE_PROGRAM_LIBRARY); }
