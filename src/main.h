// main: the program's entry point, quorvane_main, which the launcher calls
// (startup.h), and how a run that ends early ends.
#pragma once

#include <exception>

namespace quorvane {

// Ends a run that `failure` stopped: closes every open unit, writes one line
// on standard error and returns the exit status (the run error's own; 41 for
// storage that cannot be had; 1 for any other failure).
int end_of_run(const std::exception_ptr& failure);

}  // namespace quorvane

// Runs the program; returns its exit status. `pool_of_every_core` is not 0
// when the OpenMP setting of one thread found as the libraries were loaded
// was the launcher's: the pool is then one thread per core.
extern "C" int quorvane_main(int pool_of_every_core);
