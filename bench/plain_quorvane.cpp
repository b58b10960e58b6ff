// quorvane_plain: the program linked plainly to its library, with no
// launcher. The OpenMP run-time and OpenBLAS then load with their own
// defaults (threads that spin while they wait, a work buffer for every
// processor) instead of the launcher's. bench/threads and bench/startup
// measure the launcher against it; it is not installed.
#include "main.h"

int main() { return quorvane_main(0); }
